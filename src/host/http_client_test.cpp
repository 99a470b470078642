// The HTTP client against a loopback server that records each request's
// method, header fields and body as they arrive.
#include "host/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace orvy::host {
namespace {

using namespace std::string_literals;

struct Seen {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// One connection at a time; each request is read whole (by its
// Content-Length), recorded and answered 200 "ok".
class Recorder {
 public:
  Recorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Recorder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/path", port_); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Seen s;
    const std::string head = data.substr(0, head_end);
    s.method = head.substr(0, head.find(' '));
    for (size_t at = head.find("\r\n"); at != std::string::npos;) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        s.headers.emplace_back(name, value);
      }
      at = next;
    }
    size_t length = 0;
    if (auto cl = s.header("content-length")) length = std::stoull(*cl);
    s.body = data.substr(head_end + 4);
    while (s.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      s.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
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
