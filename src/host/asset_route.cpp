// The asset route of the loopback server: local files inside the asset scope.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/paths.h"
#include "host/http_text.h"
#include "host/server_impl.h"

// A coroutine's frame is a type that holds its locals. GCC warns when a
// frame of a member coroutine holds a lambda or a type of this file only,
// though the frame never leaves this file either.
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace orvy::host {

namespace {

// A local file the asset route may serve: open, regular, inside the scope.
struct OpenedAsset {
  std::shared_ptr<UniqueFd> fd;  // shared with reads running on the blocking pool
  uint64_t size = 0;
  std::string path;
};

// Decodes, canonicalises and checks one requested path, then opens it without
// waiting on a FIFO or device and keeps it only when it is a regular file
// and the file opened is inside the scope too: a folder on the way swapped
// for a link between the check and the opening does not lead outside it.
// Nothing when it is not a file we serve. Runs on the blocking pool: a path on
// a hung mount stalls this task, not the transport thread.
std::optional<OpenedAsset> open_asset(App& app, const std::string& encoded) {
  auto real = resolve_asset_path(app.asset_scope(), encoded);
  if (!real) return std::nullopt;
  UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto opened = path_of_open_file(fd.get());
  if (!opened || !app.asset_scope().is_allowed(*opened)) return std::nullopt;
  return OpenedAsset{std::make_shared<UniqueFd>(std::move(fd)), static_cast<uint64_t>(st.st_size), opened->native()};
}

}  // namespace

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

}  // namespace orvy::host
