// Shot changes: the detector on made-up frames, and the whole analysis on a
// generated video whose cuts are known to the frame.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/shots.h"
#include "analysis/video_signals.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::ScratchDir;

constexpr int kW = 64, kH = 36;

std::string flat(int r, int g, int b) {
  std::string f;
  for (int i = 0; i < kW * kH; ++i) f += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  return f;
}

// A picture that changes a lot from one frame to the next in the same
// colours: stripes that move by a quarter of their period each frame.
std::string moving(int frame, int r, int g, int b) {
  std::string f;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool on = ((x + frame * 2) / 4) % 2 == 0;
      f += {static_cast<char>(on ? r : r / 4), static_cast<char>(on ? g : g / 4), static_cast<char>(on ? b : b / 4)};
    }
  return f;
}

TEST(ShotDetector, FindsCutsIntoAndOutOfMotionButNotMotionItself) {
  ShotDetector d(kW, kH, 25);
  std::vector<size_t> want;
  size_t i = 0;
  for (; i < 30; ++i) d.feed(flat(200, 40, 40));          // still red
  want.push_back(i);
  for (; i < 80; ++i) d.feed(moving(static_cast<int>(i), 40, 200, 60));  // into sustained motion
  want.push_back(i);
  for (; i < 120; ++i) d.feed(moving(static_cast<int>(i), 40, 60, 220));  // motion to motion
  want.push_back(i);
  for (; i < 150; ++i) d.feed(flat(220, 220, 60));         // out of motion
  EXPECT_EQ(d.changes(), want);
  ASSERT_EQ(d.change_times().size(), 3u);
  EXPECT_DOUBLE_EQ(d.change_times()[0], 30.0 / 25.0);
  EXPECT_FALSE(d.feed("too short"));
}

TEST(ShotDetector, AFlickerOrAQuickFlashIsNotANewShot) {
  ShotDetector d(kW, kH, 25);
  for (int i = 0; i < 60; ++i) d.feed(i % 2 ? flat(120, 120, 120) : flat(128, 128, 128));
  EXPECT_TRUE(d.changes().empty());
}

// Seven generated shots of two seconds at 25 frames a second: still ones and
// ones in sustained motion, in an order that cuts into motion several times.
TEST(ShotChanges, AllSixCutsOfASevenShotVideoToTheFrame) {
  ScratchDir dir;
  auto video = make_video(dir.path() / "shots.mp4", testing::seven_shot_graph(), "");
  auto ffmpeg = find_media_tool("ffmpeg"), ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  Source src;
  src.path = video;
  auto facts = probe_video(*ffprobe, video);
  ASSERT_TRUE(facts) << facts.error();
  src.facts = *facts;
  auto s = analyse_video(*ffmpeg, src);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->shot_changes_s.size(), 6u) << fmt::format("{}", fmt::join(s->shot_changes_s, ", "));
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(s->shot_changes_s[k], 2.0 * (k + 1), 0.04 + 1e-9) << k;
  EXPECT_NEAR(s->duration_s, 14.0, 0.1);
  EXPECT_GE(s->motion.size(), 55u);
}

// Read in stretches side by side, the pictures tell exactly what one pass
// tells: the warm-up of each stretch holds a cut (frames 100 and 200 lie
// just before the stretches that start at 116 and 233), so a seam that lost
// the detector's history or a tick would show. The same again for a video
// whose pictures begin 0.4 s after its sound: frames count from the start
// of the file, so its cuts are 10 frames later. And once more for a video
// whose encoder cuts nowhere on its own: every fourth frame is predicted
// from, the rest are skipped at first, so the cuts at frames 50, 150 and 300
// open on skipped frames and are placed by decoding them again (or, with
// none allowed to settle, by reading every frame).
TEST(ShotChanges, StretchesReadSideBySideTellWhatOnePassTells) {
  ScratchDir dir;
  auto video = make_video(dir.path() / "shots.mp4", testing::seven_shot_graph(), "");
  auto unreferenced = make_video(dir.path() / "unreferenced.mp4", testing::seven_shot_graph(), "",
                                 {"-x264-params", "scenecut=0:b-adapt=0:bframes=3:b-pyramid=none"});
  auto late = dir.path() / "late.mp4";
  ::orvy::ProcessOptions remux;
  remux.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-itsoffset", "0.4", "-i", video.string(), "-f", "lavfi",
                "-i", "sine=d=15", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest", late.string()};
  auto made = ::orvy::run_captured(remux);
  ASSERT_TRUE(made && made->status.success());
  auto ffmpeg = find_media_tool("ffmpeg"), ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  for (const auto& [path, delay] :
       {std::pair{video, size_t{0}}, std::pair{late, size_t{10}}, std::pair{unreferenced, size_t{0}}}) {
    Source src;
    src.path = path;
    auto facts = probe_video(*ffprobe, path);
    ASSERT_TRUE(facts) << facts.error();
    src.facts = *facts;
    auto whole = read_pictures(*ffmpeg, src, 25, 1);
    ASSERT_TRUE(whole) << whole.error();
    std::vector<size_t> cuts;
    for (size_t k = 1; k <= 6; ++k) cuts.push_back(50 * k + delay);
    ASSERT_EQ(whole->shot_frames, cuts) << path;
    auto every_frame = read_pictures(*ffmpeg, src, 25, 1, {}, 0);
    ASSERT_TRUE(every_frame) << every_frame.error();
    EXPECT_EQ(every_frame->shot_frames, cuts) << path;
    for (int stretches : {2, 3}) {
      auto parts = read_pictures(*ffmpeg, src, 25, stretches);
      ASSERT_TRUE(parts) << parts.error();
      EXPECT_EQ(parts->shot_frames, whole->shot_frames) << path << " in " << stretches;
      ASSERT_EQ(parts->motion.size(), whole->motion.size()) << path << " in " << stretches;
      for (size_t t = 0; t < whole->motion.size(); ++t)
        EXPECT_DOUBLE_EQ(parts->motion[t], whole->motion[t]) << path << " in " << stretches << ", tick " << t;
    }
  }
}

// The sound the analysis keeps for listening is, byte for byte, the sound a
// second reading gives (what the speech engines would otherwise read), and
// keeping it changes none of the signals. A silent video keeps nothing.
TEST(SoundKept, IsTheSoundReadAgainAndChangesNoSignal) {
  ScratchDir dir;
  auto ffmpeg = find_media_tool("ffmpeg"), ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  const auto voiced = make_video(dir.path() / "voiced.mp4", "testsrc2=s=160x90:r=25:d=6",
                                 "sine=f=220:d=6,volume=enable='between(t,2,3)':volume=0");
  const auto silent = make_video(dir.path() / "silent.mp4", "testsrc2=s=160x90:r=25:d=3", "");
  for (const auto& path : {voiced, silent}) {
    Source src;
    src.path = path;
    auto facts = probe_video(*ffprobe, path);
    ASSERT_TRUE(facts) << facts.error();
    src.facts = *facts;
    std::vector<std::string> all;
    Progress quiet(ProgressMode::off);
    auto with = analyse_sources(*ffmpeg, {src}, quiet, &all);
    auto without = analyse_video(*ffmpeg, src);
    ASSERT_TRUE(with && without) << (with ? without.error() : with.error());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(with->front().loudness, without->loudness) << path;
    EXPECT_EQ(with->front().motion, without->motion) << path;
    EXPECT_EQ(with->front().shot_changes_s, without->shot_changes_s) << path;
    std::string again;
    if (src.facts.has_audio) {
      ProcessOptions read;
      read.argv = {ffmpeg->string(), "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:a:0", "-ac", "1",
                   "-ar", std::to_string(kSpeechRate), "-f", "s16le", "-"};
      auto r = run_captured(read);
      ASSERT_TRUE(r && r->status.success());
      again = r->out;
      ASSERT_GT(again.size(), 5u * 2 * kSpeechRate);
    }
    // Kept whole ticks at a time: the sound's last part of a tick is left out.
    const size_t tick_bytes = 2 * static_cast<size_t>(kSpeechRate / kTicksPerSecond);
    EXPECT_LE(all.front().size(), again.size()) << path;
    EXPECT_LT(again.size() - all.front().size(), tick_bytes) << path;
    EXPECT_TRUE(all.front() == again.substr(0, all.front().size())) << path;
  }
}

}  // namespace
}  // namespace orvy::worker
