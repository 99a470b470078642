// The host's pieces on their own: invoke keys, argument reading, the asset
// scope, and the small parsers of the server.
#include <gtest/gtest.h>

#include <set>

#include "host/app.h"
#include "host/command.h"
#include "host/http_text.h"
#include "host/image.h"
#include "host/scope.h"
#include "host/server.h"
#include "host/window.h"
#include "testing/harness.h"

namespace orvy::host {
namespace {

// Z85 writes 4 bytes as 5 characters, so these 8 bytes give 10 characters, and a 20-character key
// has the length of 16 encoded bytes.
TEST(InvokeKey, Z85MatchesTheReferenceVectorAndKeysDiffer) {
  const unsigned char hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(std::string_view(reinterpret_cast<const char*>(hello), 8)), "HelloWorld");

  // The 85 characters Z85 may produce; a key with any other character fails the search below.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos);
    seen.insert(*key);
  }
  // A set drops duplicates, so one repeated key would leave 19 entries.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Arguments, ReaderAnswersTheFrameworkTexts) {
  App app(Identity{}, "k");
  Responder r([](Answer) {});
  // The inner {1, 300} becomes a JSON array because its elements are not name and value pairs,
  // while the outer list becomes an object. The call is only read here, so no command has to exist
  // under this name.
  CommandCall call(app, "rename_cut", Json{{"name", 5}, {"flag", true}, {"bytes", {1, 300}}, {"none", nullptr}},
                   nullptr, r);
  EXPECT_EQ(call.arg<std::string>("fileHash").error(),
            "invalid args `fileHash` for command `rename_cut`: command rename_cut missing required key fileHash");
  EXPECT_EQ(call.arg<std::string>("name").error(),
            "invalid args `name` for command `rename_cut`: invalid type: integer `5`, expected a string");
  // 300 is above 255, the largest value a byte holds. The text quotes the offending element and
  // not the array; the 1 before it is accepted.
  EXPECT_EQ(call.arg<std::vector<uint8_t>>("bytes").error(),
            "invalid args `bytes` for command `rename_cut`: invalid value: integer `300`, expected u8");
  EXPECT_EQ(call.arg<bool>("flag").value(), true);
  // The optional reader treats a missing key and an explicit null alike, as no value, but a value
  // of the wrong type is still an error. The required reader refuses null as a wrong type, with a
  // different text from that for a missing key.
  EXPECT_EQ(call.opt<std::string>("missing").value(), std::nullopt);
  EXPECT_EQ(call.opt<std::string>("none").value(), std::nullopt);
  EXPECT_FALSE(call.opt<std::string>("flag"));
  EXPECT_EQ(call.arg<std::string>("none").error(),
            "invalid args `none` for command `rename_cut`: invalid type: null, expected a string");
}

// Json(12.0) and Json(12) are equal as numbers but must read differently, so the text depends on
// the stored type. Arrays and objects are named by kind, without their contents.
TEST(Arguments, ValuesAreQuotedInTheFrameworksWords) {
  struct Case {
    Json value;
    const char* said;
  } cases[] = {
      {Json(12.0), "floating point `12.0`"},  // a whole number keeps its point
      {Json(-0.0), "floating point `-0.0`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(12), "integer `12`"},
      {Json(-3), "integer `-3`"},
      {Json("x"), "string \"x\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
      {Json(nullptr), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json(c.value), c.said) << c.value.dump();
}

// The second answer has to be dropped silently: the callback runs once, and the late error neither
// reaches it nor throws.
TEST(Arguments, ResponderAnswersOnce) {
  int answers = 0;
  Responder r([&](Answer) { ++answers; });
  r.respond(Answer::json(1));
  r.respond(Answer::error("late"));
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(r.answered());
}

TEST(AssetScope, EntriesMatchLiterallyAndByReach) {
  testing::TempDir tmp;
  // With a canonical root, the links created below are the ones that matter, even where the
  // temporary folder is itself reached through a link.
  const std::string d = std::filesystem::canonical(tmp.path()).string();
  // Read as a pattern, "clip[1]*.mp4" would match "clip1x.mp4" and miss the file of its own name,
  // so these names tell literal matching from wildcard matching.
  for (const char* f : {"data/clip[1]*.mp4", "data/clip1x.mp4", "data/clip[1]?.mp4", "out/Orvy/a/b/c/d.mp4",
                        "out/OrvyX/a.mp4", "videos/a.mp4", "secret.mp4"})
    testing::write_file(d + "/" + f, "x");
  std::filesystem::create_symlink(d + "/secret.mp4", d + "/out/Orvy/leads-out.mp4");
  std::filesystem::create_symlink(d + "/out/Orvy/a", d + "/out/Orvy/a-link");
  // This link points to the parent of the granted folder. "out/Orvy/up/OrvyX/a.mp4" therefore
  // begins with the granted path as text but leads to "out/OrvyX/a.mp4", which was not granted.
  std::filesystem::create_symlink(d + "/out", d + "/out/Orvy/up");
  std::filesystem::create_symlink(d + "/out/Orvy/a/b/c/d.mp4", d + "/leads-in.mp4");

  AssetScope scope;
  scope.allow_file(d + "/data/clip[1]*.mp4");
  // The trailing slash here and the extra slashes in the next grant check that grants are
  // normalised too, not just the paths asked about.
  scope.allow_folder(d + "/out/Orvy/");
  scope.allow_file("/" + d + "//videos//a.mp4");
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {d + "/data/clip[1]*.mp4", true},      // the name itself, wildcards and all
      {d + "/data/clip1x.mp4", false},       // not a pattern
      {d + "/data/clip[1]?.mp4", false},
      {d + "/data", false},                  // a file grant allows nothing around it
      {d + "/out/Orvy", true},               // the folder itself
      {d + "/out/Orvy/a/b/c/d.mp4", true},   // four levels down
      {d + "/out/OrvyX/a.mp4", false},       // a sibling that shares the prefix
      {d + "/out", false},
      {d + "/videos/a.mp4", true},           // doubled slashes do not count
      {d + "//out/./Orvy//a/b/c/d.mp4", true},
      // Decided on where the path leads, not on its text.
      {d + "/out/Orvy/../OrvyX/a.mp4", false},
      {d + "/out/Orvy/a/../../../secret.mp4", false},
      {d + "/out/Orvy/leads-out.mp4", false},  // a link inside that leads out
      {d + "/out/Orvy/up/OrvyX/a.mp4", false}, // a folder link inside that leads out
      {d + "/out/Orvy/a-link/b/c/d.mp4", true},
      {d + "/out/OrvyX/../Orvy/a/b/c/d.mp4", true},
      {d + "/leads-in.mp4", true},             // a link outside that leads in: the file is inside
      {d + "/out/Orvy/missing.mp4", false},    // nothing there: refused
      {"out/Orvy/a/b/c/d.mp4", false},         // not absolute
      {"", false},
  };
  // Traced by hand, "out/Orvy/a/../../../secret.mp4" climbs from "a" to "Orvy", then to "out",
  // then to the root, and ends at the secret file outside the grant.
  for (const auto& c : cases) EXPECT_EQ(scope.is_allowed(c.path), c.allowed) << c.path;
}

// There are three outcomes: a usable range, a range that cannot be satisfied, and no range at all.
// Both ends are inclusive, so the last byte of 100 is 99: "-10" gives 90 to 99, "-500" is cut to
// start at 0, and "100-" begins just past the end.
TEST(ServerParsing, ByteRanges) {
  struct Case {
    const char* header;
    uint64_t size;
    std::optional<ByteRange> want;
  } cases[] = {
      {"bytes=0-9", 100, ByteRange{0, 9, true}},
      {"bytes=90-", 100, ByteRange{90, 99, true}},
      {"bytes=-10", 100, ByteRange{90, 99, true}},
      {"bytes=-500", 100, ByteRange{0, 99, true}},
      {"bytes=50-500", 100, ByteRange{50, 99, true}},
      {"bytes=100-", 100, ByteRange{100, 0, false}},
      {"bytes=-0", 100, ByteRange{100, 0, false}},
      {"bytes=0-1,5-6", 100, std::nullopt},  // several ranges: the whole file
      {"bytes=9-1", 100, std::nullopt},
      {"items=0-1", 100, std::nullopt},
      {"bytes=x-1", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_range(c.header, c.size);
    // This has to stop the test on a mismatch, because the lines below read c.want whenever got
    // has a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(got->satisfiable, c.want->satisfiable) << c.header;
      // Without a satisfiable range the ends are not compared, so the 100 and 0 in those rows are
      // not checked.
      if (got->satisfiable) {
        EXPECT_EQ(got->first, c.want->first) << c.header;
        EXPECT_EQ(got->last, c.want->last) << c.header;
      }
    }
  }
}

TEST(ServerParsing, PercentDecodingIsOnceAndStrict) {
  // In "%2525" the "%25" becomes "%" and the "25" after it stays, giving "%25"; a second pass
  // would shrink that to "%".
  EXPECT_EQ(percent_decode("/tmp/a%20b%2525.mp4").value(), "/tmp/a b%25.mp4");
  // A plus sign stays a plus, unlike in form encoding, where it means a space.
  EXPECT_EQ(percent_decode("/x+y").value(), "/x+y");
  // An escape cut short, one with non-hex digits, and an encoded zero byte, which would end a C
  // string early, each fail the whole decode.
  EXPECT_FALSE(percent_decode("/bad%2"));
  EXPECT_FALSE(percent_decode("/bad%zz"));
  EXPECT_FALSE(percent_decode("/nul%00.mp4"));
  EXPECT_EQ(mime_type_for("/a/b.MP4"), "video/mp4");
  // The dot belongs to the folder "a.b", so the file "c" has no extension and gets the general
  // type.
  EXPECT_EQ(mime_type_for("/a.b/c"), "application/octet-stream");
  // These compare results, including unequal lengths and empty strings; they do not measure time.
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
  EXPECT_FALSE(equal_in_constant_time("", "a"));
  EXPECT_TRUE(equal_in_constant_time("", ""));
}

TEST(ServerParsing, CookiesQueriesAndAttributes) {
  struct Case {
    std::string_view text, name;
    std::optional<std::string_view> cookie, query;
  } cases[] = {
      {"orvy_session=abc", "orvy_session", "abc", "abc"},
      {"a=1; orvy_session=abc; b=2", "orvy_session", "abc", std::nullopt},
      {"a=1&launch=xyz&b=2", "launch", std::nullopt, "xyz"},
      {"xorvy_session=abc", "orvy_session", std::nullopt, std::nullopt},  // a longer name is another name
      {"orvy_session", "orvy_session", std::nullopt, std::nullopt},       // no value
      {"", "launch", std::nullopt, std::nullopt},
  };
  // Each text goes through both parsers. A lone pair reads the same in both, but "a=1;
  // orvy_session=abc; b=2" has no "&", so as a query it is one pair named "a", and the cookie name
  // is not found.
  for (const auto& c : cases) {
    EXPECT_EQ(cookie_value(c.text, c.name), c.cookie) << c.text;
    EXPECT_EQ(query_value(c.text, c.name), c.query) << c.text;
  }
  // An ampersand already in the text must be escaped once, and those brought in by "&lt;" or
  // "&quot;" not again.
  EXPECT_EQ(html_attribute(R"(a&b<c>"d")"), "a&amp;b&lt;c&gt;&quot;d&quot;");
}


TEST(Icons, OnlyTheCommonKindsOfJpegAreDecoded) {
  // A damaged arithmetic-coded JPEG of 245 bytes (32 × 8 pixels): the
  // decoder spent minutes on it. The byte after the frame's 0xff names the
  // kind of coding.
  std::vector<uint8_t> jpeg = {
        0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
        0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xfe, 0x00, 0x10,
        0x4c, 0x66, 0x00, 0x63, 0x35, 0x39, 0x2e, 0x33, 0x37, 0x2e, 0x31, 0x30,
        0x30, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x04, 0x04, 0x04, 0x04,
        0x04, 0x05, 0x05, 0x06, 0x05, 0x06, 0x05, 0x06, 0x05, 0x05, 0x06, 0x06,
        0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x07, 0x07, 0x07, 0x08,
        0x08, 0x08, 0x07, 0x07, 0x07, 0x06, 0x06, 0x07, 0x07, 0x08, 0x08, 0x08,
        0x08, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x0a, 0x0a,
        0x0a, 0x0c, 0x0c, 0x0b, 0x0b, 0x0e, 0x0e, 0x0e, 0x11, 0x11, 0x14, 0xff,
        0xc4, 0x00, 0x67, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x01, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x03, 0x10, 0x00, 0x02, 0x03, 0x01, 0x00, 0x02, 0x03,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x04,
        0x06, 0x01, 0x05, 0x00, 0xb4, 0x85, 0x36, 0x13, 0x14, 0x11, 0x00, 0x02,
        0x02, 0x02, 0x00, 0x04, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x02, 0x03, 0x04, 0x01, 0x06, 0x05, 0x00, 0x15, 0x14, 0xb2,
        0x93, 0x84, 0x38, 0x13, 0x12, 0x08, 0x21, 0x33, 0xff, 0xc9, 0x00, 0x11,
        0x08, 0x00, 0x20, 0x00, 0x08, 0x03, 0x01, 0x12, 0x00, 0x02, 0x12, 0x00,
        0x03, 0x12, 0x00, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11,
        0x03, 0x11, 0x00, 0x32, 0xd9
  };
  const size_t frame = 0xd4;
  // The loop overwrites the byte after this one, so these checks catch an edit to the picture that
  // shifts the frame to another offset.
  ASSERT_EQ(jpeg[frame], 0xff);
  ASSERT_EQ(jpeg[frame + 1], 0xc9);
  const std::string unusual =
      "The icon is a JPEG picture of an unusual kind (arithmetic-coded, lossless or hierarchical); "
      "save it as an ordinary JPEG or a PNG.";
  const struct {
    uint8_t marker;
    bool refused_as_unusual;
  } cases[] = {{0xc0, false}, {0xc1, false}, {0xc2, false}, {0xc3, true}, {0xc9, true},
               {0xca, true},  {0xcb, true},  {0xcd, true},  {0xce, true}, {0xcf, true}};
  for (const auto& c : cases) {
    jpeg[frame + 1] = c.marker;
    // The size is readable for the refused kinds as well, which shows that decode_icon turns them
    // down for their coding and not for an unreadable header.
    EXPECT_EQ(picture_size(jpeg), (PictureSize{8, 32})) << int(c.marker);
    auto icon = decode_icon(jpeg);
    if (c.refused_as_unusual) {
      // Has to end the test if an icon came back, since the next line reads the error.
      ASSERT_FALSE(icon) << int(c.marker);
      EXPECT_EQ(icon.error(), unusual) << int(c.marker);
    } else {
      // Damaged, so it may not decode, but it is given to the decoder.
      EXPECT_TRUE(icon || icon.error() != unusual) << int(c.marker);
    }
  }
}

// Each dimension is the smaller of the configured size and the work area. For 1366 by 728, the
// width drops from 1440 to 1366 and the height from 900 to 728, while the 1040 by 680 minimum
// still fits and stays. An area of 0 by 0 means unknown and must not shrink the window to nothing.
TEST(WindowSize, FitsTheWorkAreaOfTheScreen) {
  WindowConfig config;
  config.width = 1440, config.height = 900, config.min_width = 1040, config.min_height = 680;
  struct Case {
    int area_w, area_h;
    int w, h, min_w, min_h;
  } cases[] = {
      {1920, 1050, 1440, 900, 1040, 680},  // room enough: as configured
      {1366, 728, 1366, 728, 1040, 680},   // a laptop: the window shrinks to the work area
      {1024, 600, 1024, 600, 1024, 600},   // smaller than the minimum: the minimum shrinks too
      {0, 0, 1440, 900, 1040, 680},        // no monitor known
  };
  for (const auto& c : cases) {
    FittedSize s = fit_to_work_area(config, c.area_w, c.area_h);
    EXPECT_EQ(s.width, c.w) << c.area_w;
    EXPECT_EQ(s.height, c.h) << c.area_h;
    EXPECT_EQ(s.min_width, c.min_w) << c.area_w;
    EXPECT_EQ(s.min_height, c.min_h) << c.area_h;
  }
}

}  // namespace
}  // namespace orvy::host
