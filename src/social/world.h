// What the social module reaches outside itself: the addresses it talks to,
// the keychain, the opener, the HTTP client, a clock and sleeper, the event
// sink and the application's folders. Every operation takes them as a value,
// so tests can point it at loopback fakes and a fast clock.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::host {
class App;
class HttpClient;
class Keychain;
class Opener;
}  // namespace orvy::host

namespace orvy::social {

// Addresses: scheme and host (and port), never a trailing slash.
struct Endpoints {
  std::string service;  // the product's connection service
  std::string site;     // the product's web site (connect pages)

  std::string youtube_upload;  // YouTube's upload host
  std::string youtube_site;    // YouTube's web site (Shorts pages)
  std::string linkedin_api;    // the LinkedIn REST API
  std::string linkedin_site;   // LinkedIn's web site (feed pages)
  std::string graph_api;        // the Graph API (Facebook and Instagram)
  std::string facebook_upload;  // Facebook's resumable-upload host
  std::string facebook_site;    // Facebook's web site (Reel pages)
  std::string instagram_upload; // Instagram's upload host
  std::string instagram_site;   // Instagram's web site
  std::string tiktok_api;       // TikTok's open API
  std::string tiktok_site;      // TikTok's web site (Studio upload page)
  std::string x_site;           // X's web site (compose page)

  // Where an upload address that a platform answers may point: exact
  // origins ("https://host" or "https://host:port"). A token or a clip's
  // bytes go nowhere else.
  std::vector<std::string> youtube_upload_origins;
  std::vector<std::string> linkedin_upload_origins;

  // Every request and every accepted upload address must be https.
  bool https_only = true;

  // The product's compiled-in https addresses.
  static std::unique_ptr<Endpoints> make_default();
  // The product's own addresses as make_default gives them, with every
  // platform address (APIs, upload hosts, web sites) at `origin` and plain
  // http allowed: for automated tests that stand one loopback server in for
  // all the platforms. REQUIRES: `origin` is a loopback origin already checked.
  static std::unique_ptr<Endpoints> make_platforms_at(const std::string& origin);
};

// Wall clock, monotonic clock and sleeper.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC, rounded down; 0 before 1970. Never fails.
  virtual int64_t now_epoch_ms() = 0;
  // A monotonic reading: only differences mean anything. Never fails.
  virtual std::chrono::milliseconds monotonic() = 0;
  // Waits `duration` on the caller's thread.
  virtual void sleep(std::chrono::milliseconds duration) = 0;

  // The system's clocks and a thread sleep.
  static std::unique_ptr<Clock> make_default();
};

struct World {
  Endpoints endpoints;
  host::Keychain* keychain = nullptr;
  host::Opener* opener = nullptr;
  Clock* clock = nullptr;
  // A fresh HTTP client (https only when the endpoints ask for it).
  std::function<std::unique_ptr<host::HttpClient>()> new_http_client;
  // Sends an event to every page; failures are the sink's own business.
  std::function<void(const std::string& name, const Json& payload)> emit;
  // The application's own folders: the output folder, then the work folder.
  std::function<std::vector<std::filesystem::path>()> own_folders;
  // True when the web view's asset scope allows `path`.
  std::function<bool(const std::filesystem::path& path)> scope_allows;
};

// The world as `app` gives it: its keychain, opener and event sink, the
// product's addresses and the system clock unless something else was put
// into the app's services (tests). The app must outlive the world.
World world_of(host::App& app);

// True when `url` is an absolute address whose origin (scheme, host, port)
// is one of `origins` exactly, spelled plainly (no user part, only letters,
// digits, dots and hyphens in the host), printable ASCII throughout, and
// https when `https_only`. Never fails.
bool url_on_list(std::string_view url, const std::vector<std::string>& origins, bool https_only);

// True when `url` is an absolute address spelled plainly (as url_on_list
// asks) on any host, and https when `https_only`. Never fails.
bool url_is_plain(std::string_view url, bool https_only);

}  // namespace orvy::social
