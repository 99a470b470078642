// A whole round trip through the command table with the real Secret Service:
// connect YouTube through a fake browser and connection service, see it in
// the connection list, post a generated clip in several pieces to a fake
// YouTube, and disconnect again.
#include <gtest/gtest.h>

#include <mutex>

#include "core/paths.h"
#include "core/process.h"
#include "social/sign_ins.h"
#include "social/social_fakes.h"
#include "testing/harness.h"

namespace orvy::social {
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::Request;

// Reads the item with a separate program instead of host::Keychain, so the test sees what really
// reached the Secret Service. A run that fails and an item that isn't there both give nullopt.
std::optional<std::string> secret_tool_lookup(const std::string& account) {
  auto r = run_captured({.argv = {"secret-tool", "lookup", "service", "app.orvy.desktop", "account", account}},
                        std::chrono::seconds(20));
  if (!r || !r->status.success()) return std::nullopt;
  return r->out;
}

// The connection service and YouTube in one loopback server.
struct FakeServices {
  FakeServices() {
    server.set_handler([this](const Request& r) { return handle(r); });
  }
  Reply handle(const Request& r) {
    // The test's browser hook writes `release` under this mutex too. It is held for the whole
    // answer, so pieces are appended one at a time.
    std::lock_guard lock(mutex);
    if (r.target == "/app/0.3.8/connect/youtube/finish") {
      auto body = r.json();
      // 202 tells the app that the sign-in isn't finished. No tokens are given out until the hook
      // has set `release` and the request names the same one.
      if (release.empty() || body["release"] != release) return Reply{202, {}, "", false};
      return Reply::json(200, {{"accessToken", "round-trip-access"},
                               {"expiresAt", expires_at},
                               {"refreshToken", "round-trip-refresh"},
                               {"memberId", "UCroundtrip"},
                               {"name", "Round Trip Channel"}});
    }
    if (r.method == "POST" && r.target.starts_with("/upload/youtube/v3/videos")) {
      if (r.header("authorization") != "Bearer round-trip-access") return Reply{401, {}, "", false};
      // This POST only opens an upload session; the pieces follow as PUT requests to the address
      // in Location.
      return Reply{200, {{"Location", server.origin() + "/upload/session?upload_id=rt"}}, "", false};
    }
    if (r.method == "PUT" && r.target == "/upload/session?upload_id=rt") {
      uint64_t first = 0, last = 0, size = 0;
      std::sscanf(r.header("content-range").value_or("").c_str(), "bytes %lu-%lu/%lu", &first, &last, &size);
      // A piece must start exactly where the received bytes end, so a gap, a repeat or a wrong
      // order gets 400.
      if (first != received.size()) return Reply{400, {}, "", false};
      received += r.body;
      ++pieces;
      // 308 asks for the next piece. Range names the last byte held, counted from zero, hence the
      // minus one: after 8,388,608 bytes it says bytes=0-8388607.
      if (received.size() < size) return Reply{308, {{"Range", fmt::format("bytes=0-{}", received.size() - 1)}}, "", false};
      return Reply::json(200, {{"id", "rtVideo1"}, {"status", {{"privacyStatus", "public"}}}});
    }
    return Reply{404, {}, "", false};
  }

  test::FakeServer server;
  std::mutex mutex;
  std::string release;
  int64_t expires_at = 0;
  std::string received;
  int pieces = 0;
};

TEST(PostingRoundTrip, ConnectListPostAndDisconnectWithTheRealKeychain) {
  // This must stay ahead of every keychain call: the test removes and writes the real
  // youtube-sign-in item, which would drop a user's own connection outside a private keyring.
  ASSERT_TRUE(env_var("ORVY_PRIVATE_KEYRING"))
      << "this test writes real keychain items: run it inside scripts/with-session.sh";
  // The removal after this check clears what an earlier run may have left. Its result is ignored
  // because there may be nothing to remove.
  ASSERT_TRUE(host::Keychain::make_default()->available()) << "no Secret Service answers on the D-Bus session";
  (void)host::Keychain::make_default()->remove("youtube-sign-in");

  testing::TempDir dir;
  testing::ScopedEnv work("ORVY_WORK_DIR", (dir.path() / "work").string());
  testing::ScopedEnv out("ORVY_OUTPUT_DIR", (dir.path() / "out").string());
  fs::create_directories(dir.path() / "work");
  fs::create_directories(dir.path() / "out" / "Lake day");
  const fs::path clip = dir.path() / "out" / "Lake day" / "clip 1.mp4";
  // One second of full-frame noise, kept losslessly: about 15 MB, so two pieces or more.
  auto made = run_captured({.argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=gray:s=640x360:r=30,noise=alls=100:allf=t", "-f", "lavfi", "-i",
                                     "sine=frequency=440", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                                     "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()}},
                           std::chrono::minutes(2));
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  // The later check for two or more pieces rests on the clip being larger than 8 MiB.
  ASSERT_GT(fs::file_size(clip), 8u * 1024 * 1024);

  FakeServices services;
  auto clock = std::make_shared<test::TestClock>();
  services.expires_at = clock->now_epoch_ms() + 3'600'000;
  auto browser = std::make_shared<test::FakeBrowser>();
  const std::string release(64, 'e');
  std::string browser_saw;
  browser->set_hook([&](const std::string& page) {
    // The user signs in at the platform; the service's done page sends the browser back to Orvy.
    {
      // The block ends before the exchange below because handle() takes the same mutex; a request
      // to the service during the exchange would otherwise wait on this lock.
      std::lock_guard lock(services.mutex);
      services.release = release;
    }
    // The page's address carries the port Orvy listens on and the state of this attempt. Sending
    // the state back with the release plays the browser's return to Orvy.
    browser_saw = test::raw_exchange(
        static_cast<uint16_t>(std::stoi(test::query_value(page, "port"))),
        fmt::format("GET /orvy-connect?state={}&release={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    test::query_value(page, "state"), release));
    return Result<void>{};
  });
  testing::TestApp t;
  // The keychain is null where other tests pass a MemoryKeychain; the sign-in then lands in the
  // real one, as the lookup below confirms.
  test::install(t.app(), test::endpoints_at(services.server.origin()), clock, nullptr, browser);

  auto connected = t.call("connect_platform", {{"platform", "youtube"}});
  ASSERT_TRUE(connected.ok()) << connected.error_text();
  // Comparing the whole dump also pins that no token is part of the answer.
  EXPECT_EQ(connected.value->dump(),
            fmt::format(R"({{"platform":"youtube","name":"Round Trip Channel","expiresAt":{},"renews":true}})",
                        services.expires_at));
  EXPECT_TRUE(browser_saw.starts_with("HTTP/1.1 302 Found\r\n")) << browser_saw;
  auto stored = secret_tool_lookup("youtube-sign-in");
  ASSERT_TRUE(stored);
  // The stored item, unlike the answer, holds both tokens, and its key names and order are pinned
  // as well.
  EXPECT_EQ(*stored, fmt::format(R"({{"accessToken":"round-trip-access","expiresAt":{},)"
                                 R"("refreshToken":"round-trip-refresh","memberId":"UCroundtrip",)"
                                 R"("name":"Round Trip Channel"}})",
                                 services.expires_at));

  auto listed = t.call("social_connections");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value->size(), 1u);
  EXPECT_EQ((*listed.value)[0]["platform"], "youtube");

  auto posted = t.call("post_to_youtube", {{"path", clip.string()},
                                            {"title", "Lake day"},
                                            {"description", nullptr},
                                            {"fallbackTitle", "clip 1"},
                                            {"private", false}});
  ASSERT_TRUE(posted.ok()) << posted.error_text();
  EXPECT_EQ(posted.value->dump(),
            fmt::format(R"({{"url":"{}/shorts/rtVideo1","note":null}})", services.server.origin()));
  EXPECT_GE(services.pieces, 2);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of video.
  EXPECT_TRUE(services.received == testing::read_file(clip));
  std::vector<std::string> stages;
  for (const auto& [name, payload] : t.events())
    if (name == "orvy://posting") stages.push_back(payload["stage"]);
  // Only the first stage, the last and a minimum of three are pinned, not the exact number of
  // events.
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), "uploading");
  EXPECT_EQ(stages.back(), "done");

  auto left = t.call("disconnect_platform", {{"platform", "youtube"}});
  ASSERT_TRUE(left.ok()) << left.error_text();
  EXPECT_EQ(left.value->dump(), "[]");
  // A failed run of secret-tool would look the same as a removed item; the successful lookup above
  // shows that the tool works in this session.
  EXPECT_FALSE(secret_tool_lookup("youtube-sign-in"));
}

}  // namespace
}  // namespace orvy::social
