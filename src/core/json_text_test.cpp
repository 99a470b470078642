/*
 * Holds the JSON writer to the library's dump, comparing the two texts for a table of values, so a
 * change of escaping or number format shows up as a difference. Two smaller tests cover numbers as
 * faults quote them and appending to a string that already has text.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace orvy {
namespace {

// The writer gives the text the library's own dump gives, for every kind of
// value and every string that needs care.
TEST(JsonText, SameTextAsTheLibrarysDump) {
  // Three kinds of ill-formed input: a byte UTF-8 never uses, a lead byte without its
  // continuation, and a sequence cut off by the end. The literal is split after \xff because the
  // "b" would otherwise be read as another hex digit.
  const std::string invalid_utf8 = std::string("a\xff") + "b\xc3" + "\xe2\x82";
  const Json cases[] = {
      nullptr,
      true,
      false,
      0,
      -42,
      std::numeric_limits<int64_t>::min(),
      std::numeric_limits<uint64_t>::max(),
      0.0,
      -0.0,
      600.5,
      1e16,
      1.0e-7,
      0.1,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t\x01\x1f\x7f",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac",
      invalid_utf8,
      Json::array(),
      Json::object(),
      Json::array({1, "two", nullptr, Json::array({Json::object()})}),
      Json{{"z", 1}, {"a", Json{{"nested", "x\ny"}, {invalid_utf8, 2.5}}}, {"", false}},
  };
  for (const Json& value : cases)
    EXPECT_EQ(json_text(value), value.dump(-1, ' ', false, Json::error_handler_t::replace)) << value.type_name();
}

TEST(JsonText, FloatsAsFaultsQuoteThem) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"}, {1.5, "1.5"}, {-0.0, "-0.0"}, {1e300, "1e+300"}, {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(float_fault_text(d), text) << d;
}

// The closing brace is missing on purpose: the writer adds only the value, and what surrounds it
// is the caller's to finish.
TEST(JsonText, AppendsToWhatIsThere) {
  std::string out = "{\"value\":";
  append_json_text(out, Json::array({1, 2}));
  EXPECT_EQ(out, "{\"value\":[1,2]");
}

}  // namespace
}  // namespace orvy
