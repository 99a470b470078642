/*
 * Checks the making and shortening of names with tables of inputs and expected results. The
 * sanitizer is tried on its character rules and, in a second test, on its byte limit. Between them
 * stand tests of the byte cut that the sanitizer and the file name shortener both end in, and of
 * the shortener itself.
 */
#include "core/folder_name.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/text.h"

namespace orvy {
namespace {

TEST(SanitizeFolderName, CasesFromTheUsersText) {
  // With " bcd" added, the blank is the 120th character. Trimming comes before the cut, so the
  // expected name still ends in that blank.
  const std::string letters119(119, 'a');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Device names match whole or up to the first dot, which is why "COM10" and "LPT0" pass. The
  // last row shows that the first limit counts characters: "é" and 119 letters are 120 characters
  // but 121 bytes.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"...", std::nullopt},
      {"Summer trip. . ", "Summer trip"},
      {"a/b:c*d", "a-b-c-d"},
      {"<>\"\\|?", "------"},
      {"a\tb", "ab"},
      {"a\nb\x7f", "ab"},
      {"\xc2\x85x", "x"},  // U+0085 is a control character
      {"Holiday\u202Egpj.exe", "Holidaygpj.exe"},  // a right-to-left override
      {"a\u202Ab\u202Bc\u202Cd\u202De\u200Ef\u200Fg\u061Ch", "abcdefgh"},
      {"\u2066x\u2067y\u2068z\u2069", "xyz"},
      {"\u202E", std::nullopt},
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},  // right-to-left letters stay
      {"con", std::nullopt},
      {"Con.mp4", std::nullopt},
      {"lpt9.final", std::nullopt},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"LPT0", "LPT0"},
      {"con-cert", "con-cert"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {letters119 + " bcd", letters119 + " "},
      {"  Été à Zürich  ", "Été à Zürich"},
      {std::string(130, 'x').replace(0, 2, "é"), "é" + std::string(119, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_folder_name(c.in), c.out) << "input: " << c.in;
}

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CutToBytes, EndsBetweenCharactersAsAReaderSeesThem) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character of 18 bytes
  const std::string e_acute = "e\u0301";                                    // e and a combining accent
  // Rows where a limit falls inside a character show what gives way. Two flags are 16 bytes; at 12
  // the third regional indicator would fit, but half a flag is not kept, so 8 bytes remain. The
  // family alone is longer than 10 bytes, so there the cut falls back to scalar values: 4 for the
  // man and 3 for the joiner make 7, and the next 4 would pass the limit.
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"", 0, ""},
      {"a\u00e9", 2, "a"},                                      // é is two bytes
      {"\U0001F600\U0001F600", 7, "\U0001F600"},               // emoji are four
      {"\U0001F600\U0001F600\U0001F600", 9, "\U0001F600\U0001F600"},
      {e_acute + e_acute, 5, e_acute},                          // the accent stays with its letter
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 12, "\U0001F1EB\U0001F1F7"},  // a flag stays whole
      {"ab" + family + "x", 10, "ab"},
      {family + "x", 10, "\U0001F468\u200D"},  // no whole character fits: cut between scalar values
      {"\xff\xfe\xfd", 2, "\xff\xfe"},      // ill-formed bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_bytes(c.in, c.max), c.out) << c.in << " / " << c.max;
}

TEST(FitFileName, CutsTheStemAndKeepsTheExtension) {
  // The extension is taken off the limit before the stem is cut. Ten "é" with ".mp4" in 9 bytes
  // leave 5 for the stem, which holds two "é" of 2 bytes, so the result has 8 bytes, not 9.
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"abc.mp4", 10, "abc.mp4"},
      {"abcdefgh.mp4", 8, "abcd.mp4"},
      {"abcdefgh", 4, "abcd"},
      {".hidden-name", 4, ".hid"},
      {repeat("\u00e9", 10) + ".mp4", 9, repeat("\u00e9", 2) + ".mp4"},
      {"a.b." + std::string(20, 'x'), 10, "a.b.xxxxxx"},  // no extension of that length is kept
  };
  for (const auto& c : cases) EXPECT_EQ(fit_file_name(c.in, c.max), c.out) << c.in << " / " << c.max;
}

TEST(SanitizeFolderName, FitsTheByteLimitOfNames) {
  const std::string emoji = "\U0001F600", cjk = "\u6F22", e = "\u00e9";
  // Which limit bites depends on the width of the characters: 62 emoji are under 120 characters
  // but take 248 bytes, so 50 remain; 130 "é" are first cut to 120, still 240 bytes, and then to
  // 100.
  struct Case {
    std::string in, out;
  } cases[] = {
      {repeat(emoji, 62), repeat(emoji, 50)},
      {repeat(cjk, 120), repeat(cjk, 66)},
      {repeat(e, 130), repeat(e, 100)},
      {repeat(cjk, 60), repeat(cjk, 60)},
  };
  for (const auto& c : cases) {
    auto got = sanitize_folder_name(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
    EXPECT_LE(got->size(), kNameBytes);
  }
}

}  // namespace
}  // namespace orvy
