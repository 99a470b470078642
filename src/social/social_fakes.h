// Test support for the social module: the shared loopback server standing in
// for the connection service and the platforms, a clock whose sleeps take no time,
// a browser that follows the connect page back to the app's listener, and a
// world that wires them together. Header-only: tests include it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.h"
#include "host/app.h"
#include "host/http_client.h"
#include "host/keychain.h"
#include "host/opener.h"
#include "social/sign_ins.h"
#include "social/world.h"
#include "testing/harness.h"
#include "testing/loopback_http.h"
#include "testing/test_video.h"

namespace orvy::social::test {

// The loopback server that stands in for the connection service and the
// platforms, shared with the other tests.
using Fields = ::orvy::testing::HttpFields;
using Request = ::orvy::testing::HttpRequest;
using Reply = ::orvy::testing::HttpReply;
using FakeServer = ::orvy::testing::LoopbackHttp;
using ::orvy::testing::closed_origin;
using ::orvy::testing::field;

// A result's error text, or "" when it succeeded.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : result.error();
}

// Sends `text` to 127.0.0.1:port as it stands and reads the answer until the
// peer closes. With `half_close`, the writing side is shut after sending.
inline std::string raw_exchange(uint16_t port, const std::string& text, bool half_close = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  for (size_t off = 0; off < text.size();) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// Virtual time: a sleep moves both clocks on at once and calls the hook.
class TestClock final : public Clock {
 public:
  explicit TestClock(int64_t wall_ms = 1'800'000'000'000) : wall_(wall_ms) {}
  int64_t now_epoch_ms() override { return wall_; }
  std::chrono::milliseconds monotonic() override { return std::chrono::milliseconds(steady_.load()); }
  void sleep(std::chrono::milliseconds duration) override {
    advance(duration);
    sleeps_.fetch_add(1);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_sleep_;
    }
    if (hook) hook();
  }
  void advance(std::chrono::milliseconds d) {
    wall_ += d.count();
    steady_ += d.count();
  }
  void set_wall(int64_t ms) { wall_ = ms; }
  // Seconds of virtual time since the clock was made.
  double elapsed_s() const { return static_cast<double>(steady_.load()) / 1000.0; }
  int sleeps() const { return sleeps_.load(); }
  void on_sleep(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  std::atomic<int64_t> wall_;
  std::atomic<int64_t> steady_{0};
  std::atomic<int> sleeps_{0};
  std::mutex mutex_;
  std::function<void()> on_sleep_;
};

// The user's browser: records every address it is asked to open and hands
// it to the test's hook (which may, for instance, come back to the app).
class FakeBrowser final : public host::Opener {
 public:
  using Hook = std::function<Result<void>(const std::string& url)>;
  Result<void> open(const std::string& target) override {
    Hook hook;
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(target);
      hook = hook_;
    }
    return hook ? hook(target) : Result<void>{};
  }
  Result<void> show_in_folder(const std::filesystem::path&) override { return fail("not a browser's job"); }
  void set_hook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  Hook hook_;
};

// The query value of `key` in an address ("" when absent).
inline std::string query_value(const std::string& url, const std::string& key) {
  size_t q = url.find('?');
  if (q == std::string::npos) return "";
  std::string query = url.substr(q + 1);
  for (size_t at = 0; at <= query.size();) {
    size_t amp = query.find('&', at);
    std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    if (piece.starts_with(key + "=")) return piece.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return "";
}

// Every address of the product and the platforms pointing at `origin`, and
// plain http allowed (the fakes speak no TLS).
inline Endpoints endpoints_at(const std::string& origin) {
  Endpoints e;
  e.service = e.site = e.youtube_upload = e.youtube_site = e.linkedin_api = e.linkedin_site = origin;
  e.graph_api = e.facebook_upload = e.facebook_site = e.instagram_upload = e.instagram_site = origin;
  e.tiktok_api = e.tiktok_site = e.x_site = origin;
  e.youtube_upload_origins = {origin};
  e.linkedin_upload_origins = {origin};
  e.https_only = false;
  return e;
}

// A world of fakes for the module's own operations, events collected.
struct FakeWorld {
  explicit FakeWorld(const std::string& origin) {
    world.endpoints = endpoints_at(origin);
    world.keychain = &keychain;
    world.opener = &browser;
    world.clock = &clock;
    world.new_http_client = [] { return host::HttpClient::make_default(); };
    world.emit = [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(name, payload);
    };
    world.own_folders = [this] { return folders; };
    world.scope_allows = [this](const std::filesystem::path& p) { return scope.is_allowed(p); };
  }
  std::vector<std::pair<std::string, Json>> posted_events() {
    std::lock_guard lock(mutex);
    return events;
  }

  host::MemoryKeychain keychain;
  FakeBrowser browser;
  TestClock clock;
  host::AssetScope scope;
  std::vector<std::filesystem::path> folders;
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  World world;
};

// A short generated video (a test pattern with a tone), made by ffmpeg at
// `path`; fails the test when it cannot be made.
inline void make_clip(const std::filesystem::path& path, double seconds = 1.0) {
  auto made = ::orvy::testing::make_test_video(path, {.pictures = "testsrc2=s=320x240:r=25",
                                                      .sound = "sine=frequency=660",
                                                      .options = {"-t", fmt::format("{}", seconds)}});
  ASSERT_TRUE(made) << made.error();
}

// Points an application's social world at fakes: the given addresses and
// clock, and (when given) keychain and browser.
inline void install(host::App& app, const Endpoints& endpoints, std::shared_ptr<Clock> clock,
                    std::shared_ptr<host::Keychain> keychain = nullptr, std::shared_ptr<host::Opener> opener = nullptr) {
  app.set_service<Endpoints>(std::make_shared<Endpoints>(endpoints));
  app.set_service<Clock>(std::move(clock));
  if (keychain) app.set_service<host::Keychain>(std::move(keychain));
  if (opener) app.set_service<host::Opener>(std::move(opener));
}

using Script = std::function<std::optional<Reply>(const Request&)>;

// A script that answers every request whose target starts with `prefix`.
inline Script at(std::string prefix, Reply reply) {
  return [prefix = std::move(prefix), reply = std::move(reply)](const Request& r) -> std::optional<Reply> {
    if (r.target.starts_with(prefix)) return reply;
    return std::nullopt;
  };
}

// `size` bytes that repeat every `period` bytes, so a piece sent out of place
// or twice shows in what the fake kept.
inline std::string pattern(uint64_t size, uint64_t step = 1, uint64_t period = 251) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * step) % period);
  return s;
}

// What a platform's fake stands on: a loopback server, a world pointed at it
// that may read the files in its own output folder, the platform's sign-in
// good for another hour, and a test's script answered before the platform's
// own answers.
struct PlatformFake {
  PlatformFake(const std::string& platform, SignIn sign_in) : f(server.origin()) {
    std::filesystem::create_directories(out());
    f.folders = {out()};
    sign_in.expires_at = f.clock.now_epoch_ms() + 3'600'000;
    EXPECT_TRUE(write_sign_in(f.world, platform, sign_in));
  }

  // Serves `own` under the lock, after the script when it answers.
  void serve(std::function<Reply(const Request&)> own) {
    server.set_handler([this, own = std::move(own)](const Request& r) {
      std::lock_guard lock(mutex);
      if (auto scripted = script ? script(r) : std::nullopt) return *scripted;
      return own(r);
    });
  }

  std::filesystem::path out() const { return dir.path() / "out"; }
  // A file in the output folder holding `content`.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    testing::write_file(out() / name, content);
    return out() / name;
  }
  // The requests whose target starts with `prefix`, in order.
  std::vector<Request> seen(const std::string& prefix) const {
    std::vector<Request> found;
    for (auto& r : server.requests())
      if (r.target.starts_with(prefix)) found.push_back(r);
    return found;
  }

  FakeServer server;
  testing::TempDir dir;
  FakeWorld f;
  std::mutex mutex;
  Script script;
};

// An application whose social world points at `endpoints`, with Orvy's
// folders in a temporary folder and a generated clip in a project folder of
// the output folder, for posting through the command table.
struct PostingApp {
  PostingApp(const Endpoints& endpoints, const std::string& clip_name)
      : work("ORVY_WORK_DIR", (dir.path() / "work").string()),
        output("ORVY_OUTPUT_DIR", (dir.path() / "out").string()),
        clip(dir.path() / "out" / "Lake day" / clip_name) {
    std::filesystem::create_directories(dir.path() / "work");
    make_clip(clip);
    install(t.app(), endpoints, std::make_shared<TestClock>(), std::make_shared<host::MemoryKeychain>());
    world = world_of(t.app());
  }

  // The stages of the posting progress events, in order.
  std::vector<std::string> stages() const {
    std::vector<std::string> found;
    for (const auto& [name, payload] : t.events())
      if (name == "orvy://posting") found.push_back(payload["stage"]);
    return found;
  }

  testing::TempDir dir;
  testing::ScopedEnv work, output;
  std::filesystem::path clip;
  testing::TestApp t;
  World world;
};

}  // namespace orvy::social::test
