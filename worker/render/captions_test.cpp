#include "render/captions.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "render/caption_pictures.h"

namespace orvy::worker {
namespace {

// The words of each caption line of a script (tags left out), one entry a
// line, in order.
std::vector<std::string> caption_texts(const std::string& script) {
  std::vector<std::string> out;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Dialogue: ")) continue;
    size_t at = 0;
    for (int commas = 0; commas < 9; ++commas) at = line.find(',', at) + 1;
    std::string text;
    bool tag = false;
    for (char c : line.substr(at)) {
      if (c == '{') tag = true;
      else if (c == '}') tag = false;
      else if (!tag) text += c;
    }
    out.push_back(text);
  }
  return out;
}

std::vector<Word> words_of(const std::vector<std::tuple<std::string, double, double>>& list) {
  std::vector<Word> out;
  for (const auto& [text, start, end] : list) out.push_back({text, start, end});
  return out;
}

// Captions group the style's count of words, and a pause over 0.45 s or the
// end of a sentence starts the next; blank words are left out.
TEST(CaptionScript, GroupsWordsByStylePauseAndSentence) {
  struct Case {
    const char* name;
    const char* style;
    std::vector<std::tuple<std::string, double, double>> words;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"plain holds six", "plain",
       {{"a", 0, .1}, {"b", .1, .2}, {"c", .2, .3}, {"d", .3, .4}, {"e", .4, .5}, {"f", .5, .6}, {"g", .6, .7}},
       {"a b c d e f", "g"}},
      {"a pause over 0.45 s", "plain", {{"so", 0, .2}, {"then", .66, 1}, {"we", 1.1, 1.2}}, {"so", "then we"}},
      {"a pause of 0.45 s", "plain", {{"so", 0, .4}, {"then", .85, 1.2}}, {"so then"}},
      {"a sentence's end", "plain", {{"so.", 0, .3}, {"what", .4, .7}, {"now?", .8, 1}, {"yes", 1.1, 1.2}},
       {"so.", "what now?", "yes"}},
      {"karaoke holds four", "karaoke", {{"a", 0, .1}, {"b", .1, .2}, {"c", .2, .3}, {"d", .3, .4}, {"e", .4, .5}},
       {"a b c d", "e"}},
      {"subtitle holds nine", "subtitle",
       {{"1", 0, .1}, {"2", .1, .2}, {"3", .2, .3}, {"4", .3, .4}, {"5", .4, .5}, {"6", .5, .6}, {"7", .6, .7},
        {"8", .7, .8}, {"9", .8, .9}, {"10", .9, 1}},
       {"1 2 3 4 5 6 7 8 9", "10"}},
      {"blank words", "plain", {{"a", 0, .1}, {" ", .1, .2}, {"b", .2, .3}}, {"a b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = caption_script(words_of(c.words), CaptionLook{.style = c.style}, 1080, 1920);
    std::vector<std::string> shown = caption_texts(script);
    EXPECT_EQ(shown, c.shown);
  }
}

// A word too wide for the picture, which no wrapping can break, is drawn
// smaller so that all of it lies between the side margins.
TEST(CaptionScript, AVeryLongWordFitsThePicture) {
  constexpr int w = 360, h = 640;
  for (const char* style : {"bold", "pop", "one", "plain", "box"}) {
    SCOPED_TRACE(style);
    const std::string script = caption_script(
        words_of({{"Pneumonoultramicroscopicsilicovolcanoconiosis!", 0, 1}, {"again", 1, 1.5}}),
        CaptionLook{.style = style}, w, h);
    auto ink = script_ink(script, w, h, {200, 1200});
    ASSERT_TRUE(ink) << "libass could not be loaded";
    const InkBox& word = (*ink)[0];
    ASSERT_FALSE(word.empty());
    EXPECT_GE(word.x0, w / 20);
    EXPECT_LE(word.x1, w - w / 20);
    // The next caption, a short word, keeps the style's size.
    ASSERT_EQ(caption_texts(script).size(), 2u);
    const std::regex smaller(R"(\\fs[0-9])");
    EXPECT_EQ(std::distance(std::sregex_iterator(script.begin(), script.end(), smaller), std::sregex_iterator()), 1)
        << "only the long word's caption is smaller";
  }
}

// The look's caption figures, which the interface's preview draws with too
// (ui/src/lib/look.test.ts holds the same table): big capitals at 0.078 of a
// tall picture's height and 0.085 of a wide one's, the plain line at 0.042 /
// 0.06, subtitles at 0.032 / 0.05; sizes S 0.8, M 1, L 1.25, XL 1.5; the
// lower third centred at 0.68 (tall) or 0.82 (wide), the middle at 0.5; the
// named highlight colours.
TEST(CaptionScript, DrawsCaptionsByTheLooksFigures) {
  struct Case {
    int width, height;
    const char *style, *size, *place;
    double em, outline;
    const char* anchor;
    double at;  // the centre's share of the height, or the edge's distance in pixels
  };
  const Case cases[] = {
      {1080, 1920, "bold", "m", "bottom", 149.76, 10.7, "centre", 0.68},
      {1080, 1920, "bold", "xl", "middle", 224.64, 16.05, "centre", 0.5},
      {1080, 1920, "pop", "s", "bottom", 119.81, 8.56, "centre", 0.68},
      {1080, 1920, "one", "l", "bottom", 243.36, 13.37, "centre", 0.68},
      {1080, 1920, "plain", "m", "bottom", 80.64, 5.76, "centre", 0.68},
      {1080, 1920, "box", "m", "middle", 88.7, 0, "centre", 0.5},
      {1080, 1920, "karaoke", "l", "bottom", 120.96, 7.2, "centre", 0.68},
      {1080, 1920, "subtitle", "m", "middle", 61.44, 0, "bottom", 134},
      {1080, 1920, "pop", "m", "top", 149.76, 10.7, "top", 211},
      {1080, 1920, "fancy", "huge", "sideways", 149.76, 10.7, "centre", 0.68},
      {1920, 1080, "bold", "m", "bottom", 91.8, 6.56, "centre", 0.82},
      {1920, 1080, "plain", "s", "middle", 51.84, 3.7, "centre", 0.5},
      {90, 160, "bold", "m", "bottom", 12.48, 1.5, "centre", 0.68},
      {90, 160, "plain", "m", "bottom", 6.72, 1, "centre", 0.68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{} {} {} {}", c.width, c.height, c.style, c.size, c.place));
    const CaptionDrawing d =
        caption_drawing(CaptionLook{.style = c.style, .size = c.size, .place = c.place}, c.width, c.height);
    EXPECT_NEAR(d.em, c.em, 0.006);
    EXPECT_NEAR(d.outline, c.outline, 0.006);
    EXPECT_EQ(d.anchor, c.anchor);
    if (d.anchor == "centre") EXPECT_DOUBLE_EQ(d.centre_y, c.at);
    else EXPECT_EQ(d.edge_px, static_cast<int>(c.at));
    EXPECT_EQ(d.margin_h, static_cast<int>(std::lround(c.width * 0.08)));
  }
  const std::pair<const char*, const char*> colours[] = {{"yellow", "#f2d14b"}, {"fern", "#7ec487"},
                                                         {"lilac", "#b89df0"},  {"coral", "#ff8a7a"},
                                                         {"white", "#ffffff"},  {"#AABBCC", "#aabbcc"},
                                                         {"plum", "#f2d14b"},   {"#abc", "#f2d14b"}};
  for (const auto& [name, hex] : colours) EXPECT_EQ(highlight_rgb(name), hex) << name;
  // The colours of each style: its letters, the block behind them, and what
  // of the words said stands out in the highlight colour.
  struct Colours {
    const char *style, *highlight, *letters, *block, *marks;
  };
  const Colours styles[] = {
      {"bold", "coral", "#ffffff", "", ""},            {"pop", "coral", "#ffffff", "", "word"},
      {"one", "coral", "#ffffff", "", ""},             {"plain", "coral", "#ffffff", "", ""},
      {"karaoke", "coral", "#ffffff", "", "so far"},   {"subtitle", "coral", "#ffffff", "#000000", ""},
      {"box", "coral", "#161616", "#ff8a7a", ""},      {"box", "#AABBCC", "#161616", "#aabbcc", ""},
  };
  for (const Colours& c : styles) {
    SCOPED_TRACE(fmt::format("{} {}", c.style, c.highlight));
    const CaptionDrawing d = caption_drawing(CaptionLook{.style = c.style, .highlight = c.highlight}, 1080, 1920);
    EXPECT_EQ(d.letters, c.letters);
    EXPECT_EQ(d.block, c.block);
    EXPECT_EQ(d.marks, c.marks);
  }
}

// The boxed style's script: dark letters on an opaque block of the highlight
// colour, the same for every word of a line (the block is the highlight).
TEST(CaptionScript, BoxedCaptionsAreDarkLettersOnTheHighlight) {
  const std::string script = caption_script(words_of({{"look", 0, 0.4}, {"at", 0.4, 0.6}, {"this", 0.6, 1}}),
                                            CaptionLook{.style = "box", .highlight = "coral"}, 360, 640);
  // Primary (letters) 161616, outline (the block) ff8a7a as &HAABBGGRR, border style 3.
  EXPECT_NE(script.find(",&H00161616,&H00161616,&H007a8aff,"), std::string::npos) << script;
  EXPECT_NE(script.find(",0,0,0,100,100,0,0,3,"), std::string::npos) << script;
  EXPECT_EQ(script.find("\\c&H"), std::string::npos) << "a word is coloured apart";
  EXPECT_EQ(caption_texts(script), (std::vector<std::string>{"look at this"}));
}

// Lower-third captions stand with their middle at 0.68 of a tall picture's
// height, as drawn by libass, wrapped or not.
TEST(CaptionScript, LowerThirdCaptionsStandAroundTheirPlace) {
  constexpr int w = 360, h = 640;
  const std::string script =
      caption_script(words_of({{"short", 0, 0.4}, {"so.", 0.4, 0.8}, {"extraordinarily", 1, 1.4}, {"wonderful", 1.4, 1.8},
                               {"things", 1.8, 2.2}}),
                     CaptionLook{.style = "bold", .place = "bottom"}, w, h);
  auto ink = script_ink(script, w, h, {200, 1500});
  ASSERT_TRUE(ink) << "libass could not be loaded";
  for (const InkBox& b : *ink) {
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR((b.y0 + b.y1) / 2.0, 0.68 * h, 0.02 * h);
  }
  EXPECT_GT((*ink)[1].y1 - (*ink)[1].y0, ((*ink)[0].y1 - (*ink)[0].y0) * 3 / 2) << "the long caption is not wrapped";
}

}  // namespace
}  // namespace orvy::worker
