// Social clips end to end with the real worker (<build>/pipeline/orvy) on a
// generated three-minute video with speech: found, read back, previewed and
// saved.
#include <gtest/gtest.h>

#include <signal.h>

#include "core/file_lock.h"
#include "core/hash.h"
#include "core/process.h"
#include "library/clip_list_lock.h"
#include "run/run_test_support.h"
#include "testing/lock_waiters.h"
#include "testing/test_video.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;

// Speech (espeak-ng, said again and again with short breaks) under a moving picture.
fs::path talking_video(const fs::path& dir, int seconds) {
  const fs::path video = dir / "Talk.mp4";
  auto made = testing::make_talking_video(video, seconds, "640x360");
  EXPECT_TRUE(made) << made.error();
  return video;
}

class ClipsForReal : public run::test::RealWorkerFixture {
 protected:
  Json call_ok(const std::string& name, const Json& args) {
    auto r = t_.call(name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error_text();
    if (!r.ok()) return nullptr;
    EXPECT_EQ((*r.value)["ok"], true) << name << ": " << r.value->dump();
    return *r.value;
  }
};

TEST_F(ClipsForReal, FoundReadBackAndPreviewed) {
  const fs::path video = talking_video(dir_.path(), 180);
  const std::string hash = *fingerprint_file(video);
  const Json paths = {video.string()};

  call_ok("find_clips", {{"paths", paths}, {"ask", {{"count", 3}, {"length", "30s"}}}});
  auto listed = t_.call("clips", {{"fileHash", hash}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  const Json list = *listed.value;
  ASSERT_TRUE(list.is_object()) << list.dump();
  EXPECT_EQ(list["fileHash"], hash);
  EXPECT_EQ(list["sources"], paths);
  EXPECT_NEAR(list["durationS"].get<double>(), 180.0, 0.5);
  ASSERT_EQ(list["clips"].size(), 3u);
  for (const Json& clip : list["clips"]) {
    const double length = clip["endS"].get<double>() - clip["startS"].get<double>();
    EXPECT_GE(length, 24.98) << clip.dump();
    EXPECT_LE(length, 30.02) << clip.dump();
    EXPECT_FALSE(clip["said"].get<std::string>().empty());
    EXPECT_TRUE(clip["poster"].is_null());
  }

  call_ok("clip_previews", {{"paths", paths}});
  listed = t_.call("clips", {{"fileHash", hash}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  for (const Json& clip : (*listed.value)["clips"]) {
    ASSERT_TRUE(clip["poster"].is_object()) << clip.dump();
    EXPECT_EQ(clip["poster"]["looked"], true);
    EXPECT_TRUE(fs::is_regular_file(clip["poster"]["path"].get<std::string>()));
  }

  // Saved upright, each as long as its clip, sound and pictures ending together.
  call_ok("save_clips", {{"paths", paths}, {"ranks", {1, 3}}, {"format", "9:16"}, {"captions", "bold"}, {"fileHash", hash}});
  listed = t_.call("clips", {{"fileHash", hash}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  for (size_t rank : {1u, 3u}) {
    const Json& clip = (*listed.value)["clips"][rank - 1];
    ASSERT_TRUE(clip["saved"].is_object()) << clip.dump();
    EXPECT_EQ(clip["saved"]["captions"], "bold");
    const std::string file = clip["saved"]["path"].get<std::string>();
    EXPECT_TRUE(file.starts_with((dir_ / "out" / "Talk" / "Clips").string())) << file;
    ProcessOptions probe;
    probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height,duration", "-of", "json", file};
    auto probed = run_captured(probe);
    ASSERT_TRUE(probed && probed->status.success()) << file;
    auto streams = nlohmann::json::parse(probed->out)["streams"];
    ASSERT_EQ(streams.size(), 2u) << probed->out;
    double video_s = 0, audio_s = 0;
    for (const auto& st : streams) {
      if (st["codec_type"] == "video") {
        video_s = std::atof(st["duration"].get<std::string>().c_str());
        EXPECT_EQ(st["width"].get<int>() * 16, st["height"].get<int>() * 9);
      } else {
        audio_s = std::atof(st["duration"].get<std::string>().c_str());
      }
    }
    EXPECT_NEAR(video_s, clip["endS"].get<double>() - clip["startS"].get<double>(), 0.15);
    EXPECT_NEAR(audio_s, video_s, 0.1);
  }
  EXPECT_TRUE((*listed.value)["clips"][1]["saved"].is_null());
}

// What the user does while clips are found again is kept. The worker is
// stopped as it waits to write the list, the user keeps a clip and marks
// one of their own, and the worker, let go, merges what it found into the
// list as the user left it.
TEST_F(ClipsForReal, EditsMadeWhileClipsAreFoundAgainAreKept) {
  const fs::path video = talking_video(dir_.path(), 60);
  const std::string hash = *fingerprint_file(video);
  const Json paths = {video.string()};
  call_ok("find_clips", {{"paths", paths}, {"ask", {{"count", 2}}}});
  auto listed = t_.call("clips", {{"fileHash", hash}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  ASSERT_FALSE((*listed.value)["clips"].empty()) << listed.value->dump();
  const double start = (*listed.value)["clips"][0]["startS"], end = (*listed.value)["clips"][0]["endS"];

  auto held = FileLock::acquire(library::clip_lists_lock_path());
  ASSERT_TRUE(held) << held.error();
  auto again = std::async(std::launch::async, [&] {
    return t_.call("find_clips", {{"paths", paths}, {"ask", {{"count", 1}}}});
  });
  LetGo let_go{held};
  ASSERT_NO_FATAL_FAILURE(stop_worker_at_lock(library::clip_lists_lock_path(), let_go));
  const pid_t worker = let_go.stopped;

  Json keep = {{"fileHash", hash}, {"startS", start}, {"endS", end}, {"edit", {{"kept", true}}}};
  auto kept = t_.call("edit_clip", keep);
  ASSERT_TRUE(kept.ok()) << kept.error_text();
  auto added = t_.call("add_clip", {{"fileHash", hash}, {"startS", 50.0}, {"endS", 55.0}});
  ASSERT_TRUE(added.ok()) << added.error_text();
  ASSERT_EQ(::kill(worker, SIGCONT), 0);
  let_go.stopped = -1;
  auto outcome = again.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error_text();
  EXPECT_EQ((*outcome.value)["ok"], true) << outcome.value->dump();

  listed = t_.call("clips", {{"fileHash", hash}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  const Json& list = *listed.value;
  EXPECT_EQ(list["asked"]["count"], 1);  // written by the second run
  int kept_clips = 0, mine = 0;
  for (const Json& clip : list["clips"]) {
    const double s = clip["startS"], e = clip["endS"];
    if (s == start && e == end && clip["kept"] == true) {
      ++kept_clips;
    } else if (s == 50.0 && e == 55.0 && clip["mine"] == true) {
      ++mine;
    } else {
      // What the run found gives way to the user's clips.
      EXPECT_EQ(clip["new"], true) << clip.dump();
      EXPECT_TRUE(e <= start || s >= end) << clip.dump();
      EXPECT_TRUE(e <= 50.0 || s >= 55.0) << clip.dump();
    }
  }
  EXPECT_EQ(kept_clips, 1) << list.dump();
  EXPECT_EQ(mine, 1) << list.dump();
}

}  // namespace
}  // namespace orvy::clips
