// The loopback server (Boost.Beast over Asio, C++20 coroutines on one
// transport thread). Every request must name our own host and port; every
// route but the launch address needs the session cookie; the IPC socket
// needs our own origin and the invoke key.
#include "host/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <list>
#include <set>

#include "core/hash.h"
#include "core/json_text.h"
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
// After a text answer this large, the memory its making took is handed back
// to the system: a large JSON value is built of many small blocks, whose freed
// pages the allocator would keep, and a few large listings would leave the
// program at many times its idle size. A binary answer is one block, which the
// allocator reuses for the next one; trimming after each would make every
// preview fault its pages in again.
constexpr size_t kLargeAnswer = 1u << 20;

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

MessageShape message_shape(std::string_view text) {
  MessageShape shape;
  size_t depth = 0, separators = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        ++separators;
        shape.depth = std::max(shape.depth, ++depth);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',': ++separators; break;
      default: break;
    }
  }
  // Every value but the outermost follows an opening bracket or a comma.
  shape.values = separators + 1;
  return shape;
}

bool accepts_encoding(std::string_view header, std::string_view coding) {
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  // The q of one item: 1 unless a "q=" parameter says otherwise; 0 (or a
  // value that does not read) refuses.
  auto quality_positive = [&](std::string_view params) {
    while (!params.empty()) {
      size_t semi = params.find(';');
      std::string_view p = trim(params.substr(0, semi));
      if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
        std::string_view v = trim(p.substr(2));
        if (v.empty() || (v[0] != '0' && v[0] != '1')) return false;
        return v.find_first_not_of("0.") != std::string_view::npos;
      }
      if (semi == std::string_view::npos) break;
      params.remove_prefix(semi + 1);
    }
    return true;
  };
  std::optional<bool> exact, any;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    if (same(name, coding)) exact = quality_positive(params);
    else if (name == "*") any = quality_positive(params);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (exact) return *exact;
  return any.value_or(false);
}

// ---------------------------------------------------------------------------

namespace {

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

// A local file the asset route may serve: open, regular, inside the scope.
struct OpenedAsset {
  std::shared_ptr<UniqueFd> fd;  // shared with reads running on the blocking pool
  uint64_t size = 0;
  std::string path;
};

// Decodes, canonicalises and checks one requested path, then opens it without
// waiting on a FIFO or device and keeps it only when it is a regular file.
// Nothing when it is not a file we serve. Runs on the blocking pool: a path on
// a hung mount stalls this task, not the transport thread.
std::optional<OpenedAsset> open_asset(App& app, const std::string& encoded) {
  auto decoded = percent_decode(encoded);
  if (!decoded || !is_absolute_text(*decoded)) return std::nullopt;
  auto real = canonical_or_none(*decoded);
  if (!real || !app.asset_scope().is_allowed(*real)) return std::nullopt;
  UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenedAsset{std::make_shared<UniqueFd>(std::move(fd)), static_cast<uint64_t>(st.st_size), real->native()};
}

}  // namespace

namespace {

// Who holds the server's connections: strangers (no cookie or launch secret
// shown yet) oldest first, and a count of the rest. Touched only on the
// transport thread; shared with the connections' coroutines, which may end
// after the server (by the last task that hands a result back).
class Admission {
 public:
  struct Peer {
    beast::tcp_stream* stream = nullptr;  // set once its coroutine runs
    bool stranger = true;
    bool gone = false;  // pushed out, or ended
    std::list<Peer*>::iterator at;
  };

  // Makes room for one more connection, pushing out the oldest stranger when
  // strangers or all connections are at their limit. False when there is no
  // room and no stranger to push out.
  bool make_room(const ServerLimits& limits) {
    if (strangers_.size() < limits.max_strangers && open() < limits.max_connections) return true;
    if (strangers_.empty()) return false;
    push_out(*strangers_.front());
    return true;
  }
  // A new connection, a stranger until it shows the cookie.
  std::shared_ptr<Peer> enter() {
    auto peer = std::make_shared<Peer>();
    peer->at = strangers_.insert(strangers_.end(), peer.get());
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
  // Its pending read or write ends at once, and with it its coroutine.
  void push_out(Peer& peer) {
    leave(peer);
    beast::error_code ignored;
    if (peer.stream) peer.stream->socket().close(ignored);
  }

  std::list<Peer*> strangers_;
  size_t trusted_ = 0;
};

}  // namespace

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

  bool host_allowed(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_allowed(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }
  // Local files go only to the page itself: a page of another port of this
  // machine is the same site to a browser and carries the cookie too.
  template <class Req>
  bool same_origin_request(const Req& req) const {
    if (auto site = req.find("Sec-Fetch-Site"); site != req.end())
      return site->value() == "same-origin" || site->value() == "none";
    if (auto origin = req.find(http::field::origin); origin != req.end()) return origin_allowed(origin->value());
    if (auto referer = req.find(http::field::referer); referer != req.end()) {
      std::string_view r = referer->value();
      size_t slash = r.find('/', std::string_view("http://").size());
      return r.starts_with("http://") && slash != std::string_view::npos && origin_allowed(r.substr(0, slash));
    }
    return false;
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

  void shed_one_connection();
  awaitable<void> accept_loop();
  awaitable<void> serve(tcp::socket socket, std::shared_ptr<Admission::Peer> peer);
  awaitable<void> serve_asset(beast::tcp_stream& stream, const http::request<http::string_body>& req, bool& keep);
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

// Headers every answer carries. The page's own requests name it as their
// referrer (a web view that sends no Sec-Fetch-Site still shows the asset
// route where a request comes from); other sites are never told.
template <class Res>
void common_headers(Res& res) {
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "same-origin");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
}

// One message waiting to be written: a text (in three pieces when a command
// wrote its value as text: the head, that value as the command left it, and
// the closing brace), or an 8-byte id and the raw bytes of a binary answer.
struct Outgoing {
  bool binary = false;
  std::string text;
  std::string value_text;
  std::string closing;
  std::array<char, 8> id{};
  Bytes bytes;
  size_t size() const {
    return binary ? id.size() + bytes.size() : text.size() + value_text.size() + closing.size();
  }
};

// The message that answers call `id`. Made on the thread that answers, so
// that writing a large value (and freeing it) does not hold up the transport.
Outgoing answer_message(const Json& id, Answer a) {
  Outgoing out;
  if (auto* bytes = std::get_if<Bytes>(&a.value)) {
    // The id goes in front of the bytes as a separate piece of the same
    // message: the payload is sent from where the command left it.
    out.binary = true;
    uint64_t u = id.is_number_unsigned() ? id.get<uint64_t>() : static_cast<uint64_t>(id.get<int64_t>());
    for (int i = 0; i < 8; ++i) out.id[i] = static_cast<char>((u >> (8 * i)) & 0xff);
    out.bytes = std::move(*bytes);
    return out;
  }
  out.text = "{\"id\":";
  append_json_text(out.text, id);
  if (auto* written = std::get_if<JsonText>(&a.value)) {
    // Sent from where the command wrote it rather than copied behind the head.
    out.text += ",\"ok\":true,\"value\":";
    out.value_text = std::move(written->text);
    out.closing = "}";
    return out;
  }
  if (auto* value = std::get_if<Json>(&a.value)) {
    out.text += ",\"ok\":true,\"value\":";
    append_json_text(out.text, *value);
  } else {
    out.text += ",\"ok\":false,\"error\":";
    append_json_text(out.text, Json(std::get<std::string>(a.value)));
  }
  out.text += '}';
  return out;
}

// One WebSocket peer: calls in, answers and events out through one queue.
class IpcSession : public std::enable_shared_from_this<IpcSession> {
 public:
  IpcSession(Server::Impl& server, websocket::stream<beast::tcp_stream> ws)
      : server_(server), ws_(std::move(ws)), executor_(ws_.get_executor()), wake_(executor_), drained_(executor_),
        calls_(server.app.serial_queue()) {
    wake_.expires_at(std::chrono::steady_clock::time_point::max());
    drained_.expires_at(std::chrono::steady_clock::time_point::max());
  }

  awaitable<void> run() {
    auto self = shared_from_this();
    // The first message must present the invoke key: nothing larger is read
    // from a peer that has not.
    ws_.read_message_max(4096);
    beast::flat_buffer buffer;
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
    ws_.read_message_max(kMaxCallBytes);
    std::weak_ptr<IpcSession> weak = self;
    auto executor = executor_;
    sink_ = server_.app.add_event_sink([weak, executor](const std::string& name, const Json& payload) {
      std::string text = "{\"event\":";
      append_json_text(text, Json(name));
      text += ",\"payload\":";
      append_json_text(text, payload);
      text += '}';
      asio::post(executor, [weak, text = std::move(text)]() mutable {
        if (auto s = weak.lock()) s->queue(false, std::move(text));
      });
    });
    asio::co_spawn(executor, self->write_loop(), [](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "a page's answers could not be sent: %s\n", e.what());
      } catch (...) {
      }
    });
    for (;;) {
      // A page that does not take its answers gets no more of them made. Its
      // next call is read once the one before has been routed: the answer
      // that one made at once then counts against it, and its calls never
      // pile up unparsed.
      while ((queued_bytes_ > server_.limits.max_queued_bytes || routing_) && !closed_)
        co_await drained_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (closed_) break;
      buffer.clear();
      co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      if (!ws_.got_text()) continue;
      deliver(beast::buffers_to_string(buffer.data()));
    }
    closed_ = true;
    server_.app.remove_event_sink(sink_);
    wake_.cancel();
  }

 private:
  // Hands a call to the page's own queue on the async pool, where it is
  // parsed and routed: the transport thread only reads it. The page's calls
  // reach their commands in the order it sent them.
  void deliver(std::string text) {
    routing_ = true;
    std::weak_ptr<IpcSession> weak = shared_from_this();
    calls_.post([app = &server_.app, weak, executor = executor_, text = std::move(text)] {
      route_call(*app, text, weak, executor);
      asio::post(executor, [weak] {
        if (auto s = weak.lock()) {
          s->routing_ = false;
          s->drained_.cancel();
        }
      });
    });
  }

  // Parses one call and hands it to the app. Runs on the page's queue, holding
  // no reference that would keep the session (and its socket) alive there.
  static void route_call(App& app, const std::string& text, const std::weak_ptr<IpcSession>& weak,
                         const asio::any_io_executor& executor) {
    // A call nested too deeply or holding too many values is read only far
    // enough to find its id: building the whole value could exhaust the stack
    // or take far more memory than the text.
    MessageShape shape = message_shape(text);
    bool too_deep = shape.depth > kMaxCallNesting;
    bool too_many = shape.values > kMaxCallValues;
    Json msg = too_deep || too_many ? Json::parse(
                                          text,
                                          [](int depth, Json::parse_event_t event, Json& parsed) {
                                            if (event == Json::parse_event_t::key)
                                              return depth == 1 && parsed == "id";
                                            return depth < 1 || (event != Json::parse_event_t::object_start &&
                                                                 event != Json::parse_event_t::array_start);
                                          },
                                          false)
                                    : Json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    auto id_it = msg.find("id");
    if (id_it == msg.end() || !id_it->is_number_integer()) return;
    Json id = *id_it;  // signed or unsigned 64-bit, echoed exactly
    Responder responder([weak, executor, id](Answer answer) {
      asio::post(executor, [weak, out = answer_message(id, std::move(answer))]() mutable {
        if (auto s = weak.lock()) s->queue(std::move(out));
      });
    });
    if (too_deep) {
      responder.respond(Answer::error(fmt::format("invalid call: nested more than {} levels deep", kMaxCallNesting)));
      return;
    }
    if (too_many) {
      responder.respond(Answer::error(fmt::format("invalid call: more than {} values", kMaxCallValues)));
      return;
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) {
      responder.respond(Answer::error("invalid call: no command name"));
      return;
    }
    std::string name = cmd->get<std::string>();
    Json args = Json::object();
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = std::move(*a);
    app.invoke(CommandCall(app, std::move(name), std::move(args), app.window("main"), responder));
  }

  void queue(bool binary, std::string text) {
    Outgoing out;
    out.binary = binary;
    out.text = std::move(text);
    queue(std::move(out));
  }

  void queue(Outgoing out) {
    if (closed_) return;
    queued_bytes_ += out.size();
    outbox_.push_back(std::move(out));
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
      Outgoing out = std::move(outbox_.front());
      outbox_.pop_front();
      ws_.binary(out.binary);
      if (out.binary) {
        std::array<asio::const_buffer, 2> pieces{asio::buffer(out.id), asio::buffer(out.bytes)};
        co_await ws_.async_write(pieces, asio::redirect_error(use_awaitable, ec));
      } else if (!out.closing.empty()) {
        std::array<asio::const_buffer, 3> pieces{asio::buffer(out.text), asio::buffer(out.value_text),
                                                 asio::buffer(out.closing)};
        co_await ws_.async_write(pieces, asio::redirect_error(use_awaitable, ec));
      } else {
        co_await ws_.async_write(asio::buffer(out.text), asio::redirect_error(use_awaitable, ec));
      }
      queued_bytes_ -= out.size();
      bool large_text = !out.binary && out.size() >= kLargeAnswer;
      out = Outgoing{};  // freed before the trim is asked for, not after it may have run
      if (large_text) server_.give_back_memory();
      drained_.cancel();
      if (ec) {
        closed_ = true;
        break;
      }
    }
  }

  Server::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  asio::any_io_executor executor_;  // the transport thread's
  asio::steady_timer wake_;
  asio::steady_timer drained_;  // cancelled whenever queued answers were written or a call routed
  App::SerialQueue calls_;
  std::deque<Outgoing> outbox_;
  size_t queued_bytes_ = 0;
  bool routing_ = false;  // a call of this page is being parsed and routed
  int sink_ = 0;
  bool closed_ = false;
};

// Gives back the connection admitted when it was accepted, once its
// coroutine ends.
struct ConnectionSlot {
  std::shared_ptr<Admission> admission;
  std::shared_ptr<Admission::Peer> peer;
  ~ConnectionSlot() { admission->leave(*peer); }
};

// Ends a connection's coroutine: what it threw is logged, and the transport
// thread carries on with every other connection.
void log_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a connection failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a connection failed\n");
  }
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE;
}

}  // namespace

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
    if (!admission->make_room(limits)) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Answers are written whole; nothing is gained by holding back their
    // last segment until the peer acknowledges the one before.
    beast::error_code no_delay_ec;
    socket.set_option(tcp::no_delay(true), no_delay_ec);
    // Admitted now, so that accepts before it starts cannot pass the limits.
    asio::co_spawn(io, serve(std::move(socket), admission->enter()), log_failure);
  }
}

awaitable<void> Server::Impl::serve_asset(beast::tcp_stream& stream, const Request& req, bool& keep) {
  beast::error_code wec;
  bool head = req.method() == http::verb::head;
  std::string_view path = req.target();
  path = path.substr(0, path.find('?'));
  std::string encoded(path.substr(std::string_view("/asset/").size()));
  // (Named steps: a temporary alive across co_await is not safe with every
  // compiler.)
  App* a = &app;
  std::function<std::optional<OpenedAsset>()> open_task = [a, encoded] { return open_asset(*a, encoded); };
  auto opening = off_transport(std::move(open_task));
  auto opened = co_await std::move(opening);
  auto refuse = [&](http::response<http::string_body> res) -> awaitable<void> {
    common_headers(res);
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, wec));
    keep = !wec && res.keep_alive();
  };
  if (!opened) {
    co_await refuse(plain(req, http::status::not_found));
    co_return;
  }
  uint64_t size = opened->size;
  std::optional<ByteRange> range;
  if (req.count(http::field::range)) range = parse_range(req[http::field::range], size);
  if (range && !range->satisfiable) {
    auto res = plain(req, http::status::range_not_satisfiable);
    res.set(http::field::content_range, fmt::format("bytes */{}", size));
    co_await refuse(std::move(res));
    co_return;
  }
  uint64_t first = range ? range->first : 0;
  uint64_t length = range ? range->last - range->first + 1 : size;
  http::response<http::buffer_body> res{range ? http::status::partial_content : http::status::ok, req.version()};
  res.set(http::field::content_type, mime_type_for(opened->path));
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::cache_control, "no-cache");
  if (range) res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  res.content_length(length);
  res.keep_alive(req.keep_alive());
  common_headers(res);
  http::response_serializer<http::buffer_body> sr{res};
  keep = false;
  if (head) {
    res.body().data = nullptr;
    res.body().more = false;
    co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, wec));
    keep = !wec && req.keep_alive();
    co_return;
  }
  // Reads go to the blocking pool, a chunk at a time, so that a slow disk
  // holds up only this answer.
  auto chunk = std::make_shared<std::vector<char>>(256 * 1024);
  uint64_t sent = 0;
  res.body().data = nullptr;
  res.body().more = true;
  co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, wec));
  bool failed = static_cast<bool>(wec);
  while (!failed && sent < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk->size(), length - sent));
    off_t at = static_cast<off_t>(first + sent);
    std::function<ssize_t()> read_task = [fd = opened->fd, chunk, want, at] {
      return ::pread(fd->get(), chunk->data(), want, at);
    };
    auto reading = off_transport(std::move(read_task));
    ssize_t got = co_await std::move(reading);
    if (got <= 0) {
      failed = true;  // the file shrank: end the connection rather than send a short body
      break;
    }
    sent += static_cast<uint64_t>(got);
    res.body().data = chunk->data();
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
  keep = !failed && req.keep_alive();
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
    }
    heard = true;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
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
    }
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
