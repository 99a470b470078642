// The HTTP client for outside services (libcurl, with the system's trust store).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvy::host {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};  // for the whole exchange
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the answer's head arrived but its body could not be read in time.
  bool body_complete = true;
  // The final answer's header fields in arrival order, names as sent, values
  // without surrounding blanks (bytes as they came).
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the last field named `name` (ASCII case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One exchange, no retries and no redirects followed. Fails, with the
  // transport's text, only when no answer arrived at all (unreachable,
  // connection error, time-out before the answer's head).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;

  // libcurl.
  static std::unique_ptr<HttpClient> make_default();
  // libcurl that speaks https only (any other scheme fails as unreachable).
  static std::unique_ptr<HttpClient> make_https_only();
};

}  // namespace orvy::host
