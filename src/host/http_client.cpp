#include "host/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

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

// libcurl, loaded on the first request: with its TLS, Kerberos, LDAP and SSH
// libraries it would otherwise make up a third of the program's memory at
// idle, and most sessions never reach an outside service.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded library, initialised once; or the loader's reason it is missing.
const Result<Curl>& curl_library() {
  static const Result<Curl> loaded = []() -> Result<Curl> {
    // Kept for the life of the process: its handles and threads outlive any one request.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(fmt::format("the HTTP library could not be loaded ({})", ::dlerror()));
    Curl c{};
    bool all = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      all = all && fn != nullptr;
    };
    bind(c.global_init, "curl_global_init");
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_perform, "curl_easy_perform");
    bind(c.easy_getinfo, "curl_easy_getinfo");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_strerror, "curl_easy_strerror");
    bind(c.slist_append, "curl_slist_append");
    bind(c.slist_free_all, "curl_slist_free_all");
    if (!all) return fail("the HTTP library could not be loaded (a function is missing)");
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
      return fail(fmt::format("the HTTP library could not start ({})", c.easy_strerror(rc)));
    return c;
  }();
  return loaded;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const char* protocols) : protocols_(protocols) {}

  Result<HttpResponse> send(const HttpRequest& request) override {
    const Result<Curl>& library = curl_library();
    if (!library) return fail(library.error());
    const Curl& lib = *library;
    CURL* curl = lib.easy_init();
    if (!curl) return fail("the HTTP client could not be started");
    struct curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = lib.slist_append(headers, fmt::format("{}: {}", name, value).c_str());
    headers = lib.slist_append(headers, "Expect:");  // send the body at once; no 100-continue round
    // libcurl calls every body it sends a form unless told otherwise; a
    // request that names no type is sent with none.
    if (request.method != "GET" && request.method != "HEAD" && !has_header(request, "content-type"))
      headers = lib.slist_append(headers, "Content-Type:");
    Upload upload{request.body};
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {0};
    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols_);
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    // Each method goes out as itself: GET and HEAD with no body, POST with its
    // body, PUT as an upload of its body, and any other (DELETE) as itself,
    // with a body only when the request has one.
    if (request.method == "GET") {
      lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
      lib.easy_setopt(curl, CURLOPT_POST, 1L);
      lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "PUT") {
      lib.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      lib.easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
      lib.easy_setopt(curl, CURLOPT_READDATA, &upload);
      lib.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      }
    }
    CURLcode rc = lib.easy_perform(curl);
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    lib.easy_cleanup(curl);
    lib.slist_free_all(headers);
    if (rc != CURLE_OK) {
      if (response.status > 0) {  // the head came; the body did not
        response.body_complete = false;
        return response;
      }
      return fail(error[0] ? std::string(error) : std::string(lib.easy_strerror(rc)));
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
