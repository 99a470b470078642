/*
 * Runs a browser sign-in from two threads: a background one takes the browser's return on a
 * loopback socket, while the caller's thread polls the service. connect_account makes the codes
 * and starts the listener before it opens the page, because the page's address carries the
 * listener's port; then it sends finish requests until one settles the matter. The release code
 * crosses between the threads in the mutex-guarded Shared, and an eventfd tells the listener to
 * stop. Once the listener runs, leaving connect_account by whatever return destroys its handle,
 * which joins the thread.
 */
#include "social/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/hash.h"
#include "core/text.h"
#include "host/app.h"
#include "host/http_client.h"
#include "host/opener.h"
#include "social/service_urls.h"
#include "social/sign_ins.h"

namespace orvy::social {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(2);
// Compared with a strict > after each sleep: if sends take no time, the poll at 840 s still goes
// out and the round at 842 s ends the wait.
constexpr auto kWaitLimit = std::chrono::seconds(840);
constexpr auto kUnreachableLimit = std::chrono::seconds(60);
// Cancel and the time limits are looked at only between requests, so this also bounds how long one
// request can delay them.
constexpr auto kFinishTimeout = std::chrono::seconds(15);
// The longest single wait of the listener; deadlines are looked at again after it.
constexpr auto kMaxPollWait = std::chrono::milliseconds(60'000);
// Bounds the sockets and buffers held at once: taking a 33rd connection first has the oldest
// judged on what it has sent.
constexpr size_t kMaxReturnConnections = 32;
constexpr size_t kReadPiece = 1024;
// Checked before a read, not after it, so a buffer can end above it: 8191 bytes plus a full piece
// makes 9215.
constexpr size_t kReadLimit = 8192;
// The question mark belongs to the prefix, so a bare "/orvy-connect" is refused and what follows
// the prefix is the query itself.
constexpr std::string_view kReturnPath = "/orvy-connect?";
constexpr std::string_view kNotWaiting = "This isn't a sign-in Orvy on this computer is waiting for.";

constexpr const char* kNoListener = "Orvy couldn't get ready for the browser to come back. Connect again.";

void ready_sodium() {
  // A function-local static is initialised once even when the listener's thread and the caller's
  // arrive together.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

bool is_hex_release(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool same_secret(std::string_view a, std::string_view b) {
  ready_sodium();
  // The sizes are compared first because sodium_memcmp reads the same number of bytes from both
  // sides; its time doesn't depend on where they differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The release code of a request the listener takes, or nothing.
std::optional<std::string> taken_release(std::string_view request, std::string_view state) {
  // The views below all point into this copy, so it must outlive them and the release is copied
  // out at the end.
  std::string text = lossy_utf8(request);
  std::string_view line(text);
  // Without a newline, find gives npos and substr keeps everything, so a head cut short is still
  // judged on the part of its first line that came.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return std::nullopt;
  std::string_view target = line.substr(4);
  // "GET /orvy-connect?state=ab&release=cd HTTP/1.1" leaves the target up to "cd", and then the
  // query "state=ab&release=cd".
  target = target.substr(0, target.find(' '));
  if (target.size() < kReturnPath.size() || !target.starts_with(kReturnPath)) return std::nullopt;
  std::string_view query = target.substr(kReturnPath.size());
  std::optional<std::string_view> got_state, got_release;
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    size_t eq = piece.find('=');
    // A piece without '=' has eq at npos: the whole piece becomes the name and the value is empty.
    // Values are compared as they stand, without percent-decoding, and a repeated name overwrites
    // the earlier value.
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (name == "state") got_state = value;
    if (name == "release") got_release = value;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!got_state || !got_release || !same_secret(*got_state, state) || !is_hex_release(*got_release))
    return std::nullopt;
  return std::string(*got_release);
}

void write_all(int fd, std::string_view answer) {
  while (!answer.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE could end
    // the whole process.
    ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer lands here too, since the socket is non-blocking: giving up keeps the
    // listener's thread from waiting.
    if (n <= 0) return;
    answer.remove_prefix(static_cast<size_t>(n));
  }
}

// Held by both the listener's thread and its handle. The release goes from empty to set once and
// is not changed after that.
struct Shared {
  std::mutex mutex;
  std::optional<std::string> release;
};

// One connection being read: what arrived so far and when it must be judged.
struct ReturnConnection {
  int fd = -1;
  std::string buffer;
  std::chrono::milliseconds deadline{};
};

std::chrono::milliseconds monotonic_now(Clock* clock) {
  if (clock) return clock->monotonic();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// Answers what arrived on `c` and closes it. The answer is small: it goes out
// whole or not at all, never waiting on a peer that does not read.
void judge(ReturnConnection& c, const std::string& state, const std::string& done_address, Shared& shared) {
  auto release = taken_release(c.buffer, state);
  std::string answer;
  if (release) {
    {
      // The first release that comes back is kept: a later request cannot swap it.
      std::lock_guard lock(shared.mutex);
      if (!shared.release) shared.release = std::move(*release);
    }
    answer = fmt::format(
        "HTTP/1.1 302 Found\r\nLocation: {}\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n",
        done_address);
  } else {
    answer = fmt::format(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
        "close\r\n\r\n{}",
        kNotWaiting.size(), kNotWaiting);
  }
  write_all(c.fd, answer);
  ::close(c.fd);
  // Marks the connection as judged. The kernel may hand the closed number out again, so the loop
  // must skip this entry until it is erased.
  c.fd = -1;
}

// Reads what is there without waiting. True when the request is complete
// (its head ended, the limit reached, or the peer closed or failed).
bool read_available(ReturnConnection& c) {
  char piece[kReadPiece];
  while (c.buffer.find("\r\n\r\n") == std::string::npos && c.buffer.size() < kReadLimit) {
    ssize_t n = ::recv(c.fd, piece, sizeof piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Zero means the peer has finished sending. It may still be reading, so what arrived is judged
    // and answered as usual.
    if (n <= 0) return true;
    c.buffer.append(piece, static_cast<size_t>(n));
  }
  return true;
}

// Serves every connection at once, each judged on what arrived by its own
// deadline, so that one that stalls or trickles holds up no other. Ends when
// `wake` becomes readable (the handle is dropped); open connections are then
// closed unanswered. Closes `listener`, not `wake`.
void serve_browser_return(int listener, int wake, std::string state, std::string done_address,
                          std::chrono::milliseconds deadline, Clock* clock, std::shared_ptr<Shared> shared) {
  std::deque<ReturnConnection> open;  // oldest first
  bool stop = false;
  while (!stop) {
    // Rebuilt each round: wake is at 0, the listener at 1 and open[i] at i + 2. Nothing may be
    // added to or removed from `open` until those results have been read.
    std::vector<pollfd> fds;
    fds.push_back({wake, POLLIN, 0});
    fds.push_back({listener, POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!open.empty()) {
      auto now = monotonic_now(clock);
      auto first = std::min_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
                     return a.deadline < b.deadline;
                   })->deadline;
      // A deadline 90,000 ms away waits 60,000 and is then measured again; one already 200 ms past
      // gives 0, so poll returns at once.
      timeout = static_cast<int>(std::clamp<int64_t>((first - now).count(), 0, kMaxPollWait.count()));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    // After an interruption `ready` is -1: the poll results are ignored, but the deadlines below
    // are still looked at.
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && fds[0].revents) break;

    // What arrived on the connections already open (in the order polled).
    for (size_t i = 0; ready > 0 && i < open.size(); ++i)
      if (fds[i + 2].revents && read_available(open[i])) judge(open[i], state, done_address, *shared);
    auto now = monotonic_now(clock);
    // Runs after the reads, so bytes that were waiting when the deadline passed still count.
    for (auto& c : open)
      if (c.fd >= 0 && now >= c.deadline) judge(c, state, done_address, *shared);
    std::erase_if(open, [](const ReturnConnection& c) { return c.fd < 0; });

    // New connections; when too many are open, the oldest is judged first.
    if (ready > 0 && fds[1].revents) {
      // Takes every connection in the backlog; the listener is non-blocking, so the loop ends with
      // EAGAIN instead of hanging.
      for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR) continue;
          // ECONNABORTED concerns one peer that left early, so the listener carries on; other
          // errors end the thread's loop.
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) stop = true;
          break;
        }
        if (open.size() >= kMaxReturnConnections) {
          judge(open.front(), state, done_address, *shared);
          open.pop_front();
        }
        // The deadline is fixed here, when the connection is taken; later bytes don't move it.
        open.push_back({fd, {}, monotonic_now(clock) + deadline});
      }
    }
  }
  for (auto& c : open) ::close(c.fd);
  ::close(listener);
}

class LoopbackReturn final : public BrowserReturn {
 public:
  LoopbackReturn(uint16_t port, int wake, std::shared_ptr<Shared> shared, std::thread thread)
      : port_(port), wake_(wake), shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~LoopbackReturn() override {
    // The listener only ever waits in poll, which this wakes.
    uint64_t one = 1;
    // Nothing reads the eventfd, so it stays readable: a thread busy with a connection now still
    // sees it at its next poll.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread polls wake_, so it must have ended before the descriptor is closed.
    if (thread_.joinable()) thread_.join();
    ::close(wake_);
  }
  uint16_t port() const override { return port_; }
  std::optional<std::string> returned_release() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->release;
  }

 private:
  uint16_t port_;
  int wake_;  // an eventfd that ends the listener's thread
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

std::string finish_body(const std::optional<std::string>& release, const std::string& secret,
                        const std::string& state) {
  nlohmann::json body = nlohmann::json::object();  // members in name order
  // Until the browser is back the member is sent as null, not left out.
  body["release"] = release ? nlohmann::json(*release) : nlohmann::json(nullptr);
  body["secret"] = secret;
  body["state"] = state;
  return body.dump();
}

}  // namespace

Result<std::string> make_random_code() {
  // 32 bytes is within the 256 getentropy gives in one call, and it fills the buffer or fails, so
  // no loop is needed.
  unsigned char bytes[32];
  if (::getentropy(bytes, sizeof bytes) != 0) return fail("This computer couldn't make a random code.");
  std::string code = to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // Wipes the raw bytes from the stack with a call the compiler may not drop; the hex text lives
  // on with the caller.
  sodium_memzero(bytes, sizeof bytes);
  return code;
}

std::string sha256_hex(std::string_view text) {
  ready_sodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::unique_ptr<BrowserReturn>> start_browser_return(std::string state, std::string done_address,
                                                            std::chrono::milliseconds deadline, Clock* clock) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(kNoListener);
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another address
  // Port 0 lets the system choose; getsockname below writes the chosen port back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return fail(kNoListener);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    return fail(kNoListener);
  }
  auto shared = std::make_shared<Shared>();
  std::thread thread;
  try {
    // Once the thread has started, it closes fd and the handle closes wake. If it can't start,
    // both still belong to this function.
    thread = std::thread(serve_browser_return, fd, wake, std::move(state), std::move(done_address), deadline, clock,
                         shared);
  } catch (const std::system_error&) {
    ::close(fd);
    ::close(wake);
    return fail(kNoListener);
  }
  return std::make_unique<LoopbackReturn>(ntohs(addr.sin_port), wake, std::move(shared), std::move(thread));
}

std::atomic<bool>& connect_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

Result<Json> connect_account(const World& world, std::string_view platform, std::atomic<bool>& cancel) {
  // Checked before anything is started, so an unknown platform opens no browser and reaches none
  // of the addresses built below.
  auto label = platform_label(platform);
  if (!label) return fail(label.error());
  cancel.store(false);  // a cancel given before this connect is forgotten

  auto state = make_random_code();
  if (!state) return fail(state.error());
  auto secret = make_random_code();
  if (!secret) return fail(secret.error());

  const std::string& site = world.endpoints.site;
  auto listener = start_browser_return(*state, fmt::format("{}/connect/{}/done", site, platform));
  if (!listener) return fail(listener.error());

  // The page gets only the secret's hash; the secret itself goes out in the finish body.
  std::string page = fmt::format("{}/connect/{}?state={}&check={}&port={}", site, platform, *state,
                                 sha256_hex(*secret), (*listener)->port());
  if (auto opened = world.opener->open(page); !opened)
    return fail(fmt::format("Orvy couldn't open your browser. ({})", opened.error()));

  auto client = world.new_http_client();
  host::HttpRequest finish;
  finish.method = "POST";
  finish.url = fmt::format("{}/connect/{}/finish", service_app_url(world.endpoints.service), platform);
  finish.headers = {{"content-type", "application/json"}};
  finish.timeout = kFinishTimeout;

  const auto start = world.clock->monotonic();
  bool failing = false;                        // the last send reached no server
  std::chrono::milliseconds failing_since{0};  // since when, while failing
  while (true) {
    world.clock->sleep(kPollEvery);
    // Looked at before the time limit, so a cancel wins when both apply; exchange clears the flag,
    // so one cancel ends one connect.
    if (cancel.exchange(false)) return fail("Cancelled. Nothing was connected.");
    auto now = world.clock->monotonic();
    if (now - start > kWaitLimit) return fail("The sign-in took too long. Connect again.");

    // Built anew each round, because the release may have come back since the last one.
    finish.body = finish_body((*listener)->returned_release(), *secret, *state);
    auto answer = client->send(finish);
    if (!answer) {
      // Keeps the time of the first failure in a row: with failures from 2 s on, 62 - 2 is not
      // over 60 and waits, 64 - 2 ends it.
      if (!failing) failing = true, failing_since = now;
      if (now - failing_since > kUnreachableLimit)
        return fail("Orvy's server couldn't be reached. Check the internet connection.");
      continue;
    }
    // An answer of whatever status shows the server was reached, so the count of unreachable time
    // starts over.
    failing = false;
    if (answer->status == 202) continue;

    // Parsing without exceptions gives a discarded value for bad JSON; a body cut short is made to
    // look the same.
    Json body = answer->body_complete ? Json::parse(answer->body, nullptr, false) : Json(Json::value_t::discarded);
    if (answer->status == 200) {
      auto sign_in = body.is_discarded() ? std::nullopt : sign_in_from_json(body);
      if (!sign_in) return fail(fmt::format("{}'s answer wasn't one this version understands.", *label));
      // Stored before the summary is made, so a connection is reported only once the write has
      // succeeded.
      if (auto stored = write_sign_in(world, platform, *sign_in); !stored) return fail(stored.error());
      return connection_summary(platform, *sign_in, sign_in->refresh_token.has_value());
    }
    if (body.is_object()) {
      auto error = body.find("error");
      if (error != body.end() && error->is_string()) return fail(error->get<std::string>());
    }
    return fail("The sign-in didn't finish. Connect again.");
  }
}

Result<Json> connect_platform(host::CommandCall& call) {
  auto platform = call.arg<std::string>("platform");
  if (!platform) return fail(platform.error());
  return connect_account(world_of(call.app()), *platform, connect_cancel_flag());
}

Result<Json> cancel_connect(host::CommandCall&) {
  // Only sets the flag; a waiting connect notices it after its current request and the next sleep.
  connect_cancel_flag().store(true);
  return Json(nullptr);
}

}  // namespace orvy::social
