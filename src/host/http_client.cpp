#include "host/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace orvy::host {

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = (n[i] >= 'A' && n[i] <= 'Z' ? n[i] - 'A' + 'a' : n[i]) == name[i];
    if (same) return true;
  }
  return false;
}

// A PUT's body, handed to libcurl piece by piece.
struct Upload {
  std::string_view rest;
};

size_t read_upload(char* into, size_t size, size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  size_t n = std::min(size * count, upload.rest.size());
  std::memcpy(into, upload.rest.data(), n);
  upload.rest.remove_prefix(n);
  return n;
}

// One header line of the answer. A status line starts a new answer (an
// interim 1xx answer's fields are dropped), so only the final fields remain.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return size * count;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && is_blank_byte(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank_byte(value.back())) value.remove_suffix(1);
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const char* protocols) : protocols_(protocols) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    CURL* curl = curl_easy_init();
    if (!curl) return fail("the HTTP client could not be started");
    struct curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, fmt::format("{}: {}", name, value).c_str());
    headers = curl_slist_append(headers, "Expect:");  // send the body at once; no 100-continue round
    // libcurl calls every body it sends a form unless told otherwise; a
    // request that names no type is sent with none.
    if (request.method != "GET" && request.method != "HEAD" && !has_header(request, "content-type"))
      headers = curl_slist_append(headers, "Content-Type:");
    Upload upload{request.body};
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols_);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    // Each method goes out as itself: GET and HEAD with no body, POST with its
    // body, PUT as an upload of its body, and any other (DELETE) as itself,
    // with a body only when the request has one.
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "PUT") {
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      if (response.status > 0) {  // the head came; the body did not
        response.body_complete = false;
        return response;
      }
      return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
    return response;
  }

 private:
  const char* protocols_;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (it->first.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = lower(it->first[i]) == lower(name[i]);
    if (same) return it->second;
  }
  return std::nullopt;
}

std::unique_ptr<HttpClient> HttpClient::make_default() { return std::make_unique<CurlClient>("http,https"); }

std::unique_ptr<HttpClient> HttpClient::make_https_only() { return std::make_unique<CurlClient>("https"); }

}  // namespace orvy::host
