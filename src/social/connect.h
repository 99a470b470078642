// Connecting an account: a browser hand-off that the connection service
// brokers. Orvy opens the service's connect page, listens on a loopback port
// for the browser to come back with a release code, and asks the service
// every 2 s whether the sign-in is ready; the sign-in it hands over goes into
// the keychain.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "social/world.h"

namespace orvy::social {

// 32 bytes of the system's random source as 64 small hex digits. Fails with
// "This computer couldn't make a random code."
Result<std::string> make_random_code();

// SHA-256 of the text's bytes as 64 small hex digits. Never fails.
std::string sha256_hex(std::string_view text);

// The loopback listener of one hand-off. It answers
// `GET /orvy-connect?state=…&release=…` with the expected state and a
// 64-hex release by a redirect to the done page and keeps the first such
// release; everything else gets a 404. Connections are served side by side:
// one that stalls holds up no other. Dropping the handle stops the listener
// at once, closing the connections still open without waiting on them.
class BrowserReturn {
 public:
  virtual ~BrowserReturn() = default;
  virtual uint16_t port() const = 0;
  // The release code the browser brought back, or nothing yet.
  virtual std::optional<std::string> returned_release() const = 0;
};

// Listens on 127.0.0.1 at a port the system picks. A connection is judged
// on what arrived once its request head ends, its peer closes, or `deadline`
// after it was taken, whichever comes first, however the bytes trickle in.
// `clock` tells the time for the deadlines (the system's monotonic clock when
// null) and must outlive the handle. Fails with "Orvy couldn't get ready for
// the browser to come back. Connect again."
Result<std::unique_ptr<BrowserReturn>> start_browser_return(std::string state, std::string done_address,
                                                            std::chrono::milliseconds deadline = std::chrono::seconds(5),
                                                            Clock* clock = nullptr);

// The whole connect of `platform`: answers the new connection's summary or
// the text the user reads. `cancel` is taken (read and cleared) at each poll.
Result<Json> connect_account(const World& world, std::string_view platform, std::atomic<bool>& cancel);

// The process-wide flag that cancel_connect sets.
std::atomic<bool>& connect_cancel_flag();

// Commands.
Result<Json> connect_platform(host::CommandCall& call);
Result<Json> cancel_connect(host::CommandCall& call);

}  // namespace orvy::social
