// The loopback server (Boost.Beast over Asio, C++20 coroutines on one
// transport thread). Every request must name our own host and port; every
// route but the launch address needs the session cookie; the IPC socket
// needs our own origin and the invoke key.
#include "host/server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <set>

#include "core/hash.h"
#include "core/paths.h"
#include "host/app.h"
#include "host/command.h"

namespace orvy::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr std::string_view kCookieName = "orvy_session";
constexpr size_t kMaxMessage = 64u << 20;

std::string random_hex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return to_hex(raw);
}

std::string html_attribute(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The value of one cookie in a Cookie header, or nothing.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = header.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return item.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The value of one query parameter (not decoded), or nothing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=')
      return item.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view prefix = "bytes=";
  if (header.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view spec = header.substr(prefix.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: the whole file
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  spec = trim(spec);
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view v) -> std::optional<uint64_t> {
    if (v.empty() || v.size() > 19) return std::nullopt;
    uint64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
  };
  std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
  const ByteRange unsatisfiable{size, 0, false};
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return unsatisfiable;
    uint64_t len = std::min(*n, size);
    return ByteRange{size - len, size - 1, true};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = number(b);
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return unsatisfiable;
  return ByteRange{*first, last, true};
}

std::string mime_type_for(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"webp", "image/webp"}, {"gif", "image/gif"}, {"ico", "image/x-icon"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"mts", "video/mp2t"}, {"m2ts", "video/mp2t"},
      {"insv", "video/mp4"}, {"lrv", "video/mp4"},
      {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"aac", "audio/aac"}, {"wav", "audio/wav"},
      {"flac", "audio/flac"}, {"ogg", "audio/ogg"}, {"opus", "audio/ogg"},
  };
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& [e, t] : types)
    if (e == ext) return std::string(t);
  return "application/octet-stream";
}

// ---------------------------------------------------------------------------

struct Server::Impl {
  App& app;
  std::span<const EmbeddedFile> files;
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  uint16_t port = 0;
  std::string launch_secret = random_hex(16);
  std::string session_cookie = random_hex(32);
  std::atomic<bool> running{false};

  Impl(App& a, std::span<const EmbeddedFile> f) : app(a), files(f) {}

  std::string csp() const {
    std::string ws = fmt::format("ws://127.0.0.1:{0} ws://localhost:{0}", port);
    return fmt::format(
        "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src 'self' {}; "
        "object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
        ws);
  }

  bool host_allowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_allowed(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }

  awaitable<void> accept_loop();
  awaitable<void> serve(tcp::socket socket);
};

namespace {

using Request = http::request<http::string_body>;

http::response<http::string_body> plain(const Request& req, http::status status, std::string body = {}) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// One WebSocket peer: calls in, answers and events out through one queue.
class IpcSession : public std::enable_shared_from_this<IpcSession> {
 public:
  IpcSession(Server::Impl& server, websocket::stream<beast::tcp_stream> ws)
      : server_(server), ws_(std::move(ws)), wake_(ws_.get_executor()) {
    wake_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  awaitable<void> run() {
    auto self = shared_from_this();
    ws_.read_message_max(kMaxMessage);
    beast::flat_buffer buffer;
    // The first message must present the invoke key.
    beast::error_code ec;
    co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    bool authorised = false;
    if (ws_.got_text()) {
      Json hello = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (hello.is_object() && hello.contains("key") && hello["key"].is_string())
        authorised = equal_in_constant_time(hello["key"].get<std::string>(), server_.app.invoke_key());
    }
    if (!authorised) {
      co_await ws_.async_close(websocket::close_reason(websocket::close_code::policy_error, "invalid key"),
                               asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    std::weak_ptr<IpcSession> weak = self;
    auto executor = ws_.get_executor();
    sink_ = server_.app.add_event_sink([weak, executor](const std::string& name, const Json& payload) {
      Json event = {{"event", name}, {"payload", payload}};
      asio::post(executor, [weak, text = event.dump(-1, ' ', false, Json::error_handler_t::replace)] {
        if (auto s = weak.lock()) s->queue(false, std::move(text));
      });
    });
    asio::co_spawn(executor, self->write_loop(), asio::detached);
    for (;;) {
      buffer.clear();
      co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      if (!ws_.got_text()) continue;
      handle(beast::buffers_to_string(buffer.data()));
    }
    closed_ = true;
    server_.app.remove_event_sink(sink_);
    wake_.cancel();
  }

 private:
  void handle(const std::string& text) {
    Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_integer()) return;
    int64_t id = msg["id"].get<int64_t>();
    std::weak_ptr<IpcSession> weak = shared_from_this();
    auto executor = ws_.get_executor();
    Responder responder([weak, executor, id](Answer answer) {
      asio::post(executor, [weak, id, answer = std::move(answer)]() mutable {
        if (auto s = weak.lock()) s->answer(id, std::move(answer));
      });
    });
    if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
      responder.respond(Answer::error("invalid call: no command name"));
      return;
    }
    Json args = msg.contains("args") ? msg["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    server_.app.invoke(
        CommandCall(server_.app, msg["cmd"].get<std::string>(), std::move(args), server_.app.window("main"), responder));
  }

  void answer(int64_t id, Answer a) {
    if (auto* bytes = std::get_if<Bytes>(&a.value)) {
      std::string frame(8 + bytes->size(), '\0');
      uint64_t u = static_cast<uint64_t>(id);
      for (int i = 0; i < 8; ++i) frame[i] = static_cast<char>((u >> (8 * i)) & 0xff);
      std::copy(bytes->begin(), bytes->end(), frame.begin() + 8);
      queue(true, std::move(frame));
      return;
    }
    Json out;
    out["id"] = id;
    if (auto* value = std::get_if<Json>(&a.value)) {
      out["ok"] = true;
      out["value"] = std::move(*value);
    } else {
      out["ok"] = false;
      out["error"] = std::get<std::string>(a.value);
    }
    queue(false, out.dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  void queue(bool binary, std::string data) {
    if (closed_) return;
    outbox_.emplace_back(binary, std::move(data));
    wake_.cancel_one();
  }

  awaitable<void> write_loop() {
    auto self = shared_from_this();
    beast::error_code ec;
    while (!closed_) {
      if (outbox_.empty()) {
        co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      auto [binary, data] = std::move(outbox_.front());
      outbox_.pop_front();
      ws_.binary(binary);
      co_await ws_.async_write(asio::buffer(data), asio::redirect_error(use_awaitable, ec));
      if (ec) {
        closed_ = true;
        break;
      }
    }
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer wake_;
  std::deque<std::pair<bool, std::string>> outbox_;
  int sink_ = 0;
  bool closed_ = false;
};

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

awaitable<void> Server::Impl::accept_loop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!running) co_return;
      continue;
    }
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

awaitable<void> Server::Impl::serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    stream.expires_after(std::chrono::minutes(10));
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    Request req = parser.release();
    stream.expires_never();
    bool keep_alive = req.keep_alive();

    auto send = [&](auto res) -> awaitable<bool> {
      beast::error_code wec;
      res.set("X-Content-Type-Options", "nosniff");
      res.set("Referrer-Policy", "no-referrer");
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, wec));
      co_return !wec && res.keep_alive();
    };

    // DNS rebinding: only our own host name and port.
    if (!host_allowed(req[http::field::host])) {
      if (!co_await send(plain(req, http::status::forbidden))) break;
      continue;
    }
    std::string_view target = req.target();
    size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (path == "/" && query_value(query, "launch")) {
      if (!equal_in_constant_time(*query_value(query, "launch"), launch_secret)) {
        if (!co_await send(plain(req, http::status::forbidden))) break;
        continue;
      }
      http::response<http::string_body> res{http::status::found, req.version()};
      res.set(http::field::set_cookie,
              fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kCookieName, session_cookie));
      res.set(http::field::location, "/");
      res.set(http::field::cache_control, "no-store");
      res.keep_alive(keep_alive);
      res.prepare_payload();
      if (!co_await send(std::move(res))) break;
      continue;
    }

    auto cookie = cookie_value(req[http::field::cookie], kCookieName);
    if (!cookie || !equal_in_constant_time(*cookie, session_cookie)) {
      if (!co_await send(plain(req, http::status::forbidden))) break;
      continue;
    }

    if (path == "/ipc") {
      if (!websocket::is_upgrade(req) || !origin_allowed(req[http::field::origin])) {
        if (!co_await send(plain(req, http::status::forbidden))) break;
        continue;
      }
      websocket::stream<beast::tcp_stream> ws(std::move(stream));
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      co_await ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      auto session = std::make_shared<IpcSession>(*this, std::move(ws));
      co_await session->run();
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
      // Local files: decoded once, absolute only, canonical (symlinks
      // resolved) before the scope check; anything else is simply not there.
      auto decoded = percent_decode(path.substr(std::string_view("/asset/").size()));
      std::optional<std::filesystem::path> real;
      if (decoded && is_absolute_text(*decoded)) real = canonical_or_none(*decoded);
      struct stat st {};
      int fd = -1;
      if (real && app.asset_scope().is_allowed(*real)) fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
      FileCloser closer{fd};
      if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (!co_await send(plain(req, http::status::not_found))) break;
        continue;
      }
      uint64_t size = static_cast<uint64_t>(st.st_size);
      std::optional<ByteRange> range;
      if (req.count(http::field::range)) range = parse_range(req[http::field::range], size);
      if (range && !range->satisfiable) {
        auto res = plain(req, http::status::range_not_satisfiable);
        res.set(http::field::content_range, fmt::format("bytes */{}", size));
        if (!co_await send(std::move(res))) break;
        continue;
      }
      uint64_t first = range ? range->first : 0;
      uint64_t length = range ? range->last - range->first + 1 : size;
      http::response<http::buffer_body> res{range ? http::status::partial_content : http::status::ok, req.version()};
      res.set(http::field::content_type, mime_type_for(real->native()));
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::cache_control, "no-cache");
      if (range) res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", range->first, range->last, size));
      res.content_length(length);
      res.keep_alive(keep_alive);
      res.set("X-Content-Type-Options", "nosniff");
      http::response_serializer<http::buffer_body> sr{res};
      beast::error_code wec;
      if (head) {
        res.body().data = nullptr;
        res.body().more = false;
        co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, wec));
        if (wec || !keep_alive) break;
        continue;
      }
      std::vector<char> chunk(256 * 1024);
      uint64_t sent = 0;
      res.body().data = nullptr;
      res.body().more = true;
      co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, wec));
      bool failed = static_cast<bool>(wec);
      while (!failed && sent < length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - sent));
        ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(first + sent));
        if (got <= 0) {
          failed = true;  // the file shrank: end the connection rather than send a short body
          break;
        }
        sent += static_cast<uint64_t>(got);
        res.body().data = chunk.data();
        res.body().size = static_cast<size_t>(got);
        res.body().more = sent < length;
        co_await http::async_write(stream, sr, asio::redirect_error(use_awaitable, wec));
        if (wec == http::error::need_buffer) wec = {};
        if (wec) failed = true;
      }
      if (!failed && length == 0) {
        res.body().data = nullptr;
        res.body().more = false;
        co_await http::async_write(stream, sr, asio::redirect_error(use_awaitable, wec));
        if (wec == http::error::need_buffer) wec = {};
        failed = static_cast<bool>(wec);
      }
      if (failed || !keep_alive) break;
      continue;
    }

    // The interface's own files.
    std::string file_path = path == "/" ? "/index.html" : std::string(path);
    const EmbeddedFile* file = find_embedded(file_path, files);
    if (!file) {
      if (!co_await send(plain(req, http::status::not_found))) break;
      continue;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, mime_type_for(file_path));
    res.keep_alive(keep_alive);
    if (file_path == "/index.html") {
      auto page = unpack(*file);
      if (!page) {
        if (!co_await send(plain(req, http::status::internal_server_error))) break;
        continue;
      }
      std::string meta = fmt::format("<meta name=\"orvy-invoke-key\" content=\"{}\">", html_attribute(app.invoke_key()));
      size_t at = page->find("<head>");
      if (at != std::string::npos)
        page->insert(at + 6, meta);
      else
        page->insert(0, meta);
      res.body() = std::move(*page);
      res.set("Content-Security-Policy", csp());
      res.set("X-Frame-Options", "DENY");
      res.set(http::field::cache_control, "no-store");
    } else {
      bool brotli = std::string_view(req[http::field::accept_encoding]).find("br") != std::string_view::npos;
      if (brotli) {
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
    }
    res.prepare_payload();
    if (head) res.body().clear();
    if (!co_await send(std::move(res))) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

Server::Server(App& app, std::span<const EmbeddedFile> files) : impl_(std::make_unique<Impl>(app, files)) {}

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
    return !ec;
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
