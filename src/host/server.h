// The loopback server: the interface's files, local assets inside the scope,
// and the WebSocket that carries command calls, answers and events.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"
#include "host/file_table.h"

namespace orvy::host {

class App;

// What one page or one stranger may hold of the server. A stranger is a
// connection that has not yet shown the session cookie or the launch secret.
struct ServerLimits {
  // Connections open at once. A new one pushes out the oldest stranger when
  // there is no room; when every open connection has shown the cookie, it is
  // closed as soon as it is accepted.
  size_t max_connections = 256;
  // Strangers open at once: a new one pushes out the oldest. The rest of
  // max_connections is kept for connections that have shown the cookie, so
  // no number of strangers can keep the page out.
  size_t max_strangers = 64;
  // A stranger must send each whole request within this time, or it is closed.
  std::chrono::milliseconds unauthenticated_idle{5000};
  // A stranger that has sent nothing at all since it connected is closed
  // after this time: a browser sends its request as soon as it connects.
  std::chrono::milliseconds silent_idle{1000};
  // A connection is taken from the kernel only once it has said something,
  // or once this long has passed (in whole seconds; 0 takes it at once): a
  // peer that connects and stays silent holds no place meanwhile, however
  // many there are and however fast they reconnect, while the page, which
  // asks as it connects (or a moment later on a busy computer), is taken
  // with its request, and one whose request shows the session cookie or the
  // launch secret is never counted among strangers.
  std::chrono::seconds first_word_wait{1};
  // Bytes of answers and events queued to one page; above this its calls are
  // not read until it has taken some of them.
  size_t max_queued_bytes = 4u << 20;
};

// The largest call a page may send, in bytes. The interface's largest fixed
// call is set_dock_icon, whose PNG goes as a list of byte values (46,741
// bytes; set_window_icons with two icons is 37,728); the largest of variable
// size are the lists of paths a user picks or drops, about 200 bytes a path.
// 1 MiB is twenty times the icon and holds some 5,000 such paths.
inline constexpr size_t kMaxCallBytes = 1u << 20;
// The most values (arrays, objects, their members and plain values) one call
// may hold: the dock icon is 13,337 of them, 5,000 paths 5,000. A call of 1 MiB
// made of empty lists would otherwise build some 350,000 values.
inline constexpr size_t kMaxCallValues = 65536;
// Calls nested deeper than this are refused before they are built.
inline constexpr size_t kMaxCallNesting = 256;

class Server {
 public:
  // `files`: the interface's file table.
  Server(App& app, std::span<const EmbeddedFile> files, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 at the port kept in `port_file` (or a free one, then kept
  // there) and serves on a transport thread of its own. Fails with the system's text.
  Result<void> start(const std::filesystem::path& port_file);
  void stop();

  uint16_t port() const;
  // The address a page opens once to get its session: http://127.0.0.1:PORT/?launch=SECRET
  std::string launch_url() const;
  // The content-security policy sent with the page.
  std::string content_security_policy() const;

 struct Impl;  // defined with the transport code

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvy::host
