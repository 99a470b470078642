/*
 * Checks the reading of looks, the laying of a brand kit over a style, the worker flags and the
 * overlay JSON against exact results. Flag lists are compared as whole vectors, so a changed order
 * fails just as changed content does. Tests that involve a logo write a file into a temporary
 * folder, because the code under test looks on the disk before it names one. The overlay test
 * edits one style and one look step by step, so its later expectations rest on the earlier edits.
 */
#include "run/look_args.h"

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace orvy::run {
namespace {

using Args = std::vector<std::string>;

// The other fields keep their defaults: switches off, music null, shape and frame empty.
CutLook look_with(std::string captions = "bold") {
  CutLook l;
  l.captions = std::move(captions);
  return l;
}

TEST(LookArgs, ReadsTheLookAsObjectOrArray) {
  auto l = cut_look_from(Json::parse(R"({"captions":"pop","endCard":true,"music":{"id":3},"shape":"1:1","extra":1})"),
                         "run_pipeline");
  // The first operand tests the result, the second the optional inside it. ASSERT ends the test
  // here, before the lines below could dereference an empty one.
  ASSERT_TRUE(l && *l);
  EXPECT_EQ((*l)->captions, "pop");
  EXPECT_TRUE((*l)->end_card);
  EXPECT_FALSE((*l)->logo);
  EXPECT_EQ((*l)->music, Json::parse(R"({"id":3})"));
  EXPECT_EQ((*l)->frame, "");
  // Fills all seven positions. The null sits in the music slot, which takes any JSON value and so
  // raises no type error.
  auto a = cut_look_from(Json::parse(R"(["box", true, false, false, null, "9:16", "fit"])"), "recut");
  ASSERT_TRUE(a && *a);
  EXPECT_TRUE((*a)->progress_bar);
  EXPECT_EQ((*a)->shape, "9:16");
  EXPECT_EQ((*a)->frame, "fit");
  auto none = cut_look_from(Json(nullptr), "run_pipeline");
  ASSERT_TRUE(none);
  // The read succeeded and holds nothing, which differs from the failures checked next.
  EXPECT_FALSE(*none);
  // Pins the whole message, which names the argument and the command but not the member that
  // failed.
  EXPECT_EQ(cut_look_from(Json::parse(R"({"logo":"yes"})"), "run_pipeline").error(),
            "invalid args `look` for command `run_pipeline`: invalid type: string \"yes\", expected a boolean");
  // A bare string is neither an object nor an array, so it fails instead of being taken as the
  // caption style.
  EXPECT_FALSE(cut_look_from(Json("bold"), "run_pipeline"));
}

TEST(LookArgs, ClipStyleWithABrandKit) {
  settings::Settings s = settings::default_settings();
  // Differs from the kit's "lilac", so the result shows which of the two won.
  s.clip_style.highlight = "coral";
  settings::BrandKit kit;
  kit.id = "k1";
  kit.highlight = "lilac";
  kit.caption_place = "bottom";  // an old value, migrated on the way
  kit.progress_bar = true;
  s.brand_kits = {kit};
  auto styled = resolve_clip_style(s, "k1");
  EXPECT_EQ(styled.highlight, "lilac");
  EXPECT_EQ(styled.caption_place, "lower");
  EXPECT_TRUE(styled.progress_bar);
  EXPECT_EQ(styled.captions, s.clip_style.captions);  // not a kit member
  // An unknown id behaves like no id: the settings' style comes back unchanged.
  EXPECT_EQ(resolve_clip_style(s, "nope"), s.clip_style);
  EXPECT_EQ(resolve_clip_style(s, std::nullopt), s.clip_style);
}

TEST(LookArgs, CutStyleFlags) {
  testing::TempDir dir;
  auto logo = dir / "logo.png";
  // Any content will do, since the code asks whether a regular file exists and does not read it as
  // a picture.
  testing::write_file(logo, "png");
  // One row of the table: `style` edits a default clip style, the two switches are passed on, and
  // `want` lists the flags in their exact order.
  struct Case {
    std::string what;
    std::function<void(settings::ClipStyle&)> style;
    bool brand, captions;
    Args want;
  };
  const Case cases[] = {
      {"nothing switched on", [](auto&) {}, false, false, {}},
      {"captions plain without brand: no highlight",
       [](auto& s) { s.captions = "plain"; s.highlight = "fern"; s.caption_size = "l"; s.caption_place = "top"; },
       false, true, {"--captions", "plain", "--caption-size", "l", "--caption-place", "top"}},
      {"captions pop without brand: highlight too",
       [](auto& s) { s.captions = "pop"; s.highlight = "#A0b1C2"; }, false, true,
       {"--captions", "pop", "--highlight", "#A0b1C2"}},
      {"bold takes no flag; lower place and m size take none",
       [](auto& s) { s.captions = "bold"; s.highlight = "yellow"; }, false, true, {}},
      {"brand: highlight, bar, logo, end card and text cut to 80",
       [&](auto& s) {
         s.highlight = "white";
         s.progress_bar = true;
         // The outer spaces must be gone from the expected --logo value; untrimmed, the path would
         // name no existing file.
         s.logo = "  " + logo.string() + " ";
         s.logo_corner = "top-left";
         s.logo_size = "l";
         s.end_card = "subscribe";
         // 102 characters in all: trimming leaves 100 and cutting leaves the 80 expected below.
         s.end_text = " " + std::string(100, 'x') + " ";
       },
       true, false,
       {"--highlight", "white", "--progress-bar", "--logo", logo.string(), "--logo-corner", "top-left", "--logo-size",
        "l", "--end-card", "subscribe", "--end-text", std::string(80, 'x')}},
      {"brand: missing logo file, unknown colour, corner default",
       [&](auto& s) { s.highlight = "#12345"; s.logo = (dir / "gone.png").string(); s.end_card = "card"; }, true,
       false, {"--end-card", "card"}},
      {"brand: logo switched off", [&](auto& s) { s.logo = logo.string(); s.logo_corner = "off"; }, true, false, {}},
      {"brand: a logo card says its end text",
       [&](auto& s) { s.end_card = "card"; s.end_text = " Follow us "; }, true, false,
       {"--end-card", "card", "--end-text", "Follow us"}},
      {"brand: no end card, no end text", [&](auto& s) { s.end_text = "Follow us"; }, true, false, {}},
  };
  for (const auto& c : cases) {
    // A new style for each row keeps one row's edits out of the next; the row's description is
    // printed when it fails.
    settings::ClipStyle style;
    c.style(style);
    EXPECT_EQ(cut_style_args(style, c.brand, c.captions), c.want) << c.what;
  }
}

TEST(LookArgs, OutputFormatAndColours) {
  settings::Advanced a;
  EXPECT_EQ(output_format_args(a), Args{});
  // Neither "ultra" nor "4:3" is in its list, so both flags are dropped and the result equals that
  // of the defaults.
  a.quality = "ultra";
  a.format = "4:3";
  EXPECT_EQ(output_format_args(a), Args{});
  // Back to the defaults, so that the flags expected next come from the four values set below
  // alone.
  a = {};
  a.format = "9:16";
  a.quality = "best";
  a.size = "720";
  a.sound = "mute";
  EXPECT_EQ(output_format_args(a), (Args{"--format", "9:16", "--quality", "best", "--size", "720", "--sound", "mute"}));
  EXPECT_TRUE(is_known_colour("#aBcDeF"));
  // '#' with five digits is one character short, and the next value has six digits but no '#'.
  // "Yellow" fails because names are compared with their case.
  EXPECT_FALSE(is_known_colour("#abcde"));
  EXPECT_FALSE(is_known_colour("abcdef"));
  EXPECT_FALSE(is_known_colour("Yellow"));
  EXPECT_TRUE(targets_mode_narrows("only") && targets_mode_narrows("mostly"));
  EXPECT_FALSE(targets_mode_narrows("anyone") || targets_mode_narrows("Only"));
}

TEST(LookArgs, OverlayJson) {
  testing::TempDir dir;
  auto logo = dir / "logo.png";
  testing::write_file(logo, "png");
  settings::ClipStyle style;
  CutLook none = look_with("none");
  // Compares the raw text instead of parsed values, which also pins the member order and the lack
  // of white space. A default style and a look with everything off show each fallback.
  EXPECT_EQ(overlay_settings_json(style, none),
            R"({"format":null,"frame":"fit","music":null,"overlay":{"bar":false,"caption_place":"lower",)"
            R"("caption_size":"m","captions":"none","end_card":"none","end_text":null,"highlight":"yellow",)"
            R"("logo":null,"logo_corner":"off","logo_size":"m"}})");

  style.caption_place = "top";
  // Not a listed size, so "m" is expected below, while the listed place "top" goes through.
  style.caption_size = "huge";
  style.logo = logo.string();
  style.logo_corner = "top-right";
  style.end_card = "subscribe";
  style.end_text = std::string(100, 'e');
  style.highlight = "#00ff00";
  CutLook full = look_with("karaoke");
  full.logo = true;
  full.end_card = true;
  full.progress_bar = true;
  full.shape = "1:1";
  full.frame = "centre";
  // Both levels are written out of order, so the check below proves that the nested object is
  // sorted as well as the outer one.
  full.music = Json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  // Parsed back so that single members can be checked without spelling out the temporary logo path
  // inside a long text.
  auto j = Json::parse(overlay_settings_json(style, full));
  EXPECT_EQ(j["format"], "1:1");
  EXPECT_EQ(j["frame"], "centre");
  EXPECT_EQ(j["music"].dump(), R"({"a":{"b":3,"y":2},"z":1})");
  EXPECT_EQ(j["overlay"]["captions"], "karaoke");
  EXPECT_EQ(j["overlay"]["caption_place"], "top");
  EXPECT_EQ(j["overlay"]["caption_size"], "m");
  EXPECT_EQ(j["overlay"]["logo"], logo.string());
  EXPECT_EQ(j["overlay"]["logo_corner"], "top-right");
  EXPECT_EQ(j["overlay"]["end_card"], "subscribe");
  EXPECT_EQ(j["overlay"]["end_text"], std::string(80, 'e'));
  EXPECT_EQ(j["overlay"]["highlight"], "#00ff00");
  EXPECT_EQ(j["overlay"]["bar"], true);

  // A logo card says its end text too.
  style.end_card = "card";
  style.end_text = " Follow us ";
  // The document is built afresh from the edited style; `j` would otherwise still hold the earlier
  // result.
  j = Json::parse(overlay_settings_json(style, full));
  EXPECT_EQ(j["overlay"]["end_card"], "card");
  EXPECT_EQ(j["overlay"]["end_text"], "Follow us");
  // Puts the earlier card and text back, so the card and text missing below can be put down to the
  // logo file.
  style.end_card = "subscribe";
  style.end_text = std::string(100, 'e');

  // Without the logo file: no logo, no end card, but the corner still named.
  style.logo = (dir / "gone.png").string();
  // An array is valid JSON but not an object, so music is expected as null.
  full.music = Json::array({1});
  j = Json::parse(overlay_settings_json(style, full));
  EXPECT_TRUE(j["overlay"]["logo"].is_null());
  // The corner follows the look's logo switch, which is still on, and not the presence of the
  // file.
  EXPECT_EQ(j["overlay"]["logo_corner"], "top-right");
  EXPECT_EQ(j["overlay"]["end_card"], "none");
  EXPECT_TRUE(j["overlay"]["end_text"].is_null());
  EXPECT_TRUE(j["music"].is_null());
}

}  // namespace
}  // namespace orvy::run
