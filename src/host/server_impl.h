// The loopback server's insides, shared by its transport (server.cpp), its
// asset route (asset_route.cpp) and its IPC session (ipc_session.cpp). Only
// those include it: it brings in Boost.Beast and Asio.
#pragma once
#include <fcntl.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "host/app.h"
#include "host/http_text.h"
#include "host/server.h"

namespace orvy::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Request = http::request<http::string_body>;

// `bytes` random bytes as hex text. Never fails.
std::string random_hex(size_t bytes);

// A descriptor closed with its owner.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Who holds the server's connections: strangers (no cookie or launch secret
// shown yet) oldest first, and a count of the rest. Touched only on the
// transport thread; shared with the connections' coroutines, which may end
// after the server (by the last task that hands a result back).
class Admission {
 public:
  // What a newcomer has said by the time it is accepted.
  enum class Newcomer {
    kQuiet,     // nothing yet
    kSpeaking,  // something, not (yet) the cookie or the launch secret
    kVouched,   // a request head that shows the cookie or the launch secret
  };

  struct Peer {
    int fd = -1;  // the connection's socket, open while the peer is not gone
    beast::tcp_stream* stream = nullptr;  // set once its coroutine runs
    bool stranger = true;
    bool spoke = false;  // some of its request has been read
    bool asked = false;  // its first request has been read whole (with no body to wait for), not yet answered
    bool gone = false;   // pushed out, or ended
    std::list<Peer*>::iterator at;
  };

  // Makes room for one more connection when strangers or all connections are
  // at their limit, by pushing out a stranger: the oldest that has sent
  // nothing, else the oldest still midway through a request. One whose
  // request has come but is not read yet is never pushed out for a newcomer:
  // under a crowd of peers that reconnect as soon as they are dropped, the
  // page's own request must still be heard. A vouched newcomer needs no
  // stranger's place, only a connection's. False when there is no room and
  // no one to push out.
  bool make_room(const ServerLimits& limits, Newcomer newcomer) {
    const bool connection_free = open() < limits.max_connections;
    if (connection_free && (newcomer == Newcomer::kVouched || strangers_.size() < limits.max_strangers)) return true;
    Peer* quiet = nullptr;
    Peer* midway = nullptr;
    for (Peer* peer : strangers_) {
      if (peer->asked || has_unread_bytes(*peer)) continue;
      if (!peer->spoke) {
        quiet = peer;
        break;
      }
      if (!midway) midway = peer;
    }
    Peer* out = quiet ? quiet : midway;
    if (!out) return false;
    push_out(*out);
    return true;
  }
  // A new connection on socket `fd`, a stranger until it shows the cookie;
  // a vouched one is trusted from the start.
  std::shared_ptr<Peer> enter(int fd, Newcomer newcomer) {
    auto peer = std::make_shared<Peer>();
    peer->fd = fd;
    if (newcomer == Newcomer::kVouched) {
      peer->stranger = false;
      ++trusted_;
    } else {
      peer->at = strangers_.insert(strangers_.end(), peer.get());
    }
    return peer;
  }
  // The peer showed the cookie or the launch secret: it can no longer be pushed out.
  void trust(Peer& peer) {
    if (!peer.stranger || peer.gone) return;
    strangers_.erase(peer.at);
    peer.stranger = false;
    ++trusted_;
  }
  void leave(Peer& peer) {
    if (peer.gone) return;
    peer.gone = true;
    if (peer.stranger)
      strangers_.erase(peer.at);
    else
      --trusted_;
  }
  size_t open() const { return trusted_ + strangers_.size(); }

 private:
  // Bytes have come that its coroutine has not read yet.
  static bool has_unread_bytes(const Peer& peer) {
    int waiting = 0;
    return peer.fd >= 0 && ::ioctl(peer.fd, FIONREAD, &waiting) == 0 && waiting > 0;
  }

  // Its pending read or write ends at once, and with it its coroutine.
  void push_out(Peer& peer) {
    leave(peer);
    beast::error_code ignored;
    if (peer.stream) peer.stream->socket().close(ignored);  // one not started yet sees it is gone
  }

  std::list<Peer*> strangers_;
  size_t trusted_ = 0;
};

struct Server::Impl {
  App& app;
  std::span<const EmbeddedFile> files;
  ServerLimits limits;
  // Shared with tasks on the blocking pool, which hand their results back
  // here; they may outlive the server.
  std::shared_ptr<asio::io_context> io_owner = std::make_shared<asio::io_context>(1);
  asio::io_context& io = *io_owner;
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  uint16_t port = 0;
  std::string launch_secret = random_hex(16);
  std::string session_cookie = random_hex(32);
  std::atomic<bool> running{false};
  std::shared_ptr<Admission> admission = std::make_shared<Admission>();
  // Held so that, when the process has no descriptor left, one can be freed
  // to accept and close a waiting connection instead of leaving it to spin.
  UniqueFd reserve;

  Impl(App& a, std::span<const EmbeddedFile> f, ServerLimits l) : app(a), files(f), limits(l) {}

  std::string csp() const {
    std::string ws = fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", port);
    return fmt::format(
        "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' {}; "
        "object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
        ws);
  }

  bool host_allowed(std::string_view host) const { return host::host_allowed(host, port); }
  bool origin_allowed(std::string_view origin) const { return host::origin_allowed(origin, port); }
  // Local files go only to the page itself: a page of another port of this
  // machine is the same site to a browser and carries the cookie too.
  template <class Req>
  bool same_origin_request(const Req& req) const {
    auto header = [&](auto field) -> std::optional<std::string_view> {
      auto it = req.find(field);
      if (it == req.end()) return std::nullopt;
      return std::string_view(it->value());
    };
    return same_origin_fetch(header("Sec-Fetch-Site"), header(http::field::origin), header(http::field::referer), port);
  }

  // Runs `fn` on the application's blocking pool; awaiting the result
  // resumes on the transport thread. `fn` must not throw. (Not a coroutine
  // itself: the work is handed over whole, with nothing left in a frame.)
  template <class T>
  awaitable<T> off_transport(std::function<T()> fn) {
    auto io_keep = io_owner;
    App* a = &app;
    return asio::async_initiate<decltype(use_awaitable), void(T)>(
        [io_keep, a, fn = std::move(fn)](auto handler) mutable {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          a->spawn_blocking([io_keep, shared, fn = std::move(fn)]() mutable {
            auto result = std::make_shared<T>(fn());
            asio::post(*io_keep, [shared, result] { std::move(*shared)(std::move(*result)); });
          });
        },
        use_awaitable);
  }

  // Returns the free pages of the allocator's arenas to the system, on the
  // blocking pool. Asks that come while a trim runs are served by one more
  // trim after it, not by a task each.
  std::shared_ptr<std::atomic<size_t>> trim_asks = std::make_shared<std::atomic<size_t>>(0);
  void give_back_memory() {
    if (trim_asks->fetch_add(1) > 0) return;
    app.spawn_blocking([asks = trim_asks] {
      for (;;) {
        size_t seen = asks->load();
        ::malloc_trim(0);
        if (asks->fetch_sub(seen) == seen) break;
      }
    });
  }

  // Once no large answer has been sent for a while, the pages the burst of
  // them left in the allocator's arenas go back to the system: trimming after
  // each one would make every preview fault its pages in again, and never
  // trimming would leave the program at its largest burst's size. Touched
  // only on the transport thread.
  static constexpr auto kSettle = std::chrono::seconds(1);
  asio::steady_timer settle{io};
  void settle_after_large_answer() {
    settle.expires_after(kSettle);  // a wait already pending ends, cancelled
    settle.async_wait([this](const beast::error_code& ec) {
      if (!ec) give_back_memory();
    });
  }

  // The interface's index.html with its headers; `with_key`: with the invoke
  // key in a meta tag, for the launch load alone. A 404 when the table has none.
  http::response<http::string_body> index_page(const Request& req, bool with_key) const;
  void shed_one_connection();
  awaitable<void> accept_loop();
  awaitable<void> serve(tcp::socket socket, std::shared_ptr<Admission::Peer> peer);
  // What a connection just accepted on `fd` has said so far, read without
  // taking it from the socket: a whole request head that shows the session
  // cookie or the launch secret (compared in constant time) vouches for it.
  Admission::Newcomer newcomer_at(int fd) const;
  // The asset route: a local file inside the scope, whole or one byte range.
  // `keep` tells whether the connection may serve another request.
  awaitable<void> serve_asset(beast::tcp_stream& stream, const Request& req, bool& keep);
};

// The completion of a coroutine the transport thread started: what it threw
// is logged after `what`, and the thread carries on with everything else.
inline auto log_failure(const char* what) {
  return [what](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", what, e.what());
    } catch (...) {
      std::fprintf(stderr, "%s\n", what);
    }
  };
}

inline http::response<http::string_body> plain(const Request& req, http::status status, std::string body = {}) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Headers every answer carries. The page's own requests name it as their
// referrer (a web view that sends no Sec-Fetch-Site still shows the asset
// route where a request comes from); other sites are never told.
template <class Res>
void common_headers(Res& res) {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "same-origin");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

}  // namespace orvy::host
