// The loopback server against real sockets: sessions, host and origin checks,
// the file table, the asset route and the WebSocket calls.
#include <utility>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/app.h"
#include "host/server.h"
#include "places/asset_grants.h"
#include "shell/commands.h"
#include "testing/harness.h"

namespace orvy::host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string brotli(const std::string& raw) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><html lang=\"en\"><head><title>Orvy</title></head><body><div id=\"root\"></div></body></html>";
const std::string kScript = "console.log('orvy');";
const std::string kIndexPacked = brotli(kIndex);
const std::string kScriptPacked = brotli(kScript);
const EmbeddedFile kTable[] = {
    {"/assets/app.js", kScriptPacked, kScript.size()},
    {"/index.html", kIndexPacked, kIndex.size()},
};

struct Reply {
  unsigned status = 0;
  http::response<http::string_body> res;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<int>(0));
    app.add_window(std::make_shared<HeadlessWindow>(WindowConfig{.label = "main", .visible = false}));
    app.set_command_handler(shell::dispatch_command);
    ASSERT_TRUE(server.start(dir / "host-port"));
    port = server.port();
    host = fmt::format("127.0.0.1:{}", port);
    std::string url = server.launch_url();
    launch = url.substr(url.find("/?launch="));
    auto r = get(launch);
    EXPECT_EQ(r.status, 302u);
    std::string set_cookie = std::string(r.res[http::field::set_cookie]);
    EXPECT_NE(set_cookie.find("HttpOnly; SameSite=Strict; Path=/"), std::string::npos);
    cookie = set_cookie.substr(0, set_cookie.find(';'));
  }

  Reply request(http::verb verb, const std::string& target, std::map<std::string, std::string> headers = {},
                bool with_cookie = true) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, host);
    if (with_cookie && !cookie.empty()) req.set(http::field::cookie, cookie);
    for (auto& [k, v] : headers) req.set(k, v);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    if (verb == http::verb::head) parser.skip(true);
    http::read(stream, buffer, parser);
    Reply r;
    r.res = parser.release();
    r.status = r.res.result_int();
    return r;
  }
  Reply get(const std::string& target, std::map<std::string, std::string> headers = {}, bool with_cookie = true) {
    return request(http::verb::get, target, std::move(headers), with_cookie);
  }

  // Opens /ipc and presents `key`.
  std::unique_ptr<websocket::stream<tcp::socket>> open_ipc(asio::io_context& io, const std::string& key,
                                                           const std::string& origin) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, origin);
    }));
    ws->handshake(host, "/ipc");
    ws->text(true);
    ws->write(asio::buffer(Json{{"key", key}}.dump()));
    return ws;
  }

  Json call(websocket::stream<tcp::socket>& ws, int id, const std::string& cmd, Json args = Json::object()) {
    ws.text(true);
    ws.write(asio::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
    for (;;) {
      beast::flat_buffer b;
      ws.read(b);
      Json msg = Json::parse(beast::buffers_to_string(b.data()));
      if (msg.contains("id") && msg["id"] == id) return msg;
    }
  }

  testing::TempDir dir;
  App app{Identity{}, "0123456789abcdefghij"};
  Server server{app, kTable};
  uint16_t port = 0;
  std::string host, launch, cookie;
};

TEST_F(ServerTest, SessionCookieHostAndFileTable) {
  // The page, with the key, the policy and no framing.
  auto page = get("/");
  ASSERT_EQ(page.status, 200u);
  EXPECT_NE(page.res.body().find("<meta name=\"orvy-invoke-key\" content=\"0123456789abcdefghij\">"), std::string::npos);
  std::string csp = std::string(page.res["Content-Security-Policy"]);
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'; base-uri 'none'; frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(page.res["X-Frame-Options"], "DENY");
  EXPECT_EQ(page.res.count("Access-Control-Allow-Origin"), 0u);

  // Brotli as stored when accepted, plain otherwise; a miss is 404, byte for byte.
  auto br = get("/assets/app.js", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(br.res[http::field::content_encoding], "br");
  EXPECT_EQ(br.res.body(), kScriptPacked);
  EXPECT_EQ(get("/assets/app.js").res.body(), kScript);
  EXPECT_EQ(get("/assets/APP.js").status, 404u);
  EXPECT_EQ(get("/assets/app.js/").status, 404u);

  // Refusals: no cookie, a wrong launch secret, a foreign host.
  EXPECT_EQ(get("/", {}, false).status, 403u);
  EXPECT_EQ(get("/assets/app.js", {{"Cookie", "orvy_session=forged"}}, false).status, 403u);
  EXPECT_EQ(get("/?launch=wrong", {}, false).status, 403u);
  EXPECT_EQ(get("/", {{"Host", fmt::format("evil.example:{}", port)}}).status, 403u);
  EXPECT_EQ(get("/", {{"Host", "127.0.0.1:1"}}).status, 403u);
  EXPECT_EQ(get("/", {{"Host", fmt::format("localhost:{}", port)}}).status, 200u);

  // The port is kept for the next launch.
  EXPECT_EQ(testing::read_file(dir / "host-port"), fmt::format("{}\n", port));
}

TEST_F(ServerTest, AssetRouteServesOnlyTheScopeWithRanges) {
  auto granted = dir / "granted";
  auto outside = dir / "outside";
  std::string content;
  for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
  testing::write_file(granted / "deep" / "clip *[1]?.mp4", content);
  testing::write_file(outside / "secret.txt", "secret");
  std::filesystem::create_symlink(outside / "secret.txt", granted / "link.txt");
  places::grant_asset_folder(app, granted);
  auto url = [](const std::filesystem::path& p) {
    std::string out = "/asset/";
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
      else out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  std::string file = url(granted / "deep" / "clip *[1]?.mp4");

  auto whole = get(file);
  ASSERT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.res.body(), content);
  EXPECT_EQ(whole.res[http::field::accept_ranges], "bytes");
  EXPECT_EQ(whole.res[http::field::content_type], "video/mp4");
  EXPECT_EQ(whole.res[http::field::cache_control], "no-cache");

  auto part = get(file, {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.res[http::field::content_range], "bytes 10-19/1000");
  EXPECT_EQ(part.res.body(), content.substr(10, 10));
  auto tail = get(file, {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.res.body(), content.substr(995));
  auto too_far = get(file, {{"Range", "bytes=1000-"}});
  EXPECT_EQ(too_far.status, 416u);
  EXPECT_EQ(too_far.res[http::field::content_range], "bytes */1000");
  auto head = request(http::verb::head, file);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.res[http::field::content_length], "1000");

  // Outside the scope, `..` tricks, a symlink out of the granted folder, a
  // relative path and a double-encoded one: all simply not there.
  for (std::string target :
       {url(outside / "secret.txt"), url(granted) + "%2F..%2Foutside%2Fsecret.txt", "/asset" + (granted / "..").string() + "/outside/secret.txt",
        url(granted / "link.txt"), std::string("/asset/tmp%2F..%2Fetc%2Fpasswd"), std::string("/asset/relative%2Ffile"),
        "/asset/" + std::string("%252F") + "etc%252Fpasswd", url(granted / "missing.mp4"), url(granted)}) {
    EXPECT_EQ(get(target).status, 404u) << target;
  }
  EXPECT_EQ(get(file, {}, false).status, 403u);
}

TEST_F(ServerTest, IpcNeedsOriginAndKeyThenCarriesCallsAnswersAndEvents) {
  asio::io_context io;
  // A foreign origin is refused before the upgrade.
  EXPECT_THROW(open_ipc(io, app.invoke_key(), "http://evil.example"), beast::system_error);

  // A wrong key: the socket is closed with 1008.
  auto bad = open_ipc(io, "wrong-key-000000000000", fmt::format("http://127.0.0.1:{}", port));
  beast::flat_buffer b;
  beast::error_code ec;
  bad->read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(bad->reason().code, websocket::close_code::policy_error);

  auto ws = open_ipc(io, app.invoke_key(), fmt::format("http://localhost:{}", port));
  EXPECT_EQ(call(*ws, 1, "x"), (Json{{"id", 1}, {"ok", false}, {"error", "Command x not found"}}));
  EXPECT_EQ(call(*ws, 2, "Window_ready")["error"], "Command Window_ready not found");
  EXPECT_EQ(call(*ws, 3, "window_ready"), (Json{{"id", 3}, {"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(app.window("main")->is_visible().value());
  EXPECT_EQ(call(*ws, 4, "set_dock_icon", Json{{"png", "nope"}})["error"],
            "invalid args `png` for command `set_dock_icon`: invalid type: string \"nope\", expected a sequence");

  app.emit("orvy://progress", Json{{"stage", "probe"}, {"fraction", 0.5}});
  beast::flat_buffer eb;
  ws->read(eb);
  EXPECT_EQ(Json::parse(beast::buffers_to_string(eb.data())),
            (Json{{"event", "orvy://progress"}, {"payload", {{"stage", "probe"}, {"fraction", 0.5}}}}));
}

TEST_F(ServerTest, RawBytesAnswerIsOneBinaryMessageWithTheCallId) {
  // A command that answers raw bytes, served through a handler of its own.
  app.set_command_handler([](CommandCall&& call) {
    if (call.name() != "bytes") return false;
    call.responder().respond(Answer::bytes({1, 2, 3}));
    return true;
  });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), fmt::format("http://127.0.0.1:{}", port));
  ws->write(asio::buffer(Json{{"id", 258}, {"cmd", "bytes"}, {"args", Json::object()}}.dump()));
  beast::flat_buffer b;
  ws->read(b);
  EXPECT_TRUE(ws->got_binary());
  std::string frame = beast::buffers_to_string(b.data());
  EXPECT_EQ(frame, std::string("\x02\x01\x00\x00\x00\x00\x00\x00\x01\x02\x03", 11));
}

}  // namespace
}  // namespace orvy::host
