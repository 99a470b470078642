/*
 * Sends single blocking requests through libcurl and prepares the text that goes into or comes out
 * of them. One environment override, read afresh on each call, decides three things together: the
 * host that service_url gives, the plain http addresses that is_fetchable_url accepts, and whether
 * the time limit may be changed. web_request takes its address as given, so callers pass it
 * through those helpers first.
 */
#include "services/web.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.h"

namespace orvy::worker {

namespace {

constexpr size_t kBodyCap = 8 << 20;

// The test override when it is exactly http://127.0.0.1:PORT.
std::optional<std::string> loopback_override() {
  const char* v = std::getenv("ORVY_TEST_SERVICES_URL");
  if (!v) return std::nullopt;
  std::string_view s = v;
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!s.starts_with(kPrefix)) return std::nullopt;
  std::string_view port = s.substr(kPrefix.size());
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  // The number must fill the rest of the string: "8080/" stops at the slash and is refused, as are
  // "080" for its leading zero and "70000" for its size.
  if (ec != std::errc() || end != port.data() + port.size() || port.empty() || port[0] == '0' || n == 0 || n > 65535)
    return std::nullopt;
  return std::string(s);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  // Returning fewer bytes than were handed over makes libcurl stop the transfer with an error, so
  // an answer above 8 MiB fails rather than arriving cut short.
  if (body->size() + n > kBodyCap) return 0;
  body->append(data, n);
  return n;
}

}  // namespace

std::string service_url(std::string_view builtin) {
  auto over = loopback_override();
  if (!over) return std::string(builtin);
  // Keep the path and query of the built-in address.
  size_t scheme = builtin.find("://");
  size_t path = scheme == std::string_view::npos ? std::string_view::npos : builtin.find('/', scheme + 3);
  return *over + std::string(path == std::string_view::npos ? "/" : builtin.substr(path));
}

bool is_fetchable_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  auto over = loopback_override();
  // The added slash ends the port: with the override on port 80, an address on port 8080 does not
  // match.
  return over && url.starts_with(*over + "/");
}

std::chrono::seconds service_time_limit() {
  if (loopback_override())
    if (const char* v = std::getenv("ORVY_TEST_SERVICE_TIMEOUT_S")) {
      int n = 0;
      std::string_view s = v;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      if (ec == std::errc() && end == s.data() + s.size() && n >= 1 && n <= 600) return std::chrono::seconds(n);
    }
  return std::chrono::seconds(60);
}

Result<WebAnswer> web_request(const std::string& url, const std::vector<std::string>& headers, const std::string& body) {
  // Runs once for the process, even with several threads arriving together; a failed start is
  // remembered and not tried again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return fail("the web client could not start");
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the web client could not start");
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  WebAnswer answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect is handed back as the answer, with its 3xx status.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(service_time_limit().count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvy/0.3.8");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (!body.empty()) {
    // libcurl keeps only the pointer, so `body` must outlive the transfer; the explicit size lets
    // it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The header list is not copied either, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail("no answer in time");
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return answer;
}

std::string plain_text(std::string_view text, size_t limit) {
  std::string valid = lossy_utf8(text), kept;
  for (size_t i = 0; i < valid.size();) {
    char32_t c = next_scalar(valid, i);
    // A blank rather than nothing, so that "a\nb" becomes "a b" and not "ab"; runs of blanks are
    // collapsed before the limit is counted.
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) c = ' ';
    append_utf8(kept, c);
  }
  return cut_scalars(collapse_ws(kept), limit);
}

std::string query_value(std::string_view text) {
  std::string out;
  // Works byte by byte, so "é" becomes %C3%A9; unsigned, because std::isalnum is undefined for
  // negative values.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace orvy::worker
