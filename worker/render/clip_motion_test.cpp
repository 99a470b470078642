/*
 * Checks the clip timings against small hand-worked cases: sentence zooms, the zoom's curve, the
 * framing rule, music stretches and speech spans. Results that come out of inexact arithmetic are
 * compared within 1e-9, the others directly.
 */
#include "render/clip_motion.h"

#include <gtest/gtest.h>

namespace orvy::worker {
namespace {

TEST(PunchInTimes, SentenceStartsFarEnoughInAndApart) {
  struct Case {
    const char* what;
    std::vector<Word> words;
    double length;
    std::vector<double> want;
  };
  // In the first case 8.2 counts because 4.6 s of silence precede it and it lies 5.2 s after 3.0.
  // In the wide-mark case a counted blank would leave a gap of only 0.1 s before the last word and
  // hide its start.
  const Case cases[] = {
      {"the first word is too early; after a full stop, a pause and a question mark",
       {{"So", 0.5, 0.8}, {"this.", 0.9, 1.2}, {"Then", 3.0, 3.3}, {"more", 3.4, 3.6}, {"and", 8.2, 8.4},
        {"why?", 8.5, 8.8}, {"Now", 14.0, 14.2}},
       20, {3.0, 8.2, 14.0}},
      {"a start under 5 s after the last is passed over", {{"A.", 3.0, 3.2}, {"B.", 6.0, 6.2}, {"C", 9.1, 9.3}}, 20, {3.0, 9.1}},
      {"words run together start nothing", {{"one", 3.0, 3.3}, {"two", 3.5, 3.8}, {"three", 4.0, 4.3}}, 20, {3.0}},
      {"none in the last 2.3 s", {{"Yes.", 2.6, 2.8}, {"Done", 8.0, 8.2}}, 10, {2.6}},
      {"blank words are not counted, wide marks end sentences too",
       {{"好。", 2.0, 2.4}, {" ", 2.5, 2.9}, {"次", 3.0, 3.2}}, 10, {3.0}},
      {"to the millisecond", {{"x", 2.71828, 2.9}}, 10, {2.718}},
  };
  for (const auto& c : cases) EXPECT_EQ(punch_in_times(c.words, c.length), c.want) << c.what;
}

TEST(PunchInAmount, RisesHoldsAndFalls) {
  const std::vector<double> at = {3.0};
  EXPECT_EQ(punch_in_amount(at, 2.9), 0.0);
  EXPECT_NEAR(punch_in_amount(at, 3.15), 0.5, 1e-9);  // half way up the smooth step
  EXPECT_EQ(punch_in_amount(at, 4.0), 1.0);
  // 2.55 s after the start is 0.25 s into the 0.5 s fall, so half way down.
  EXPECT_NEAR(punch_in_amount(at, 5.55), 0.5, 1e-9);
  // The whole course lasts 2.8 s, and this is 2.9 s after the start.
  EXPECT_EQ(punch_in_amount(at, 5.9), 0.0);
}

TEST(PunchInsApply, OnlyWhereTheFrameCrops) {
  EXPECT_TRUE(punch_ins_apply(16.0 / 9, 1.7778, "fit"));  // the same shape
  EXPECT_TRUE(punch_ins_apply(0.5625, 16.0 / 9, "centre"));
  EXPECT_FALSE(punch_ins_apply(0.5625, 16.0 / 9, "fit"));
  EXPECT_FALSE(punch_ins_apply(16.0 / 9, 0.5625, "centre"));  // wider than the video
}

TEST(ClipMusic, ThePartsAsStretchesAndTheLevels) {
  // The parts are named out of order and the music level is above 100, to show that spans come out
  // in clip order and levels are capped.
  auto m = clip_music(Json::parse(R"({"track":"orvy/a.mp3","parts":["ending","opening"],"voice":80,"music":150,"duck":false})"), 9);
  EXPECT_EQ(m.track, "orvy/a.mp3");
  EXPECT_EQ(m.spans, (std::vector<std::array<double, 2>>{{0, 3}, {6, 9}}));
  EXPECT_DOUBLE_EQ(m.voice_level, 0.8);
  EXPECT_DOUBLE_EQ(m.music_level, 1.0);
  EXPECT_FALSE(m.duck);
  auto whole = clip_music(Json::parse(R"({"track":null,"parts":["middle","opening"]})"), 9);
  // Two neighbouring thirds must come back as one stretch, not as 0 to 3 and 3 to 6.
  EXPECT_EQ(whole.spans, (std::vector<std::array<double, 2>>{{0, 6}}));
  EXPECT_TRUE(whole.track.empty());
  EXPECT_DOUBLE_EQ(whole.music_level, 0.35);
  EXPECT_TRUE(whole.duck);
  // An empty list of parts means the whole clip, not silence.
  EXPECT_EQ(clip_music(Json::parse(R"({"parts":[]})"), 9).spans, (std::vector<std::array<double, 2>>{{0, 9}}));
}

TEST(SpeakingSpans, AroundEachWordOverlapsJoined) {
  // The words are out of order on purpose. Once padded, "a" ends at 1.7 and "c" starts at 1.55, so
  // they join, while "b" stays apart.
  const auto spans = speaking_spans({{"b", 3.0, 3.5}, {"a", 1.0, 1.5}, {"c", 1.6, 1.8}});
  const std::vector<std::array<double, 2>> want = {{0.95, 2.0}, {2.95, 3.7}};
  // Stops the test on a wrong count, before the loop indexes both lists.
  ASSERT_EQ(spans.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(spans[i][0], want[i][0], 1e-9);
    EXPECT_NEAR(spans[i][1], want[i][1], 1e-9);
  }
}

}  // namespace
}  // namespace orvy::worker
