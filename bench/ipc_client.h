// The page's side of the loopback server, shared by the benchmarks that talk
// to it (with the short names of the libraries they use): the launch request
// that gives the session cookie, then the IPC WebSocket opened with that
// cookie and the page's origin, its first message the invoke key.
#pragma once
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

// The short names every benchmark of the server uses.
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace bench_ipc {

using Socket = websocket::stream<tcp::socket>;

struct Session {
  std::string host;  // "127.0.0.1:PORT", the Host and the origin's authority
  tcp::endpoint at;
  std::string cookie;  // "name=value", as the page sends it back
  std::string key;     // the invoke key the launch page carries ("" when the server has no page)
};

// The invoke key in a page's meta tag, its HTML escapes undone; "" when there is none.
inline std::string meta_invoke_key(const std::string& page) {
  const std::string mark = "name=\"orvy-invoke-key\" content=\"";
  size_t at = page.find(mark);
  if (at == std::string::npos) return {};
  std::string key;
  for (size_t i = at + mark.size(); i < page.size() && page[i] != '"'; ++i) {
    if (page[i] != '&') {
      key += page[i];
      continue;
    }
    size_t semi = page.find(';', i);
    if (semi == std::string::npos) break;
    std::string_view entity(page.data() + i, semi + 1 - i);
    key += entity == "&amp;" ? '&' : entity == "&lt;" ? '<' : entity == "&gt;" ? '>' : '"';
    i = semi;
  }
  return key;
}

// Opens the session of `launch_url` ("http://127.0.0.1:PORT/?launch=…"): asks
// for its launch target and keeps the session cookie the answer sets and the
// invoke key of the page it serves (the one time the key is handed out). Throws
// beast::system_error when the server cannot be reached.
inline Session open_session(asio::io_context& io, const std::string& launch_url) {
  Session s;
  const size_t from = launch_url.find("://") + 3, path = launch_url.find('/', from);
  s.host = launch_url.substr(from, path - from);
  s.at = tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                       static_cast<uint16_t>(std::stoi(s.host.substr(s.host.find(':') + 1))));
  beast::tcp_stream launch(io);
  launch.connect(s.at);
  http::request<http::empty_body> req{http::verb::get, launch_url.substr(launch_url.find("/?launch=")), 11};
  req.set(http::field::host, s.host);
  http::write(launch, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(launch, buffer, res);
  const std::string set_cookie(res[http::field::set_cookie]);
  s.cookie = set_cookie.substr(0, set_cookie.find(';'));
  s.key = meta_invoke_key(res.body());
  return s;
}

// A socket on /ipc opened as the page opens it, the invoke key `key` sent;
// nothing when the server refuses it. `no_delay`: small messages are not held
// back for the peer's acknowledgement, as a browser does. `speaks_after`:
// how long the page waits between connecting and asking (a browser on a
// busy computer, or one that connected ahead).
inline std::unique_ptr<Socket> open_ipc(asio::io_context& io, const Session& s, const std::string& key,
                                        bool no_delay,
                                        std::chrono::milliseconds speaks_after = std::chrono::milliseconds(0)) {
  auto ws = std::make_unique<Socket>(io);
  beast::error_code ec;
  ws->next_layer().connect(s.at, ec);
  if (ec) return nullptr;
  if (speaks_after.count() > 0) std::this_thread::sleep_for(speaks_after);
  if (no_delay) ws->next_layer().set_option(tcp::no_delay(true), ec);
  ws->set_option(websocket::stream_base::decorator([cookie = s.cookie, host = s.host](websocket::request_type& r) {
    r.set(http::field::cookie, cookie);
    r.set(http::field::origin, "http://" + host);
  }));
  ws->handshake(s.host, "/ipc", ec);
  if (ec) return nullptr;
  ws->text(true);
  ws->write(asio::buffer(nlohmann::json{{"key", key}}.dump()), ec);
  if (ec) return nullptr;
  return ws;
}

}  // namespace bench_ipc
