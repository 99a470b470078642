// The loopback server (Boost.Beast over Asio, C++20 coroutines on one
// transport thread). Every request must name our own host and port; every
// route but the launch address needs the session cookie; the IPC socket
// needs our own origin and the invoke key.
#include "host/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>

#include "core/hash.h"
#include "host/http_text.h"
#include "host/ipc_session.h"
#include "host/server_impl.h"

// A coroutine's frame is a type that holds its locals. GCC warns when a
// frame of a member coroutine holds a lambda or a type of this file only,
// though the frame never leaves this file either.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace orvy::host {

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return to_hex(raw);
}

namespace {

// The session cookie's name holds the port: a browser keeps cookies apart by
// host name only, and two copies of Orvy on two ports must not take each
// other's session.
std::string cookie_name(uint16_t port) { return fmt::format("orvy_session_{}", port); }

// Gives back the connection admitted when it was accepted, once its
// coroutine ends.
struct ConnectionSlot {
  std::shared_ptr<Admission> admission;
  std::shared_ptr<Admission::Peer> peer;
  ~ConnectionSlot() { admission->leave(*peer); }
};

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

}  // namespace

http::response<http::string_body> Server::Impl::index_page(const Request& req, bool with_key) const {
  const EmbeddedFile* file = find_embedded("/index.html", files);
  if (!file) return plain(req, http::status::not_found);
  auto page = unpack(*file);
  if (!page) return plain(req, http::status::internal_server_error);
  if (with_key) {
    std::string meta = fmt::format("<meta name=\"orvy-invoke-key\" content=\"{}\">", html_attribute(app.invoke_key()));
    size_t at = page->find("<head>");
    page->insert(at == std::string::npos ? 0 : at + 6, meta);
  }
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, mime_type_for("/index.html"));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(*page);
  res.set("Content-Security-Policy", csp());
  res.set("X-Frame-Options", "DENY");
  res.set(http::field::cache_control, "no-store");
  res.prepare_payload();
  return res;
}

void Server::Impl::shed_one_connection() {
  if (reserve.get() < 0) return;
  reserve.reset();
  int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
  reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

awaitable<void> Server::Impl::accept_loop() {
  asio::steady_timer pause(io);
  auto backoff = std::chrono::milliseconds(10);
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!running) co_return;
      // Failing again at once would spin: shed the waiting peer when we are
      // out of descriptors, then wait a little longer each time.
      if (out_of_descriptors(ec)) shed_one_connection();
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(10);
    if (reserve.get() < 0) reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Whom to push out is chosen once the reads already done have reached
    // their connections: a request read from the socket but not yet handed
    // to its coroutine would look like silence.
    co_await asio::post(io, use_awaitable);
    if (!running) co_return;
    const Admission::Newcomer newcomer = newcomer_at(socket.native_handle());
    if (!admission->make_room(limits, newcomer)) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Answers are written whole; nothing is gained by holding back their
    // last segment until the peer acknowledges the one before.
    beast::error_code no_delay_ec;
    socket.set_option(tcp::no_delay(true), no_delay_ec);
    // Admitted now, so that accepts before it starts cannot pass the limits.
    int fd = socket.native_handle();
    asio::co_spawn(io, serve(std::move(socket), admission->enter(fd, newcomer)), log_failure("a connection failed"));
  }
}

Admission::Newcomer Server::Impl::newcomer_at(int fd) const {
  // What has come is looked at where it lies: the connection's coroutine
  // reads it as usual.
  char head[8192];
  ssize_t got = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (got <= 0) return Admission::Newcomer::kQuiet;
  http::request_parser<http::empty_body> parser;
  parser.eager(false);
  parser.header_limit(sizeof head);
  beast::error_code ec;
  parser.put(asio::buffer(head, static_cast<size_t>(got)), ec);
  if (ec || !parser.is_header_done()) return Admission::Newcomer::kSpeaking;
  const auto& req = parser.get();
  std::string_view target = req.target();
  size_t q = target.find('?');
  if (target.substr(0, q) == "/" && q != std::string_view::npos)
    if (auto launch = query_value(target.substr(q + 1), "launch"); launch && equal_in_constant_time(*launch, launch_secret))
      return Admission::Newcomer::kVouched;
  if (auto cookie = cookie_value(req[http::field::cookie], cookie_name(port));
      cookie && equal_in_constant_time(*cookie, session_cookie))
    return Admission::Newcomer::kVouched;
  return Admission::Newcomer::kSpeaking;
}

awaitable<void> Server::Impl::serve(tcp::socket socket, std::shared_ptr<Admission::Peer> peer) {
  ConnectionSlot slot{admission, peer};
  if (peer->gone) co_return;  // pushed out before it started
  beast::tcp_stream stream(std::move(socket));
  peer->stream = &stream;
  beast::flat_buffer buffer;
  beast::error_code ec;
  // Until it shows the cookie or the launch secret, a peer gets a few seconds
  // per request and no more, and much less to say its first word; it must
  // not hold a descriptor for long.
  bool heard = false;
  for (;;) {
    if (peer->stranger && !heard) {
      stream.expires_after(limits.silent_idle);
      size_t got = co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      buffer.commit(got);
      peer->spoke = true;
      peer->asked = whole_request_without_body({static_cast<const char*>(buffer.data().data()), buffer.size()});
    } else {
      peer->asked = false;  // answered; what it says next may be pushed out midway
    }
    heard = true;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    stream.expires_after(peer->stranger ? limits.unauthenticated_idle
                                        : std::chrono::milliseconds(std::chrono::minutes(10)));
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    Request req = parser.release();
    if (!peer->stranger) stream.expires_never();
    bool keep_alive = req.keep_alive();

    auto send = [&](auto res) -> awaitable<bool> {
      beast::error_code wec;
      common_headers(res);
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, wec));
      co_return !wec && res.keep_alive();
    };

    // DNS rebinding: only our own host name and port, named once.
    if (req.count(http::field::host) != 1 || !host_allowed(req[http::field::host])) {
      if (!co_await send(plain(req, http::status::forbidden))) break;
      continue;
    }
    std::string_view target = req.target();
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (path == "/" && req.method() == http::verb::get && query_value(query, "launch")) {
      if (!equal_in_constant_time(*query_value(query, "launch"), launch_secret)) {
        if (!co_await send(plain(req, http::status::forbidden))) break;
        continue;
      }
      admission->trust(*peer);
      stream.expires_never();
      // The page itself, with the invoke key: it keeps the key in its own
      // storage (which a browser keeps apart by port) and is never sent it
      // again. A page asked for with the cookie alone comes without it, so a
      // server on another port that the browser hands the cookie to cannot
      // learn the key.
      auto res = index_page(req, true);
      res.set(http::field::set_cookie,
              fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", cookie_name(port), session_cookie));
      if (!co_await send(std::move(res))) break;
      continue;
    }

    auto cookie = cookie_value(req[http::field::cookie], cookie_name(port));
    if (!cookie || !equal_in_constant_time(*cookie, session_cookie)) {
      if (!co_await send(plain(req, http::status::forbidden))) break;
      continue;
    }
    admission->trust(*peer);
    stream.expires_never();

    if (path == "/ipc") {
      if (!websocket::is_upgrade(req) || !origin_allowed(req[http::field::origin])) {
        if (!co_await send(plain(req, http::status::forbidden))) break;
        continue;
      }
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      // An answer goes out as one frame in one gather write: split into
      // small frames, a large answer waits on the peer's acknowledgements.
      ws.auto_fragment(false);
      ws.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& res) { res.set("Cross-Origin-Resource-Policy", "same-origin"); }));
      co_await ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      co_await run_ipc_session(*this, std::move(ws));
      co_return;
    }

    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      auto res = plain(req, http::status::method_not_allowed);
      res.set(http::field::allow, "GET, HEAD");
      if (!co_await send(std::move(res))) break;
      continue;
    }
    bool head = req.method() == http::verb::head;

    if (path.starts_with("/asset/")) {
      if (!same_origin_request(req)) {
        if (!co_await send(plain(req, http::status::forbidden))) break;
        continue;
      }
      bool keep = false;
      co_await serve_asset(stream, req, keep);
      if (!keep) break;
      continue;
    }

    // The interface's own files.
    std::string file_path = path == "/" ? "/index.html" : std::string(path);
    const EmbeddedFile* file = find_embedded(file_path, files);
    if (!file) {
      if (!co_await send(plain(req, http::status::not_found))) break;
      continue;
    }
    if (file_path == "/index.html") {
      auto res = index_page(req, false);
      if (head) res.body().clear();
      if (!co_await send(std::move(res))) break;
      continue;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, mime_type_for(file_path));
    res.keep_alive(keep_alive);
    if (accepts_encoding(req[http::field::accept_encoding], "br")) {
      res.body() = std::string(file->packed);
      res.set(http::field::content_encoding, "br");
    } else {
      auto raw = unpack(*file);
      if (!raw) {
        if (!co_await send(plain(req, http::status::internal_server_error))) break;
        continue;
      }
      res.body() = std::move(*raw);
    }
    res.set(http::field::vary, "Accept-Encoding");
    res.set(http::field::cache_control, "no-cache");
    res.prepare_payload();
    if (head) res.body().clear();
    if (!co_await send(std::move(res))) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

Server::Server(App& app, std::span<const EmbeddedFile> files, ServerLimits limits)
    : impl_(std::make_unique<Impl>(app, files, limits)) {}

Server::~Server() { stop(); }

Result<void> Server::start(const std::filesystem::path& port_file) {
  auto address = asio::ip::make_address("127.0.0.1");
  std::optional<uint16_t> kept;
  {
    std::ifstream in(port_file);
    unsigned long p = 0;
    if (in >> p && p > 0 && p < 65536) kept = static_cast<uint16_t>(p);
  }
  beast::error_code ec;
  auto try_bind = [&](uint16_t port) -> bool {
    impl_->acceptor.emplace(impl_->io);
    impl_->acceptor->open(tcp::v4(), ec);
    if (ec) return false;
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    impl_->acceptor->bind(tcp::endpoint(address, port), ec);
    if (ec) return false;
    impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    // Refused only on kernels without it: connections are then taken as
    // they come, as before.
    const int wait_s = static_cast<int>(impl_->limits.first_word_wait.count());
    ::setsockopt(impl_->acceptor->native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait_s, sizeof wait_s);
    return true;
  };
  if (!(kept && try_bind(*kept)) && !try_bind(0)) return fail(ec.message());
  impl_->port = impl_->acceptor->local_endpoint().port();
  if (!kept || *kept != impl_->port) {
    std::error_code fec;
    std::filesystem::create_directories(port_file.parent_path(), fec);
    std::string tmp = port_file.string() + ".part";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << impl_->port << "\n";
    }
    std::filesystem::rename(tmp, port_file, fec);
    if (fec) std::fprintf(stderr, "could not keep the port in %s: %s\n", port_file.c_str(), fec.message().c_str());
  }
  impl_->reserve.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  impl_->running = true;
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
  return {};
}

void Server::stop() {
  if (!impl_ || !impl_->running.exchange(false)) return;
  asio::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
  });
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t Server::port() const { return impl_->port; }

std::string Server::launch_url() const {
  return fmt::format("http://127.0.0.1:{}/?launch={}", impl_->port, impl_->launch_secret);
}

std::string Server::content_security_policy() const { return impl_->csp(); }

}  // namespace orvy::host
