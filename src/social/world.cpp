/*
 * Gathers what posting code needs from outside into one World value, and decides which web
 * addresses are spelled plainly enough to use. world_of copies the endpoints, points at services
 * held by the app and wraps the rest in callbacks, so clients, folders and scope answers are
 * worked out when asked for, not when the World is built. The two address checks share
 * plain_origin, which reduces an address to a lower-case origin, or to an empty string that means
 * refusal. Matching whole reduced origins keeps a longer host that merely begins like an allowed
 * one from passing.
 */
#include "social/world.h"

#include <thread>

#include "host/app.h"
#include "host/http_client.h"
#include "host/keychain.h"
#include "host/opener.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings_commands.h"
#include "social/service_urls.h"

namespace orvy::social {

namespace {

class SystemClock final : public Clock {
 public:
  // The count is never negative at the cast, so the cast's cut toward zero is also a rounding
  // down: 1999 microseconds give 1.
  int64_t now_epoch_ms() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  }
  // Reads the steady clock, so a change of the system time can't make a measured wait jump or run
  // backwards.
  std::chrono::milliseconds monotonic() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

bool host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "scheme://host[:port]" in small letters, or "" when the address is not
// spelled plainly enough to be sure where it goes.
std::string plain_origin(std::string_view url) {
  // Blanks, control bytes and everything outside ASCII are refused across the whole address, path
  // and query included, not just in the host.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return "";
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  std::string_view scheme = url.substr(0, sep);
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "";
  std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash. With none of them `end` is npos
  // and substr takes all that is left.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return "";
  std::string_view host = authority, port;
  // The split is at the first colon, so "user:pw@host" leaves "pw@host" as the port, which fails
  // the length or digit test. A bracketed IPv6 address leaves "[" or the like as the host and is
  // refused below.
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return "";
    for (char c : port)
      if (c < '0' || c > '9') return "";
  }
  if (host.empty()) return "";
  for (char c : host)
    if (!host_byte(c)) return "";  // also refuses a user part ('@') and a backslash
  std::string origin;
  for (char c : scheme) origin += lower(c);
  origin += "://";
  for (char c : host) origin += lower(c);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

}  // namespace

std::unique_ptr<Endpoints> Endpoints::make_default() {
  auto e = std::make_unique<Endpoints>();
  e->service = std::string(service_base_url());
  e->site = std::string(site_base_url());
  e->youtube_upload = "https://www.googleapis.com";
  e->youtube_site = "https://www.youtube.com";
  e->linkedin_api = "https://api.linkedin.com";
  e->linkedin_site = "https://www.linkedin.com";
  e->graph_api = "https://graph.facebook.com";
  e->facebook_upload = "https://rupload.facebook.com";
  e->facebook_site = "https://www.facebook.com";
  e->instagram_upload = "https://rupload.facebook.com";
  e->instagram_site = "https://www.instagram.com";
  e->tiktok_api = "https://open.tiktokapis.com";
  e->tiktok_site = "https://www.tiktok.com";
  e->x_site = "https://x.com";
  // An upload may be started on one host and continued on another, so these lists hold more than
  // the address the start request uses.
  e->youtube_upload_origins = {"https://www.googleapis.com", "https://youtube.googleapis.com"};
  e->linkedin_upload_origins = {"https://www.linkedin.com", "https://api.linkedin.com"};
  e->https_only = true;
  return e;
}

// Starts from make_default, so `service` and `site` keep their values. A platform address added to
// Endpoints must be set here too, or tests would reach the real host. The upload lists are
// replaced, not extended, so the real hosts are no longer accepted.
std::unique_ptr<Endpoints> Endpoints::make_platforms_at(const std::string& origin) {
  auto e = make_default();
  e->youtube_upload = e->youtube_site = e->linkedin_api = e->linkedin_site = origin;
  e->graph_api = e->facebook_upload = e->facebook_site = e->instagram_upload = e->instagram_site = origin;
  e->tiktok_api = e->tiktok_site = e->x_site = origin;
  e->youtube_upload_origins = {origin};
  e->linkedin_upload_origins = {origin};
  e->https_only = false;
  return e;
}

std::unique_ptr<Clock> Clock::make_default() { return std::make_unique<SystemClock>(); }

World world_of(host::App& app) {
  World w;
  w.endpoints = app.service<Endpoints>();
  w.keychain = &app.service<host::Keychain>();
  w.opener = &app.service<host::Opener>();
  w.clock = &app.service<Clock>();
  bool https_only = w.endpoints.https_only;
  // The flag is captured by value, so the factory stays valid when the World is copied or moved;
  // changing endpoints.https_only later does not change which client it makes.
  w.new_http_client = [https_only] {
    return https_only ? host::HttpClient::make_https_only() : host::HttpClient::make_default();
  };
  w.emit = [&app](const std::string& name, const Json& payload) { app.emit(name, payload); };
  // An output folder stored before folders were checked (the home folder, a
  // hidden folder of it, the root) would let any video there be posted: it
  // counts only when it passes the same check as one chosen now.
  w.own_folders = [] {
    std::vector<std::filesystem::path> folders{places::resolve_work_dir()};
    std::filesystem::path output = settings::resolve_output_dir();
    if (settings::is_safe_output_folder(output.native())) folders.push_back(std::move(output));
    return folders;
  };
  w.scope_allows = [&app](const std::filesystem::path& path) { return app.asset_scope().is_allowed(path); };
  return w;
}

// An address that can't be reduced is refused before the list is looked at. Without that, a list
// entry that also reduces to an empty string would match it.
bool url_on_list(std::string_view url, const std::vector<std::string>& origins, bool https_only) {
  std::string origin = plain_origin(url);
  if (origin.empty()) return false;
  if (https_only && !origin.starts_with("https://")) return false;
  for (const auto& allowed : origins)
    if (plain_origin(allowed) == origin) return true;
  return false;
}

bool url_is_plain(std::string_view url, bool https_only) {
  std::string origin = plain_origin(url);
  if (origin.empty()) return false;
  return !https_only || origin.starts_with("https://");
}

}  // namespace orvy::social
