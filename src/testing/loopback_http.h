// Test support shared by the application's and the worker's tests: a small
// HTTP/1.1 server on 127.0.0.1 that stands in for a far peer (a platform, the
// product's service, a download). It serves one connection at a time, reads
// each request whole (head and Content-Length body), writes it down, and
// answers what the test's handler says, then closes the connection.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvy::testing {

using HttpFields = std::vector<std::pair<std::string, std::string>>;

// The last value of header `name` (compared without case), if any.
std::optional<std::string> field(const HttpFields& fields, std::string_view name);

struct HttpRequest {
  std::string method, target;
  HttpFields headers;
  std::string head;  // the request line and headers as received
  std::string body;
  std::optional<std::string> header(std::string_view name) const { return field(headers, name); }
  // The body as JSON (discarded when it is not JSON).
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// An answer: a status with headers and a body (Content-Length and
// "Connection: close" are added), or one of the special answers below.
struct HttpReply {
  int status = 200;
  HttpFields headers;
  std::string body;
  bool drop = false;                // close the connection without answering
  bool hold = false;                // keep the connection open, unanswered, until the server goes
  std::optional<std::string> text;  // the whole answer, sent as it stands

  HttpReply() = default;
  HttpReply(int status, HttpFields headers = {}, std::string body = {}, bool drop = false)
      : status(status), headers(std::move(headers)), body(std::move(body)), drop(drop) {}

  static HttpReply json(int status, const nlohmann::json& body) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
  }
  static HttpReply typed(int status, std::string body, const std::string& type) {
    return {status, {{"Content-Type", type}}, std::move(body)};
  }
  static HttpReply dropped() { return {0, {}, "", true}; }
  static HttpReply held() {
    HttpReply r;
    r.hold = true;
    return r;
  }
  static HttpReply as_is(std::string text) {
    HttpReply r;
    r.text = std::move(text);
    return r;
  }
};

class LoopbackHttp {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  // A handler that answers the whole response text from the method and target.
  using TextHandler = std::function<std::string(const std::string& method, const std::string& target)>;

  // Starts listening on a free port of 127.0.0.1. Without a handler every
  // request is answered 404.
  explicit LoopbackHttp(Handler handler = nullptr);
  explicit LoopbackHttp(TextHandler handler);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string origin() const;
  // The origin followed by `target`.
  std::string url(const std::string& target) const { return origin() + target; }

  void set_handler(Handler handler);
  // Every request received so far, in order.
  std::vector<HttpRequest> requests() const;

 private:
  void serve();
  void handle(int connection);

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<int> held_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An address on 127.0.0.1 where nothing listens (a connection is refused).
std::string closed_origin();

}  // namespace orvy::testing
