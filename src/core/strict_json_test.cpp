/*
 * Gives the same texts to the strict and the bounded reader and checks where they agree, on depth
 * and trailing text, and where they differ, on repeated members.
 */
#include "core/strict_json.h"

#include <gtest/gtest.h>

namespace orvy {
namespace {

// Wraps a 1 in `depth` pairs, so nested(2) is "[[1]]". An `open` that holds two brackets adds two
// levels a step, which is why such cases halve the limit: 16 steps make 32 levels.
std::string nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "1";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// Both readers take nesting up to the limit and refuse one level more, at
// once even for a text nested 100,000 deep.
TEST(JsonReaders, RefuseNestingPastTheLimit) {
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {nested(kJsonDepthLimit), true},
      {nested(kJsonDepthLimit + 1), false},
      {nested(kJsonDepthLimit / 2, "{\"a\":[", "]}"), true},
      {nested(kJsonDepthLimit / 2 + 1, "{\"a\":[", "]}"), false},
      {nested(100000), false},
      {"{\"music\":" + nested(100000, "{\"a\":", "}") + "}", false},
      {nested(100000).substr(0, 100000), false},  // never closed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto strict = parse_json_strict(c.text);
    EXPECT_EQ(strict.has_value(), c.read);
    // The unclosed text is exactly 100,000 bytes long, so its message is not compared.
    if (!c.read && c.text.size() > 100000) {
      EXPECT_EQ(strict.error(), too_deep_json_text());
    }
    EXPECT_EQ(parse_json_bounded(c.text).is_discarded(), !c.read);
    EXPECT_EQ(parse_json_bounded<nlohmann::json>(c.text).is_discarded(), !c.read);
  }
}

TEST(JsonReaders, StrictReaderRefusesRepeatsAndTrailingText) {
  EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  EXPECT_FALSE(parse_json_strict("{} x"));
  // The bounded reader accepts the repeat and the later value wins.
  EXPECT_EQ(parse_json_bounded(R"({"a":1,"a":2})")["a"], 2);
  EXPECT_TRUE(parse_json_bounded("{} x").is_discarded());
}

}  // namespace
}  // namespace orvy
