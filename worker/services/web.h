// Asking the outside services the worker uses (the AI service, the stock
// footage services) over https. Their addresses are built in; only a test
// may point them at a loopback fake, and only at http://127.0.0.1:PORT.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace orvy::worker {

// `builtin` (an https address), unless ORVY_TEST_SERVICES_URL is exactly
// http://127.0.0.1:PORT (PORT 1 to 65535), which then takes the place of its
// scheme and host. Never fails.
std::string service_url(std::string_view builtin);

// How long a service may take to answer: a minute, or ORVY_TEST_SERVICE_TIMEOUT_S
// seconds (1 to 600) while the loopback override is in force.
std::chrono::seconds service_time_limit();

struct WebAnswer {
  long status = 0;
  std::string body;
};

// One request: GET when `body` is empty, else POST. Headers are "Name: value".
// Only http and https; no redirects to other schemes. Fails with a short
// cause in plain words ("no answer in time", libcurl's words); never with
// the request, its headers or its body.
Result<WebAnswer> web_request(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body = {});

// True for an https address, or one on the loopback override in force.
bool is_fetchable_url(std::string_view url);

// `text` made safe to pass on: valid UTF-8, control characters dropped,
// blanks collapsed, cut to `limit` characters. Never fails.
std::string plain_text(std::string_view text, size_t limit);

// `text` escaped for a URL query value. Never fails.
std::string query_value(std::string_view text);

}  // namespace orvy::worker
