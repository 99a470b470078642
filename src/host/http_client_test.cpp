// The HTTP client against a loopback server that records each request's
// method, header fields and body as they arrive.
#include "host/http_client.h"

#include <gtest/gtest.h>

#include <cctype>

#include "testing/loopback_http.h"

namespace orvy::host {
namespace {

using namespace std::string_literals;

// Answers every request 200 "ok"; the server keeps each one as it arrived.
class Recorder {
 public:
  std::string url() const { return server_.url("/path"); }
  std::vector<testing::HttpRequest> seen() const { return server_.requests(); }

 private:
  testing::LoopbackHttp server_{[](const testing::HttpRequest&) { return testing::HttpReply{200, {}, "ok"}; }};
};

// Each request goes out with its own method, its body as given, and the
// content type it names, or none at all: never one libcurl chose for it.
TEST(HttpClient, SendsTheMethodBodyAndTypeTheRequestMeans) {
  const std::string bytes = "\0\1video bytes\xff"s;
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> type;     // the content type that arrives
    std::optional<std::string> length;   // the content length that arrives
  } cases[] = {
      {"GET", "GET", {}, "", std::nullopt, std::nullopt},
      {"POST of a form", "POST", {{"content-type", "application/x-www-form-urlencoded"}}, "a=1&b=2",
       "application/x-www-form-urlencoded", "7"},
      {"POST of JSON", "POST", {{"Content-Type", "application/json"}}, R"({"a":1})", "application/json", "7"},
      {"POST of raw bytes", "POST", {{"offset", "0"}}, bytes, std::nullopt, std::to_string(bytes.size())},
      {"PUT of a chunk", "PUT", {{"content-type", "video/mp4"}, {"content-range", "bytes 0-14/15"}}, bytes, "video/mp4",
       std::to_string(bytes.size())},
      {"PUT without a type", "PUT", {}, bytes, std::nullopt, std::to_string(bytes.size())},
      {"empty PUT", "PUT", {{"content-type", "application/octet-stream"}}, "", "application/octet-stream", "0"},
      {"DELETE", "DELETE", {{"Authorization", "Bearer t"}}, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Recorder server;
    HttpRequest request;
    request.method = c.method;
    request.url = server.url();
    request.headers = c.headers;
    request.body = c.body;
    auto answer = HttpClient::make_default()->send(request);
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ(answer->status, 200) << c.what;
    EXPECT_EQ(answer->body, "ok") << c.what;
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].method, c.method) << c.what;
    EXPECT_EQ(seen[0].header("content-type"), c.type) << c.what;
    EXPECT_EQ(seen[0].header("content-length"), c.length) << c.what;
    EXPECT_EQ(seen[0].header("transfer-encoding"), std::nullopt) << c.what;
    EXPECT_TRUE(seen[0].body == c.body) << c.what;
    for (const auto& [name, value] : c.headers) {
      std::string lower = name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(seen[0].header(lower), value) << c.what << " " << name;
    }
  }
}

}  // namespace
}  // namespace orvy::host
