// The application's worker commands against the real worker
// (<build>/pipeline/orvy) and real ffmpeg on small generated videos.
#include "core/hash.h"
#include "core/process.h"
#include "run/discovery.h"
#include "run/run_test_support.h"
#include "testing/loopback_http.h"
#include "testing/test_video.h"

namespace orvy::run {
namespace {

using namespace test;

// The assertion inside only leaves this helper: the calling test is marked failed but carries on.
void make_video(const fs::path& path, const std::string& size, int seconds) {
  auto made =
      testing::make_test_video(path, {.pictures = fmt::format("testsrc2=size={}:rate=25:duration={}", size, seconds),
                                      .sound = fmt::format("sine=frequency=440:duration={}", seconds),
                                      .preset = ""});
  ASSERT_TRUE(made) << made.error();
}

// Serves one file (HEAD answers its headers only).
std::string serve_file(const std::string& body, const std::string& method) {
  std::string response = fmt::format(
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: video/mp4\r\nContent-Length: {}\r\n\r\n", body.size());
  // A HEAD answer still gives the full body size in Content-Length, so a client can learn the size
  // before it downloads.
  if (method != "HEAD") response += body;
  return response;
}

class RealWorker : public RealWorkerFixture {
 protected:
};

TEST_F(RealWorker, FoundAsTheShippedWorker) {
  EXPECT_EQ(t_.call("pipeline_available").value, Json((fs::path(ORVY_BUILD_DIR) / "pipeline/orvy").string()));
}

TEST_F(RealWorker, PrepareThenMedia) {
  fs::path video = dir_ / "holiday.mp4";
  make_video(video, "320x240", 4);
  // The same hash is the key for the media command and the name of the folder under media, checked
  // below.
  std::string hash = *fingerprint_file(video);

  // Asked before anything is prepared, so that ready being true later is shown to come from
  // prepare_media.
  auto before = t_.call("media", {{"fileHash", hash}});
  EXPECT_EQ((*before.value)["ready"], false);

  auto r = t_.call("prepare_media", {{"paths", {video.string()}}, {"force", false}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");

  // A set, because a stage may be reported many times; neither the order nor extra stages matter
  // here.
  std::set<std::string> stages;
  for (const auto& e : progress_events()) stages.insert(e["stage"].get<std::string>());
  for (const char* stage : {"probe", "proxy", "strip", "peaks"}) EXPECT_TRUE(stages.count(stage)) << stage;

  Json m = *t_.call("media", {{"fileHash", hash}}).value;
  fs::path folder = work() / "media" / hash;
  EXPECT_EQ(m["ready"], true);
  // Encoded sound and picture need not end exactly at 4 seconds, so 3.8 to 4.2 is accepted.
  EXPECT_NEAR(m["duration_s"].get<double>(), 4.0, 0.2);
  EXPECT_EQ(m["proxy_path"], (folder / "proxy.mp4").string());
  ASSERT_TRUE(m["strip_path"].is_string());
  EXPECT_TRUE(std::filesystem::is_regular_file(m["strip_path"].get<std::string>()));
  EXPECT_GT(m["strip"]["count"].get<int>(), 0);
  EXPECT_FALSE(m["peaks"].empty());
  EXPECT_GT(m["peaks_hz"].get<double>(), 0);
  // The proxy is whole: no growing file is left to stream.
  auto grown = t_.call("growing_preview", {{"fileHash", hash}, {"offset", 0}, {"max", 1024}});
  EXPECT_EQ(grown.bytes, host::Bytes(8, 0));
}

TEST_F(RealWorker, PrepareFailureCarriesTheWorkersWords) {
  fs::path broken = dir_ / "broken.mp4";
  testing::write_file(broken, "this is not a video");
  auto r = t_.call("prepare_media", {{"paths", {broken.string()}}, {"force", false}});
  // The call itself succeeds even though the run fails: the failure is told in the value, through
  // ok, code and detail.
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["ok"], false);
  // A number here sets this apart from a cancelled run, whose code is null.
  EXPECT_TRUE((*r.value)["code"].is_number());
  ASSERT_TRUE((*r.value)["detail"].is_string());
  EXPECT_FALSE((*r.value)["detail"].get<std::string>().starts_with("Orvy stopped partway"));
}

TEST_F(RealWorker, GuessKind) {
  fs::path video = dir_ / "talk.mp4";
  make_video(video, "160x120", 3);
  auto r = t_.call("guess_kind", {{"paths", {video.string()}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_TRUE(r.value->is_object()) << r.value->dump();
  // Any text passes, since only the shape of the answer is checked, not which kind was guessed.
  EXPECT_TRUE((*r.value)["guess"].is_string());
}

TEST_F(RealWorker, FetchLinkFromALoopbackServer) {
  fs::path video = dir_ / "source.mp4";
  make_video(video, "160x120", 2);
  const std::string body = testing::read_file(video);
  // The handler holds body by reference, so body must be declared before the server and outlive
  // it. The request path is ignored: every address gets the same video.
  testing::LoopbackHttp server([&](const std::string& method, const std::string&) { return serve_file(body, method); });
  // Keeps a proxy set on the machine from catching the loopback request. Both spellings are set
  // because programs differ in which one they read.
  testing::ScopedEnv no_proxy("no_proxy", "*"), no_proxy_upper("NO_PROXY", "*");
  // The blanks around the address are part of the test: the fetch must succeed in spite of them.
  auto r = t_.call("fetch_link", {{"url", "  " + server.url("/clip.mp4") + " "}, {"update", false}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  std::vector<fs::path> fetched;
  std::error_code ec;
  // With ec, a missing output folder gives an empty walk instead of an exception, and the count
  // below then fails the test.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "out", ec))
    if (e.is_regular_file()) fetched.push_back(e.path());
  // Must stop the test on failure, since the next line reads the first entry.
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(testing::read_file(fetched[0]), testing::read_file(video));
  bool done = false;
  // Looks for the stage anywhere among the events, not only at the end.
  for (const auto& e : progress_events()) done = done || e["stage"] == "done";
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace orvy::run
