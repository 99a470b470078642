#include "render/captions.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvy::worker
