// The loopback server against real sockets: sessions, host and origin checks,
// the file table, the asset route and the WebSocket calls.
#include <utility>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "host/app.h"
#include "host/dialogs.h"
#include "host/host_ops.h"
#include "host/server.h"
#include "places/asset_grants.h"
#include "shell/commands.h"
#include "shell/health.h"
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

// The asset route's address of a local file.
std::string asset_url(const std::filesystem::path& p) {
  std::string out = "/asset/";
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

struct Reply {
  unsigned status = 0;
  http::response<http::string_body> res;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(std::make_shared<int>(0));
    app.add_window(std::make_shared<HeadlessWindow>(WindowConfig{.label = "main", .visible = false}));
    app.set_command_handler(shell::dispatch_command, shell::dispatched_on_arrival);
    app.set_host_op_handler(handle_host_op);
    server_ = std::make_unique<Server>(app, kTable, limits);
    ASSERT_TRUE(server_->start(dir / "host-port"));
    port = server_->port();
    host = fmt::format("127.0.0.1:{}", port);
    std::string url = server_->launch_url();
    launch = url.substr(url.find("/?launch="));
    auto r = get(launch);
    EXPECT_EQ(r.status, 200u);
    launch_page = r.res.body();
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
  // A request for a local file as the page itself makes it.
  Reply get_asset(const std::string& target, std::map<std::string, std::string> headers = {}) {
    headers.emplace("Sec-Fetch-Site", "same-origin");
    return get(target, std::move(headers));
  }

  // Sends raw bytes on a new connection and reads until the server closes it.
  std::string exchange_raw(const std::string& bytes) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(s, asio::buffer(bytes));
    std::string out;
    beast::error_code ec;
    char buf[4096];
    for (;;) {
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }

  // The key of the message, sent as it stands.
  Json call_raw(websocket::stream<tcp::socket>& ws, const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }

  // Opens /ipc and presents `key`.
  // `receive_buffer`: a fixed socket receive buffer, when not 0.
  std::unique_ptr<websocket::stream<tcp::socket>> open_ipc(asio::io_context& io, const std::string& key,
                                                           const std::string& origin, int receive_buffer = 0) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().open(tcp::v4());
    if (receive_buffer) ws->next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer));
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

  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  tcp::endpoint endpoint() const { return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port); }

  testing::TempDir dir;
  App app{Identity{}, "0123456789abcdefghij"};
  ServerLimits limits;
  std::unique_ptr<Server> server_;
  uint16_t port = 0;
  std::string host, launch, cookie;
  std::string launch_page;  // the page as the launch load got it
};

TEST_F(ServerTest, SessionCookieHostAndFileTable) {
  // The launch load hands the page its key once, under a cookie named for the port.
  EXPECT_NE(launch_page.find("<head><meta name=\"orvy-invoke-key\" content=\"0123456789abcdefghij\">"), std::string::npos);
  EXPECT_EQ(cookie.substr(0, cookie.find('=')), fmt::format("orvy_session_{}", port));
  // The page again, as a reload asks for it: the policy, no framing, no key.
  auto page = get("/");
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.res.body(), kIndex);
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
  // Scripts loaded on demand come the same way: a type a module script is
  // taken with, and asked again on each load (no stale place after an update).
  for (bool packed : {true, false}) {
    auto chunk = get("/assets/app.js", packed ? std::map<std::string, std::string>{{"Accept-Encoding", "br"}} : std::map<std::string, std::string>{});
    EXPECT_EQ(chunk.res[http::field::content_type], "text/javascript; charset=utf-8");
    EXPECT_EQ(chunk.res[http::field::cache_control], "no-cache");
    EXPECT_EQ(chunk.res[http::field::vary], "Accept-Encoding");
  }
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

// Another server on this machine that the browser visits is handed the
// session cookie too (a browser keeps cookies apart by host name, not by
// port). It may replay it with any Host and Origin it likes, but it must not
// get a working IPC socket out of it.
TEST_F(ServerTest, TheSessionCookieAloneNeverLeadsToTheInvokeKey) {
  const std::string key = app.invoke_key();
  std::string learnt;
  for (auto [verb, target] : std::vector<std::pair<http::verb, std::string>>{
           {http::verb::get, "/"}, {http::verb::get, "/index.html"}, {http::verb::head, "/"},
           {http::verb::get, "/?launch="}, {http::verb::get, "/?launch=wrong"}, {http::verb::get, "/?x=1&launch"},
           {http::verb::get, "//"}, {http::verb::get, "/index.html?launch=wrong"}}) {
    auto r = request(verb, target, {{"Accept-Encoding", "identity"}});
    EXPECT_EQ(r.res.body().find(key), std::string::npos) << target;
    EXPECT_EQ(r.res.body().find("orvy-invoke-key"), std::string::npos) << target;
    EXPECT_EQ(r.res.count(http::field::set_cookie), 0u) << target;
    learnt += r.res.body();
  }
  // The socket opens (the cookie and the origin are right), but whatever key
  // it tries is refused and its calls are never answered.
  asio::io_context io;
  for (std::string guess : {std::string(), learnt.substr(0, 20), std::string(20, '0')}) {
    auto ws = open_ipc(io, guess, origin());
    ws->write(asio::buffer(Json{{"id", 1}, {"cmd", "settings"}, {"args", Json::object()}}.dump()));
    beast::flat_buffer b;
    beast::error_code ec;
    ws->read(b, ec);
    EXPECT_EQ(ec, websocket::error::closed) << guess;
    EXPECT_EQ(ws->reason().code, websocket::close_code::policy_error) << guess;
  }
  // A cookie of the old, port-less name is no session at all.
  EXPECT_EQ(get("/", {{"Cookie", "orvy_session=" + cookie.substr(cookie.find('=') + 1)}}, false).status, 403u);
  // The page that has the key still gets in.
  auto ws = open_ipc(io, key, origin());
  EXPECT_EQ(call(*ws, 2, "x")["error"], "Command x not found");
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

  auto whole = get_asset(file);
  ASSERT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.res.body(), content);
  EXPECT_EQ(whole.res[http::field::accept_ranges], "bytes");
  EXPECT_EQ(whole.res[http::field::content_type], "video/mp4");
  EXPECT_EQ(whole.res[http::field::cache_control], "no-cache");

  auto part = get_asset(file, {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.res[http::field::content_range], "bytes 10-19/1000");
  EXPECT_EQ(part.res.body(), content.substr(10, 10));
  auto tail = get_asset(file, {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.res.body(), content.substr(995));
  auto too_far = get_asset(file, {{"Range", "bytes=1000-"}});
  EXPECT_EQ(too_far.status, 416u);
  EXPECT_EQ(too_far.res[http::field::content_range], "bytes */1000");
  auto head = request(http::verb::head, file, {{"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.res[http::field::content_length], "1000");

  // Outside the scope, `..` tricks, a symlink out of the granted folder, a
  // relative path and a double-encoded one: all simply not there.
  for (std::string target :
       {url(outside / "secret.txt"), url(granted) + "%2F..%2Foutside%2Fsecret.txt", "/asset" + (granted / "..").string() + "/outside/secret.txt",
        url(granted / "link.txt"), std::string("/asset/tmp%2F..%2Fetc%2Fpasswd"), std::string("/asset/relative%2Ffile"),
        "/asset/" + std::string("%252F") + "etc%252Fpasswd", url(granted / "missing.mp4"), url(granted)}) {
    EXPECT_EQ(get_asset(target).status, 404u) << target;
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

TEST_F(ServerTest, AnswerWrittenAsTextIsOneTextMessageWithTheCallId) {
  // Commands that wrote their value as text, served through a handler of their own.
  app.set_command_handler([](CommandCall&& call) {
    if (call.name() == "list") {
      call.responder().respond(Answer::json_text(R"([{"a":1,"b":"x\"y"},null])"));
      return true;
    }
    if (call.name() == "large") {
      call.responder().respond(Answer::json_text("\"" + std::string(1u << 20, 'z') + "\""));
      return true;
    }
    return false;
  });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), fmt::format("http://127.0.0.1:{}", port));
  auto raw = [&](int id, const char* cmd) {
    ws->write(asio::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", Json::object()}}.dump()));
    beast::flat_buffer b;
    ws->read(b);
    EXPECT_TRUE(ws->got_text());
    return beast::buffers_to_string(b.data());
  };
  EXPECT_EQ(raw(5, "list"), R"({"id":5,"ok":true,"value":[{"a":1,"b":"x\"y"},null]})");
  EXPECT_EQ(raw(6, "large"), R"({"id":6,"ok":true,"value":")" + std::string(1u << 20, 'z') + "\"}");
  EXPECT_EQ(raw(7, "x"), R"({"id":7,"ok":false,"error":"Command x not found"})");
}

TEST_F(ServerTest, CallsNestedTooDeeplyAreRefusedAndTheSocketLivesOn) {
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(call_raw(*ws, R"({"id":7,"cmd":"about_this_orvy","args":{"a":)" + nested(60000) + "}}"),
            (Json{{"id", 7}, {"ok", false}, {"error", "invalid call: nested more than 256 levels deep"}}));
  // At the limit (the call, its arguments and 254 lists) the call reaches its command.
  EXPECT_EQ(call_raw(*ws, R"({"id":8,"cmd":"x","args":{"a":)" + nested(254) + "}}")["error"], "Command x not found");
  EXPECT_EQ(call_raw(*ws, R"({"id":9,"cmd":"x","args":{"a":)" + nested(255) + "}}")["error"],
            "invalid call: nested more than 256 levels deep");
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(call_raw(*ws, R"({"id":10,"cmd":"x","args":{"a":")" + std::string(1000, '[') + R"(\"["}})")["error"],
            "Command x not found");
  EXPECT_EQ(call(*ws, 11, "about_this_orvy")["ok"], true);
}

// A call that does not read as JSON is answered by its id whenever the id can
// be read, so that the page's promise settles; without a readable id it is
// dropped, and the socket lives on.
TEST_F(ServerTest, CallsThatDoNotReadAreRefusedByTheirIdWhenItReads) {
  const std::string surrogate = "invalid call: a text holds an unpaired surrogate escape";
  const std::string range = "invalid call: a number is beyond the range of a double";
  std::string deep = R"({"id":11,"cmd":"x","args":)" + std::string(300, '[') + R"("\ud83d")" + std::string(300, ']') + "}";
  struct Case {
    std::string text;
    std::optional<Json> id;  // nothing: dropped unanswered
    std::string error;
  };
  std::vector<Case> cases = {
      {R"({"id":5,"cmd":"rename_kit","args":{"name":"kkk\ud83d"}})", 5, surrogate},
      {R"({"id":6,"cmd":"x","args":{"s":"\udc00 low half alone"}})", 6, surrogate},
      {R"({"id":7,"cmd":"x","args":{"n":1e400}})", 7, range},
      {R"( { "args" : {"n":-1e999} , "cmd":"x", "id" : -8 } )", -8, range},
      {R"({"id":18446744073709551615,"cmd":"x","args":{"n":1e400}})", Json(18446744073709551615ull), range},
      {R"({"id":9,"cmd":"x","args":[1,2)", 9, "invalid call: it is not valid JSON"},
      {R"({"id":10,"cmd":"x","args":{"t":"a}b,c\"d","n":1e400}})", 10, range},
      {deep, 11, surrogate},
      {R"({"id":12,"cmd":"x","args":{"s":"\ud83d\ude00"}})", 12, "Command x not found"},
      {R"({"args":{"n":1e400},"cmd":"x"})", std::nullopt, ""},
      {R"({"id":"13","cmd":"x","args":{"n":1e400}})", std::nullopt, ""},
      {R"({"id":1.5,"cmd":"x","args":{"n":1e400}})", std::nullopt, ""},
      {R"({"cmd":"x","args":{"s":"\ud83d"},"id":)", std::nullopt, ""},
      {R"([{"id":14,"n":1e400}])", std::nullopt, ""},
  };
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  int probe = 1000;
  for (const auto& c : cases) {
    ws->text(true);
    ws->write(asio::buffer(c.text));
    if (!c.id) {
      // Nothing comes for it: the next answer is the probe's.
      int want = ++probe;
      EXPECT_EQ(call(*ws, want, "x")["id"], want) << c.text;
      continue;
    }
    beast::flat_buffer b;
    ws->read(b);
    Json answer = Json::parse(beast::buffers_to_string(b.data()));
    EXPECT_EQ(answer, (Json{{"id", *c.id}, {"ok", false}, {"error", c.error}})) << c.text;
  }
}

TEST_F(ServerTest, CallsPastTheSizeLimitCloseOnlyTheirOwnSocket) {
  asio::io_context io;
  auto other = open_ipc(io, app.invoke_key(), origin());
  // {"id":N,"cmd":"x","args":{"a":"…"}} of exactly `size` bytes.
  auto call_of_size = [](int id, size_t size) {
    std::string head = fmt::format(R"({{"id":{},"cmd":"x","args":{{"a":")", id);
    return head + std::string(size - head.size() - 3, 'a') + "\"}}";
  };
  auto at_limit = open_ipc(io, app.invoke_key(), origin());
  std::string fits = call_of_size(1, kMaxCallBytes);
  ASSERT_EQ(fits.size(), kMaxCallBytes);
  EXPECT_EQ(call_raw(*at_limit, fits)["error"], "Command x not found");

  auto over = open_ipc(io, app.invoke_key(), origin());
  beast::error_code ec;
  over->write(asio::buffer(call_of_size(2, kMaxCallBytes + 1)), ec);
  beast::flat_buffer b;
  over->read(b, ec);
  EXPECT_TRUE(ec) << "the call was answered: " << beast::buffers_to_string(b.data());
  if (ec == websocket::error::closed) {
    EXPECT_EQ(over->reason().code, websocket::close_code::too_big);
  }

  EXPECT_EQ(call(*other, 3, "about_this_orvy")["ok"], true);
  EXPECT_EQ(call(*at_limit, 4, "about_this_orvy")["ok"], true);
}

TEST_F(ServerTest, CallsHoldingTooManyValuesAreRefusedAndTheSocketLivesOn) {
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  auto zeros = [](size_t n) {
    std::string list = "[0";
    for (size_t i = 1; i < n; ++i) list += ",0";
    return list + "]";
  };
  // The call, its arguments, the list and its members: 5 values besides the zeros.
  EXPECT_EQ(call_raw(*ws, R"({"id":1,"cmd":"x","args":{"a":)" + zeros(kMaxCallValues - 5) + "}}")["error"],
            "Command x not found");
  const Json refused = {{"id", 2}, {"ok", false}, {"error", "invalid call: more than 65536 values"}};
  EXPECT_EQ(call_raw(*ws, R"({"id":2,"cmd":"x","args":{"a":)" + zeros(kMaxCallValues - 4) + "}}"), refused);
  // Empty lists cost as much as anything else; members of the call itself too.
  std::string lists = R"({"id":2,"cmd":"x","args":{"a":[)";
  for (size_t i = 0; i < 2 * kMaxCallValues; ++i) lists += i ? ",[]" : "[]";
  EXPECT_EQ(call_raw(*ws, lists + "]}}"), refused);
  std::string members = R"({"cmd":"x")";
  for (size_t i = 0; i < kMaxCallValues; ++i) members += fmt::format(R"(,"m{}":0)", i);
  EXPECT_EQ(call_raw(*ws, members + R"(,"id":2})"), refused);
  EXPECT_EQ(call(*ws, 3, "about_this_orvy")["ok"], true);
}

TEST_F(ServerTest, ACallHeldByItsCommandHoldsUpNoOtherPage) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  app.set_command_handler([&](CommandCall&& call) {
    if (call.name() != "hold") return shell::dispatch_command(std::move(call));
    entered.set_value();
    // The bound only keeps a broken build from hanging the run.
    released.wait_for(std::chrono::seconds(60));
    returned = true;
    call.responder().respond(Answer::json(nullptr));
    return true;
  });
  asio::io_context io;
  auto holder = open_ipc(io, app.invoke_key(), origin());
  auto other = open_ipc(io, app.invoke_key(), origin());
  holder->write(asio::buffer(Json{{"id", 1}, {"cmd", "hold"}}.dump()));
  entered.get_future().wait();
  EXPECT_EQ(call(*other, 2, "about_this_orvy")["ok"], true);
  EXPECT_FALSE(returned) << "the other page was answered only once the held call returned";
  release.set_value();
  beast::flat_buffer b;
  holder->read(b);
  EXPECT_EQ(Json::parse(beast::buffers_to_string(b.data())), (Json{{"id", 1}, {"ok", true}, {"value", nullptr}}));
}

TEST_F(ServerTest, CommandsTakenOnArrivalAnswerWhileEveryPoolThreadIsHeld) {
  // Far more tasks than the async pool has threads, all held: a call routed
  // through the page's queue there would wait for them.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The bound only keeps a broken build from hanging the run.
  auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<int> let_go{0};
  for (int i = 0; i < 256; ++i)
    app.spawn([released, bound, &let_go] {
      released.wait_until(bound);
      ++let_go;
    });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  struct Case {
    const char* cmd;
    Json value;
  };
  const Case cases[] = {
      {"window_ready", nullptr},
      {"about_this_orvy", {{"version", shell::kAppVersion}, {"os", shell::kAppOs}, {"arch", shell::app_arch()}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    Json answer = call(*ws, ++id, c.cmd);
    EXPECT_EQ(answer, (Json{{"id", id}, {"ok", true}, {"value", c.value}})) << c.cmd;
  }
  EXPECT_EQ(let_go.load(), 0) << "the calls were answered only once the pool was free";
  release.set_value();
}

TEST_F(ServerTest, ACallTakenOnArrivalComesAfterTheCallsBeforeIt) {
  // "queued" goes through the page's queue, "now" is taken as it is read:
  // each reaches its command only after every call the page sent before it.
  std::mutex mutex;
  std::vector<int> order;
  app.set_command_handler(
      [&](CommandCall&& call) {
        int n = call.args().value("n", 0);
        {
          std::lock_guard lock(mutex);
          order.push_back(n);
        }
        call.responder().respond(Answer::json(n));
        return true;
      },
      [](std::string_view name) { return name == "now"; });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  std::vector<int> sent;
  for (int n = 1; n <= 200; ++n) {
    ws->text(true);
    ws->write(asio::buffer(Json{{"id", n}, {"cmd", n % 3 ? "queued" : "now"}, {"args", {{"n", n}}}}.dump()));
    sent.push_back(n);
  }
  for (int n = 1; n <= 200; ++n) {
    beast::flat_buffer b;
    ws->read(b);
    EXPECT_EQ(Json::parse(beast::buffers_to_string(b.data()))["id"], n);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, sent);
}

struct ThrowingDialogs : Dialogs {
  Result<Json> open(const OpenDialog&) override { throw std::runtime_error("the dialog broke"); }
  Result<void> message(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("the dialog broke");
  }
  Result<bool> confirm(const std::string&, const std::string&) override { throw std::runtime_error("the dialog broke"); }
};

TEST_F(ServerTest, HostOperationsAndCommandsThatThrowAnswerAnErrorAndTheAppLivesOn) {
  app.set_service<Dialogs>(std::make_shared<ThrowingDialogs>());
  app.set_command_handler([](CommandCall&& call) {
    if (call.name() == "boom") throw std::runtime_error("boom");
    return shell::dispatch_command(std::move(call));
  });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  EXPECT_EQ(call(*ws, 1, "host:dialog_open", Json::parse(R"({"filters":[{"name":5}]})"))["error"],
            "invalid args `filters` for command `host:dialog_open`: invalid type: integer `5`, expected a string");
  // Thrown on the blocking pool, and on the transport thread.
  EXPECT_EQ(call(*ws, 2, "host:dialog_open", Json::parse(R"({"filters":[{"name":"Videos"}]})"))["error"],
            "Something went wrong inside Orvy. (the dialog broke)");
  EXPECT_EQ(call(*ws, 3, "host:dialog_confirm", Json{{"message", "Sure?"}})["error"],
            "Something went wrong inside Orvy. (the dialog broke)");
  EXPECT_EQ(call(*ws, 4, "boom")["error"], "Something went wrong inside Orvy. (boom)");
  EXPECT_EQ(call(*ws, 5, "about_this_orvy")["ok"], true);
}

TEST_F(ServerTest, TestDropsReachThePageOnlyWhenSwitchedOnAndOnlyForExistingFiles) {
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  auto video = dir / "clip.mp4";
  testing::write_file(video, "frames");
  Json paths = Json::array({video.string(), (dir / "gone.mp4").string(), "relative.mp4", 7});
  EXPECT_EQ(call(*ws, 1, "host:test_drop", Json{{"paths", paths}})["error"], "Dropping files this way is only for tests.");

  app.set_service<TestDrops>(std::make_shared<TestDrops>(TestDrops{true}));
  ws->text(true);
  ws->write(asio::buffer(Json{{"id", 2}, {"cmd", "host:test_drop"}, {"args", {{"paths", paths}}}}.dump()));
  std::vector<Json> events;
  for (;;) {
    beast::flat_buffer b;
    ws->read(b);
    Json msg = Json::parse(beast::buffers_to_string(b.data()));
    if (msg.contains("event")) events.push_back(msg);
    if (msg.contains("id")) {
      EXPECT_EQ(msg["ok"], true);
      break;
    }
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"], (Json{{"kind", "over"}}));
  EXPECT_EQ(events[1], (Json{{"event", "host://drag-drop"}, {"payload", {{"kind", "drop"}, {"paths", {video.string()}}}}}));
}

TEST_F(ServerTest, AFifoInTheScopeIsRefusedWithoutStallingTheServer) {
  auto granted = dir / "granted";
  testing::write_file(granted / "clip.mp4", "frames");
  ASSERT_EQ(::mkfifo((granted / "pipe.mp4").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((granted / "folder.mp4").c_str(), 0700), 0);
  places::grant_asset_folder(app, granted);
  EXPECT_EQ(get_asset(asset_url(granted / "pipe.mp4")).status, 404u);
  EXPECT_EQ(request(http::verb::head, asset_url(granted / "pipe.mp4"), {{"Sec-Fetch-Site", "same-origin"}}).status,
            404u);
  EXPECT_EQ(get_asset(asset_url(granted / "folder.mp4")).status, 404u);
  EXPECT_EQ(get_asset(asset_url(granted / "clip.mp4")).res.body(), "frames");
}

TEST_F(ServerTest, LocalFilesGoOnlyToThePageItself) {
  auto granted = dir / "granted";
  testing::write_file(granted / "still.jpg", "jpeg");
  places::grant_asset_folder(app, granted);
  std::string file = asset_url(granted / "still.jpg");
  std::string other = fmt::format("http://127.0.0.1:{}", port == 65535 ? 1 : port + 1);
  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {},
           {{"Sec-Fetch-Site", "same-site"}},
           {{"Sec-Fetch-Site", "cross-site"}},
           {{"Sec-Fetch-Site", "same-site"}, {"Origin", origin()}},
           {{"Origin", other}},
           {{"Origin", "null"}},
           {{"Referer", other + "/page.html"}},
           {{"Referer", origin() + "0/"}},
       }) {
    auto r = get(file, headers);
    EXPECT_EQ(r.status, 403u) << (headers.empty() ? "no headers" : headers.begin()->second);
    EXPECT_TRUE(r.res.body().empty());
  }
  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {{"Sec-Fetch-Site", "same-origin"}},
           {{"Sec-Fetch-Site", "none"}},
           {{"Origin", fmt::format("http://localhost:{}", port)}},
           {{"Referer", origin() + "/"}},
       }) {
    auto r = get(file, headers);
    EXPECT_EQ(r.status, 200u) << headers.begin()->second;
    EXPECT_EQ(r.res.body(), "jpeg");
    EXPECT_EQ(r.res["Cross-Origin-Resource-Policy"], "same-origin");
  }
  // Every answer forbids embedding by other origins.
  EXPECT_EQ(get("/").res["Cross-Origin-Resource-Policy"], "same-origin");
  EXPECT_EQ(get("/missing").res["Cross-Origin-Resource-Policy"], "same-origin");
  EXPECT_EQ(get("/", {}, false).res["Cross-Origin-Resource-Policy"], "same-origin");
  EXPECT_EQ(get_asset(asset_url(granted / "none.jpg")).res["Cross-Origin-Resource-Policy"], "same-origin");
}

TEST_F(ServerTest, LaunchOnlyByGetOneHostEncodingsByQualityAndIdsEchoedExactly) {
  // Only a GET of the launch address hands out the session.
  for (auto verb : {http::verb::post, http::verb::put, http::verb::head}) {
    auto r = request(verb, launch, {}, false);
    EXPECT_NE(r.status, 200u);
    EXPECT_EQ(r.res.count(http::field::set_cookie), 0u);
  }

  // Two Host headers are refused, even when both name us.
  std::string twice = exchange_raw(fmt::format(
      "GET / HTTP/1.1\r\nHost: {0}\r\nHost: {0}\r\nCookie: {1}\r\nConnection: close\r\n\r\n", host, cookie));
  EXPECT_TRUE(twice.starts_with("HTTP/1.1 403")) << twice.substr(0, 40);
  std::string once = exchange_raw(fmt::format("GET / HTTP/1.1\r\nHost: {0}\r\nCookie: {1}\r\nConnection: close\r\n\r\n", host, cookie));
  EXPECT_TRUE(once.starts_with("HTTP/1.1 200")) << once.substr(0, 40);

  // Brotli only when its quality is above zero.
  for (auto [accept, brotli] : std::vector<std::pair<std::string, bool>>{
           {"br", true}, {"gzip, BR", true}, {"gzip;q=1, br;q=0.5", true}, {"*", true}, {"br;q=0", false},
           {"br; q=0.000", false}, {"gzip, br;q=0", false}, {"*, br;q=0", false}, {"*;q=0", false},
           {"gzip", false}, {"brotli", false}}) {
    auto r = get("/assets/app.js", {{"Accept-Encoding", accept}});
    EXPECT_EQ(r.res.body(), brotli ? kScriptPacked : kScript) << accept;
    EXPECT_EQ(r.res.count(http::field::content_encoding), brotli ? 1u : 0u) << accept;
  }

  // Call ids come back exactly as sent, across the whole 64-bit range.
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  for (std::string id : {"9223372036854775807", "9223372036854775808", "18446744073709551615", "-9223372036854775808", "-1"}) {
    beast::flat_buffer b;
    ws->text(true);
    ws->write(asio::buffer(fmt::format(R"({{"id":{},"cmd":"x"}})", id)));
    ws->read(b);
    EXPECT_EQ(beast::buffers_to_string(b.data()),
              fmt::format(R"({{"id":{},"ok":false,"error":"Command x not found"}})", id));
  }
}

// A small cap and a stranger's limit long enough never to run out in the test.
class ServerCapTest : public ServerTest {
 protected:
  ServerCapTest() {
    limits.max_connections = 8;
    limits.unauthenticated_idle = std::chrono::hours(1);
  }
};

TEST_F(ServerCapTest, ConnectionsBeyondTheCapAreClosedAndTheOpenPageStillAnswers) {
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin());
  // Forty connections, each asking for the page and staying open when it
  // gets it: no more than the cap are ever served at once.
  std::vector<tcp::socket> held;
  int answered = 0, closed = 0;
  auto ask_page = [&](tcp::socket& s) {
    beast::error_code ec;
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, host);
    req.set(http::field::cookie, cookie);
    http::write(s, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(s, buffer, res, ec);
    return !ec && res.result_int() == 200;
  };
  for (int i = 0; i < 40; ++i) {
    tcp::socket s(io);
    s.connect(endpoint());
    if (ask_page(s)) {
      ++answered;
      held.push_back(std::move(s));
    } else {
      ++closed;
    }
  }
  EXPECT_LE(answered, 7);
  EXPECT_GE(closed, 33);
  EXPECT_EQ(call(*ws, 1, "about_this_orvy")["ok"], true);

  // Once they go, new connections are served again.
  held.clear();
  bool served = false;
  for (int attempt = 0; attempt < 1000 && !served; ++attempt) {
    tcp::socket s(io);
    s.connect(endpoint());
    served = ask_page(s);
  }
  EXPECT_TRUE(served);
}

// Strangers may hold four of eight connections, each for as long as they
// like, and are taken as they connect (silent ones too, in order).
class ServerRoomTest : public ServerTest {
 protected:
  ServerRoomTest() {
    limits.max_connections = 8;
    limits.max_strangers = 4;
    limits.unauthenticated_idle = std::chrono::hours(1);
    limits.silent_idle = std::chrono::hours(1);
    limits.first_word_wait = std::chrono::seconds(0);
  }
};

TEST_F(ServerRoomTest, StrangersCannotKeepThePageOut) {
  asio::io_context io;
  // Twenty strangers, each halfway through a request.
  std::vector<tcp::socket> strangers;
  for (int i = 0; i < 20; ++i) {
    strangers.emplace_back(io);
    strangers.back().connect(endpoint());
    beast::error_code ec;
    asio::write(strangers.back(), asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host)), ec);
  }
  // A new page load and a new IPC socket both get in.
  Reply page;
  EXPECT_NO_THROW(page = get("/"));
  EXPECT_EQ(page.status, 200u);
  std::unique_ptr<websocket::stream<tcp::socket>> ws;
  EXPECT_NO_THROW(ws = open_ipc(io, app.invoke_key(), origin()));
  if (ws) {
    EXPECT_EQ(call(*ws, 1, "about_this_orvy")["ok"], true);
  }

  // The oldest stranger was pushed out; the newest is still heard.
  std::string got;
  beast::error_code ec;
  char piece[256];
  for (size_t n; (n = strangers.front().read_some(asio::buffer(piece), ec)), !ec;) got.append(piece, n);
  EXPECT_EQ(got, "");
  asio::write(strangers.back(), asio::buffer(std::string("\r\n")));
  beast::flat_buffer buffer;
  http::response<http::string_body> refused;
  http::read(strangers.back(), buffer, refused);
  EXPECT_EQ(refused.result_int(), 403u);
}

// Room for a newcomer, which has said nothing yet, is made by pushing out a
// stranger that has said nothing either, never one that has begun its
// request: under a crowd that reconnects as fast as it is dropped, the page's
// request must get read.
TEST_F(ServerRoomTest, ANewcomerPushesOutTheOldestSilentStrangerNotOneThatHasSpoken) {
  asio::io_context io;
  auto connect = [&] {
    tcp::socket s(io);
    s.connect(endpoint());
    // The bound only keeps a broken build from hanging the run.
    timeval bound{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return s;
  };
  auto closed_by_server = [](tcp::socket& s) {
    char piece[64];
    beast::error_code ec;
    s.read_some(asio::buffer(piece), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  };
  std::vector<tcp::socket> peers;
  peers.push_back(connect());  // speaks first, then waits midway through its request
  asio::write(peers[0], asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host)));
  for (int i = 0; i < 3; ++i) peers.push_back(connect());  // silent
  // The stranger limit is reached: the next newcomer pushes out the oldest
  // silent one, then the next; the one that spoke stays.
  peers.push_back(connect());
  peers.push_back(connect());
  EXPECT_TRUE(closed_by_server(peers[1]));
  EXPECT_TRUE(closed_by_server(peers[2]));
  beast::error_code ec;
  asio::write(peers[0], asio::buffer(std::string("\r\n")), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> answer;
  if (!ec) http::read(peers[0], buffer, answer, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(answer.result_int(), 403u);
}

// Peers that connect and say nothing are not even taken from the kernel
// until they speak or their wait runs out: a page that connects, and asks
// only after twenty of them have crowded in, is taken with its request and
// answered, where each silent newcomer used to push out the oldest silent
// connection, the page's among them.
class ServerFirstWordTest : public ServerRoomTest {
 protected:
  ServerFirstWordTest() { limits.first_word_wait = std::chrono::seconds(30); }
};

// A newcomer whose request shows the session cookie takes no stranger's
// place: with every stranger's place taken by one midway through its
// request, the page and its socket are served, and each stranger is still
// heard (and refused) afterwards.
TEST_F(ServerFirstWordTest, APageShowingItsCookieTakesNoStrangersPlace) {
  asio::io_context io;
  std::vector<tcp::socket> strangers;
  for (int i = 0; i < 4; ++i) {
    strangers.emplace_back(io);
    strangers.back().connect(endpoint());
    asio::write(strangers.back(), asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n", host)));
  }
  auto ws = open_ipc(io, app.invoke_key(), origin());
  EXPECT_EQ(call(*ws, 1, "about_this_orvy")["ok"], true);
  Reply page;
  EXPECT_NO_THROW(page = get("/"));
  EXPECT_EQ(page.status, 200u);
  for (auto& stranger : strangers) {
    beast::error_code ec;
    asio::write(stranger, asio::buffer(std::string("\r\n")), ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> refused;
    if (!ec) http::read(stranger, buffer, refused, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(refused.result_int(), 403u);
  }
}

TEST_F(ServerFirstWordTest, APageThatAsksAMomentAfterConnectingIsHeardAmongSilentPeers) {
  asio::io_context io;
  tcp::socket page(io);
  page.connect(endpoint());
  auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
  ws->next_layer().connect(endpoint());
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 20; ++i) {
    silent.emplace_back(io);
    silent.back().connect(endpoint());
  }
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, host);
  req.set(http::field::cookie, cookie);
  beast::error_code ec;
  http::write(page, req, ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(page, buffer, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 200u);

  ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(http::field::cookie, cookie);
    r.set(http::field::origin, origin());
  }));
  ws->handshake(host, "/ipc", ec);
  ASSERT_FALSE(ec) << ec.message();
  ws->text(true);
  ws->write(asio::buffer(Json{{"key", app.invoke_key()}}.dump()));
  EXPECT_EQ(call(*ws, 1, "about_this_orvy")["ok"], true);
}

TEST_F(ServerTest, AStrangerThatSaysNothingIsClosedOnItsOwnShortLimit) {
  // A server of its own: the page's launch in SetUp must not meet this limit.
  ServerLimits hasty;
  hasty.unauthenticated_idle = std::chrono::hours(1);
  hasty.silent_idle = std::chrono::milliseconds(1);
  Server server(app, kTable, hasty);
  ASSERT_TRUE(server.start(dir / "hasty-port"));
  asio::io_context io;
  tcp::socket silent(io);
  silent.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // The bound only keeps a broken build from hanging the run.
  timeval bound{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  char piece[16];
  ssize_t n = ::recv(silent.native_handle(), piece, sizeof piece, 0);
  EXPECT_EQ(n, 0) << "not closed by the server: " << std::strerror(errno);
}

class ServerStrangerTest : public ServerTest {
 protected:
  ServerStrangerTest() { limits.unauthenticated_idle = std::chrono::seconds(1); }
};

TEST_F(ServerStrangerTest, StrangersThatStallAreClosedButThePageIsNot) {
  asio::io_context io;
  // The page's own keep-alive connection, served once.
  beast::tcp_stream page(io);
  page.connect(endpoint());
  auto ask = [&](beast::tcp_stream& s) {
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, host);
    req.set(http::field::cookie, cookie);
    http::write(s, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(s, buffer, res);
    return res.result_int();
  };
  EXPECT_EQ(ask(page), 200u);

  // A stranger that connects and says nothing, one that sends half a
  // request, and one that sends one without the cookie and then idles: the
  // server closes each (the reads end when it does).
  auto read_until_closed = [](tcp::socket& s) {
    std::string got;
    char buf[1024];
    beast::error_code ec;
    for (;;) {
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) return std::make_pair(got, ec);
      got.append(buf, n);
    }
  };
  tcp::socket silent(io), half(io), refused(io);
  for (auto* s : {&silent, &half, &refused}) s->connect(endpoint());
  asio::write(half, asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\nX-Slow: ", host)));
  asio::write(refused, asio::buffer(fmt::format("GET / HTTP/1.1\r\nHost: {}\r\n\r\n", host)));
  EXPECT_EQ(read_until_closed(silent).first, "");
  EXPECT_EQ(read_until_closed(half).first, "");
  auto [answer, ec] = read_until_closed(refused);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer.substr(0, 40);
  EXPECT_EQ(ec, asio::error::eof);

  // The page has now been idle for longer than a stranger may be, and is still served.
  EXPECT_EQ(ask(page), 200u);
}

class ServerQueueTest : public ServerTest {
 protected:
  ServerQueueTest() { limits.max_queued_bytes = 1u << 20; }
};

// The most the kernel may hold of a socket's unsent bytes.
size_t max_send_buffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0, def = 0, max = 4u << 20;
  in >> low >> def >> max;
  return max;
}

TEST_F(ServerQueueTest, APageThatStopsReadingHasItsCallsWaitInsteadOfItsAnswersPilingUp) {
  constexpr size_t kAnswer = 1u << 20;
  std::atomic<int> handled{0};
  app.set_command_handler([&handled](CommandCall&& call) {
    if (call.name() != "big") return false;
    ++handled;
    call.responder().respond(Answer::bytes(Bytes(kAnswer, 7)));
    return true;
  });
  asio::io_context io;
  auto ws = open_ipc(io, app.invoke_key(), origin(), 64 * 1024);
  constexpr int kCalls = 64;
  for (int id = 1; id <= kCalls; ++id) {
    ws->text(true);
    ws->write(asio::buffer(Json{{"id", id}, {"cmd", "big"}}.dump()));
  }
  // What has been made but not yet taken is bounded by the queue limit, the
  // kernel's buffers on both sides and an answer or two on the way.
  int bound = static_cast<int>((limits.max_queued_bytes + max_send_buffer() + 2 * 64 * 1024) / kAnswer) + 4;
  int most = 0;
  for (int taken = 0; taken < kCalls; ++taken) {
    most = std::max(most, handled.load() - taken);
    beast::flat_buffer b;
    ws->read(b);
    ASSERT_TRUE(ws->got_binary());
    std::string frame = beast::buffers_to_string(b.data());
    ASSERT_EQ(frame.size(), 8 + kAnswer);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), taken + 1);
  }
  EXPECT_LE(most, bound);
  EXPECT_EQ(handled.load(), kCalls);
}

}  // namespace
}  // namespace orvy::host
