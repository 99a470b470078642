/*
 * Covers the two reel commands through CutWorld and, beside them, the mapping of reel time onto a
 * member. The mapping and identity tests need no stored rows; the reel tests insert rows, and
 * where needed files, and then read the returned JSON. Together they pin the member order, the key
 * order of the output, the strip lookup, and the line between a null answer, an empty clip list
 * and an error.
 */
#include "cuts/reels.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/hash.h"
#include "cuts/cut_test_world.h"
#include "library/reel_members.h"

namespace orvy::cuts {
namespace {

namespace fs = std::filesystem;
using test::CutWorld;
using testing::Layout;

// Length of a plain video's one member, large enough that no end in the table below is cut at it.
constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// Lengths and offsets fit without gaps: a covers 0 to 60000, b 60000 to 150000 and c 150000 to
// 180000.
library::ReelMembers three_members() {
  library::ReelMembers m;
  m.members = {{"a", "/v/a.mp4", 0, 60000}, {"b", "/v/b.mp4", 60000, 90000}, {"c", "/v/c.mp4", 150000, 30000}};
  for (const auto& x : m.members) m.offsets[x.file_hash] = x.offset_ms;
  return m;
}

// Local times are reel times minus the member's offset, held within its length: 149000 in b is
// 149000 - 60000 = 89000, and 200000 in c would be 50000 but stops at 30000. A span that begins
// before the member is moved to 0 with its length kept, so -1000 to 2000 becomes 0 to 3000.
TEST(ReelTime, MapsASpanOntoTheMemberItStartsIn) {
  library::ReelMembers reel = three_members();
  library::ReelMembers late;  // a first member that starts after 0
  // Only the member list is filled here and for `plain`; their offsets maps stay empty, so the
  // expected results rest on the members alone.
  late.members = {{"x", "/v/x.mp4", 5000, 10000}};
  library::ReelMembers plain;
  plain.members = {{"vv", "", 0, kForever}};
  struct Case {
    const library::ReelMembers* members;
    int64_t start, end;
    std::string_view hash;
    int64_t local_start, local_end;
  } cases[] = {
      {&reel, 60000, 65000, "b", 0, 5000},           // a start on an offset belongs to the member that starts there
      {&reel, 59999, 61000, "a", 59999, 60000},      // cut at the member's end
      {&reel, 149000, 149500, "b", 89000, 89500},
      {&reel, 200000, 201000, "c", 30000, 30000},    // beyond the member's end
      {&reel, 65000, 64000, "b", 5000, 4000},        // reversed spans stay reversed
      {&late, 1000, 3000, "x", 0, 2000},             // before every offset: the first member
      {&plain, 1234, 5678, "vv", 1234, 5678},        // a plain video is unchanged
      {&plain, -1000, 2000, "vv", 0, 3000},          // a negative start keeps the span's length
  };
  for (const auto& c : cases) {
    library::MemberSpan span = library::reel_time_to_member(*c.members, c.start, c.end);
    EXPECT_EQ(span.file_hash, c.hash) << c.start;
    EXPECT_EQ(span.start_ms, c.local_start) << c.start;
    EXPECT_EQ(span.end_ms, c.local_end) << c.start;
  }
  EXPECT_EQ(library::reel_time_to_member(reel, 70000, 71000).source_file, "/v/b.mp4");
}

TEST(ReelIdentity, HashesThePrefixAndEachTextInOrder) {
  // Built without a library layout, since reel_identity opens no library.
  CutWorld w(std::nullopt);
  auto id = [&](Json hashes) { return w.call("reel_identity", {{"hashes", hashes}}); };
  std::string ab = id(Json::array({"a", "b"})).value->get<std::string>();
  // The length must be given because the text holds zero bytes, at which a plain C string would
  // end: 11 characters of prefix plus a zero byte and a letter twice make 15. Those zero bytes
  // also keep ["a", "b"] apart from ["ab"]. The 16 hash bytes print as 32 hex digits.
  EXPECT_EQ(ab, blake2b_hex(std::string("orvy-reel-1\0a\0b", 15), 16));
  EXPECT_EQ(ab.size(), 32u);
  EXPECT_NE(ab, id(Json::array({"b", "a"})).value->get<std::string>());
  EXPECT_NE(ab, id(Json::array({"ab"})).value->get<std::string>());
  EXPECT_EQ(id(Json::array()).value->get<std::string>(), blake2b_hex("orvy-reel-1", 16));
  EXPECT_EQ(id(Json::array({"a", 1})).error_text(),
            "invalid args `hashes` for command `reel_identity`: invalid type: integer `1`, expected a string");
}

TEST(Reel, AnswersTheReelWithItsMembers) {
  CutWorld w;
  // A regular file, a folder named like a video and a path that doesn't exist cover the outcomes
  // of the presence check.
  fs::path here = w.dir / "one.mp4";
  testing::write_file(here, "video");
  fs::create_directories(w.dir / "folder.mp4");
  // Position 1 is inserted before position 0, so the clips come out right only if the query orders
  // them.
  w.exec(fmt::format("INSERT INTO reels VALUES ('rr', 'Trip', 90.5, 't');"
                     "INSERT INTO reel_members VALUES ('rr', 1, 'm2', '{0}', 60000, 30500),"
                     "('rr', 0, 'm1', '{1}', 0, 60000), ('rr', 2, 'm3', '/gone/three.mp4', 90500, 1)",
                     (w.dir / "folder.mp4").string(), here.string()));
  auto r = w.call("reel", {{"fileHash", "rr"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  const Json& v = *r.value;
  // Comparing the start of the text pins the key order, which a lookup by key would not notice.
  EXPECT_EQ(v.dump().substr(0, 52), R"({"file_hash":"rr","name":"Trip","duration_s":90.5,"c)");
  ASSERT_EQ(v["clips"].size(), 3u);
  const Json& first = v["clips"][0];
  // The dumps are compared as text, so key order and number form count too: 60.0 must not turn
  // into 60.
  EXPECT_EQ(first.dump(), Json({{"position", 0}, {"file_hash", "m1"}, {"source_file", here.string()}, {"name", "one.mp4"},
                                {"present", true}, {"offset_s", 0.0}, {"duration_s", 60.0}, {"strip", nullptr},
                                {"strip_path", nullptr}})
                              .dump());
  EXPECT_FALSE(v["clips"][1]["present"]);  // a folder is not a file
  EXPECT_EQ(v["clips"][1]["offset_s"], 60.0);
  EXPECT_EQ(v["clips"][2]["name"], "three.mp4");
  EXPECT_FALSE(v["clips"][2]["present"]);
}

// A member's hash from the database names its media folder only when it is
// a file hash: one that climbs out of the media folder shows no strip.
TEST(Reel, AMemberHashThatIsNoFileHashShowsNoStrip) {
  CutWorld w;
  const std::string manifest =
      R"({"version":2,"proxy":"proxy.mp4","peaks_hz":10,"duration_s":60,"strip":{"path":"strip.jpg",)"
      R"("columns":10,"rows":2,"tile_width":160,"tile_height":90,"interval_s":2.5,"count":20}})";
  // Both folders get a strip and a manifest. The one outside media is complete as well, so the
  // null strip of the second clip can't be explained by absent files.
  for (const char* folder : {"media/ab12ab12ab12ab12ab12ab12ab12ab12", "elsewhere"}) {
    testing::write_file(w.work() / folder / "strip.jpg", "jpg");
    testing::write_file(w.work() / folder / "manifest.json", manifest);
  }
  w.exec("INSERT INTO reels VALUES ('rr', 'Trip', 2, 't');"
         "INSERT INTO reel_members VALUES ('rr', 0, 'ab12ab12ab12ab12ab12ab12ab12ab12', '/v/a.mp4', 0, 1000),"
         "('rr', 1, '../elsewhere', '/v/b.mp4', 1000, 1000)");
  auto r = w.call("reel", {{"fileHash", "rr"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  const Json& clips = (*r.value)["clips"];
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]["strip_path"], (w.work() / "media/ab12ab12ab12ab12ab12ab12ab12ab12/strip.jpg").string());
  EXPECT_TRUE(clips[1]["strip"].is_null());
  EXPECT_TRUE(clips[1]["strip_path"].is_null());
}

TEST(Reel, NullWhenThereIsNothingToShow) {
  {
    CutWorld w(std::nullopt);
    EXPECT_TRUE(w.call("reel", {{"fileHash", "rr"}}).value->is_null());
  }
  {
    CutWorld w(Layout::WithoutHoldsOrReels);
    EXPECT_TRUE(w.call("reel", {{"fileHash", "rr"}}).value->is_null());
  }
  CutWorld w;
  // The NULL name makes this row unreadable as text, which gives null and not an error.
  w.exec("INSERT INTO reels VALUES ('nameless', NULL, 3, 't')");
  EXPECT_TRUE(w.call("reel", {{"fileHash", "vv"}}).value->is_null());        // a video, not a reel
  EXPECT_TRUE(w.call("reel", {{"fileHash", "nameless"}}).value->is_null());  // an unreadable reels row
  // A reel without members keeps its record and shows an empty list; the reel command doesn't put
  // the hash in as its own member.
  w.exec("INSERT INTO reels VALUES ('empty', 'E', 0, 't')");
  EXPECT_EQ(w.call("reel", {{"fileHash", "empty"}}).value->at("clips"), Json::array());
  // The same bad offset is reported at index 3 here because this query selects position first.
  w.exec("INSERT INTO reels VALUES ('bad', 'B', 1, 't'); INSERT INTO reel_members VALUES ('bad', 0, 'm', '/x', 'soon', 1)");
  EXPECT_EQ(w.call("reel", {{"fileHash", "bad"}}).error_text(), "Invalid column type Text at index: 3, name: offset_ms");
}

}  // namespace
}  // namespace orvy::cuts
