// guess-kind on generated footage: the one JSON line the application reads.
#include <gtest/gtest.h>

#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;
namespace fs = std::filesystem;

nlohmann::json only_line(const std::string& out) {
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(GuessKind, FromMotionAndSound) {
  struct Case {
    const char* name;
    const char* video;
    const char* audio;
    const char* guess;
  };
  // A talking voice stands in as a tone switched on and off a few times a
  // second; a still picture with steady sound or none reads as a calm holiday.
  const Case cases[] = {
      {"calm", "color=c=gray:size=160x120:rate=25:duration=4", "", "holiday"},
      {"steady tone", "color=c=teal:size=160x120:rate=25:duration=4", "sine=frequency=440:duration=4", "holiday"},
      {"busy", "nullsrc=size=160x120:rate=25:duration=4,geq=random(1)*255:128:128", "", "sport"},
      {"talking", "color=c=gray:size=160x120:rate=25:duration=4",
       "aevalsrc=0.4*sin(2*PI*180*t)*gt(sin(2*PI*3*t)\\,0.2):s=16000:d=4", "vlog"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path video = make_video(dir.path() / (std::string(c.name) + ".mp4"), c.video, c.audio);
    auto run = run_worker({"guess-kind", video.string()});
    EXPECT_TRUE(run.status.success()) << run.err;
    auto answer = only_line(run.out);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["guess"], c.guess);
  }
}

TEST(GuessKind, SeveralVideosGiveOneAnswerAndAnUnreadableOneIsSkipped) {
  ScratchDir dir;
  fs::path a = make_video(dir.path() / "a.mp4", "nullsrc=size=160x120:rate=25:duration=3,geq=random(1)*255:128:128", "");
  fs::path b = make_video(dir.path() / "b.mp4", "nullsrc=size=160x120:rate=25:duration=3,geq=random(1)*255:90:90", "");
  auto run = run_worker({"guess-kind", a.string(), (dir.path() / "missing.mp4").string(), b.string()});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(only_line(run.out)["guess"], "sport");
  EXPECT_NE(run.err.find("missing.mp4"), std::string::npos);

  auto none = run_worker({"guess-kind", (dir.path() / "missing.mp4").string()});
  EXPECT_EQ(none.status.code, 1);
  auto answer = only_line(none.out);
  ASSERT_TRUE(answer.is_object());
  EXPECT_TRUE(answer["guess"].is_null());
}

}  // namespace
}  // namespace orvy::worker
