// Request heads as the loopback server reads them: Beast's request parser
// with the server's body limit, fed in the pieces the bytes arrive in, then
// the checks the server makes on what it read (host, cookie, launch query,
// upgrade, the page's own origin). What the server takes for a whole request
// with no body to wait for must parse as one with no body.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/http_text.h"

namespace beast = boost::beast;
namespace http = beast::http;
using namespace orvy::host;

namespace {

constexpr uint16_t kPort = 47123;

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says where the bytes are split, as two reads would bring them.
  const size_t split = size > 1 ? 1 + data[0] % (size - 1) : 1;
  std::string_view said(reinterpret_cast<const char*>(data) + 1, size - 1);

  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestBodyLimit);
  parser.eager(true);
  beast::error_code ec;
  // What the parser has not taken stays in the buffer, and the next read
  // adds to it, as in the server's flat buffer.
  std::string buffer;
  for (std::string_view piece : {said.substr(0, split - 1), said.substr(split - 1)}) {
    buffer += piece;
    while (!buffer.empty() && !parser.is_done()) {
      size_t n = parser.put(boost::asio::buffer(buffer.data(), buffer.size()), ec);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return 0;
      buffer.erase(0, n);
      if (n == 0) break;
    }
    if (parser.is_done()) break;
  }
  if (!parser.is_header_done()) return 0;

  const bool whole_without_body = whole_request_without_body(said);
  if (whole_without_body && (parser.chunked() || parser.content_length().value_or(0) > 0 || !parser.is_done()))
    std::abort();

  auto& req = parser.get();
  (void)req.keep_alive();
  (void)host_allowed(req[http::field::host], kPort);
  std::string_view cookie_header = req[http::field::cookie];
  if (auto v = cookie_value(cookie_header, "orvy_session_47123"); v && !within(*v, cookie_header)) std::abort();
  std::string_view target = req.target();
  size_t q = target.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (auto v = query_value(query, "launch"); v && !within(*v, query)) std::abort();
  (void)boost::beast::websocket::is_upgrade(req);
  auto header = [&](auto field) -> std::optional<std::string_view> {
    auto it = req.find(field);
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value());
  };
  const bool same = same_origin_fetch(header("Sec-Fetch-Site"), header(http::field::origin),
                                      header(http::field::referer), kPort);
  if (same && !header("Sec-Fetch-Site") && !header(http::field::origin) && !header(http::field::referer)) std::abort();
  (void)accepts_encoding(req[http::field::accept_encoding], "br");
  if (auto r = parse_range(req[http::field::range], 1000); r && r->satisfiable && !(r->first <= r->last && r->last < 1000))
    std::abort();
  return 0;
}
