/*
 * Checks the pure rules behind clip edits: join stretches, rounding, clip lookup, and the cleaning
 * of posting plans and music settings. The two cleaning tests run tables of JSON text in and JSON
 * text out, comparing the dumped result, so a change in number type or member order fails them as
 * well as a wrong value. Applying a whole edit with apply_clip_edit is not exercised here.
 */
#include "clips/clip_edit.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvy::clips {
namespace {

TEST(ClipRules, JoinSpanAndHundredths) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(join_span({}, 600, 10), std::make_pair(0.0, 600.0));
  // A join exactly at the time opens the stretch; just before it, at 119.9, the same join closes
  // it. The joins are given out of order on purpose of the scan.
  EXPECT_EQ(join_span({120, 60}, 600, 120), std::make_pair(120.0, 600.0));
  EXPECT_EQ(join_span({120, 60}, 600, 119.9), std::make_pair(60.0, 120.0));
  // A join below 0 does not pull the start under 0, and an unknown duration leaves the end open.
  EXPECT_EQ(join_span({-5}, inf, 3), std::make_pair(0.0, inf));
  // 10.125 has an exact binary form, so this is a true half and shows the rounding away from zero.
  EXPECT_EQ(round_hundredths(10.125), 10.13);
  EXPECT_EQ(round_hundredths(-10.125), -10.13);
  EXPECT_EQ(round_hundredths(10.004), 10.0);
}

TEST(ClipRules, MatchClipPassesOverOddElements) {
  auto clips = nlohmann::json::parse(R"([5, {"start_s":"1","end_s":2}, {"start_s":1}, {"start_s":1.004,"end_s":2}, {"start_s":1,"end_s":2}])");
  // Index 3 wins though index 4 fits exactly: 1.004 is within the tolerance and comes first. The
  // three before it lack a usable pair of times.
  EXPECT_EQ(match_clip(clips, 1, 2), 3u);
  // The distance from 0.995 to 1 is not under 0.005, so the limit itself does not match.
  EXPECT_EQ(match_clip(clips, 0.995, 2), std::nullopt);
  EXPECT_EQ(match_clip(nlohmann::json::object(), 1, 2), std::nullopt);
}

ClipsTree plan(const std::string& json) { return normalise_post_plan(Json::parse(json)); }

TEST(PostPlan, KeepsOnlyWhatItAccepts) {
  // Members stand in alphabetical order because that is how the JSON library dumps them.
  const std::string empty = R"({"cover_s":null,"posted":{},"skip":false,"text":{},"to":[],"when":null})";
  struct Case {
    std::string name, given, want;
  };
  // A value out of range loses only its own member, while a wrong type loses the whole plan. The
  // latter cases therefore carry a valid to or text as well, to show that it goes too. The cover
  // given as 600 comes back as 600.0 since it is read as a double.
  const std::vector<Case> cases = {
      {"platforms, neighbours collapsed", R"({"to":["tiktok","tiktok","x","tiktok","youtube"]})",
       R"({"cover_s":null,"posted":{},"skip":false,"text":{},"to":["tiktok","x","tiktok"],"when":null})"},
      {"texts of platforms and all", R"({"text":{"all":"a","reels":"r","instagram":"i"}})",
       R"({"cover_s":null,"posted":{},"skip":false,"text":{"all":"a","reels":"r"},"to":[],"when":null})"},
      {"posted of platforms only", R"({"posted":{"all":"t","x":"t2"},"skip":true})",
       R"({"cover_s":null,"posted":{"x":"t2"},"skip":true,"text":{},"to":[],"when":null})"},
      {"a time with its zone", R"({"when":"2026-05-01T09:30:00+02:00"})",
       R"({"cover_s":null,"posted":{},"skip":false,"text":{},"to":[],"when":"2026-05-01T09:30:00+02:00"})"},
      {"a date alone", R"({"when":"2026-05-01"})",
       R"({"cover_s":null,"posted":{},"skip":false,"text":{},"to":[],"when":"2026-05-01"})"},
      {"a time too long", R"({"when":"2026-05-01T09:30:00.000+02:00"})", empty},
      {"a time with a space", R"({"when":"2026-05-01 09:30"})", empty},
      {"cover by its other name", R"({"coverS":12.5})",
       R"({"cover_s":12.5,"posted":{},"skip":false,"text":{},"to":[],"when":null})"},
      {"cover at 600", R"({"cover_s":600})",
       R"({"cover_s":600.0,"posted":{},"skip":false,"text":{},"to":[],"when":null})"},
      {"cover past 600", R"({"cover_s":600.5})", empty},
      {"cover below 0", R"({"cover_s":-1})", empty},
      {"cover under both names", R"({"cover_s":1,"coverS":2,"to":["x"]})", empty},
      {"skip as text", R"({"skip":"yes","to":["x"],"text":{"x":"t"}})", empty},
      {"a platform that is not text", R"({"to":["x",3]})", empty},
      {"not an object", R"(["x"])", empty},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.given).dump(), c.want) << c.name;

  const std::string long_text(3001, 'a');
  EXPECT_EQ(plan(R"({"text":{"x":")" + long_text + "\"}}")["text"]["x"], std::string(3000, 'a'));
  std::string accents;
  for (int i = 0; i < 3001; ++i) accents += "\xc3\xa9";
  // Each accented letter takes two bytes in UTF-8, so 3000 characters are 6000 bytes; a cut that
  // counted bytes would give a smaller size.
  EXPECT_EQ(plan(R"({"text":{"x":")" + accents + "\"}}")["text"]["x"].get<std::string>().size(), 6000u);
}

TEST(ClipMusic, KeepsOnlyWhatItAccepts) {
  struct Case {
    std::string name, given, want;  // want "none": no setting
  };
  // A refused track does not by itself end the setting: with voice at 90 it stays with a null
  // track, and with voice at 100 nothing is left. A duck that is not a boolean falls back to true,
  // and parts with no known name fall back to all three.
  const std::vector<Case> cases = {
      {"no track at full voice", R"({"track":null,"voice":100})", "none"},
      {"nothing at all", R"({})", "none"},
      {"no track, lower voice", R"({"track":null,"voice":80})",
       R"({"duck":true,"music":35.0,"parts":["opening","middle","ending"],"track":null,"voice":80.0})"},
      {"two dots in the track id", R"({"track":"mine/a..b","voice":100})", "none"},
      {"an id of another source", R"({"track":"http://x","voice":90})",
       R"({"duck":true,"music":35.0,"parts":["opening","middle","ending"],"track":null,"voice":90.0})"},
      {"levels clamped and rounded", R"({"track":"mine/x.mp3","voice":151,"music":-3})",
       R"({"duck":true,"music":0.0,"parts":["opening","middle","ending"],"track":"mine/x.mp3","voice":150.0})"},
      {"a half rounds up", R"({"track":"orvy/a","voice":99.5,"duck":"no"})",
       R"({"duck":true,"music":35.0,"parts":["opening","middle","ending"],"track":"orvy/a","voice":100.0})"},
      {"parts in their own order", R"({"track":"orvy/a","parts":["ending","opening","ending"],"duck":false})",
       R"({"duck":false,"music":35.0,"parts":["opening","ending"],"track":"orvy/a","voice":100.0})"},
      {"no parts left", R"({"track":"orvy/a","parts":["chorus"]})",
       R"({"duck":true,"music":35.0,"parts":["opening","middle","ending"],"track":"orvy/a","voice":100.0})"},
      {"empty parts", R"({"track":"orvy/a","parts":[]})",
       R"({"duck":true,"music":35.0,"parts":["opening","middle","ending"],"track":"orvy/a","voice":100.0})"},
  };
  for (const auto& c : cases) {
    auto music = normalise_clip_music(Json::parse(c.given));
    // The case name is printed on failure, since the line number is the same for the whole table.
    EXPECT_EQ(music ? music->dump() : "none", c.want) << c.name;
  }
}

}  // namespace
}  // namespace orvy::clips
