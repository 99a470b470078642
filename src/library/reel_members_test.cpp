/*
 * Loads reel members from small fixture databases and checks their order, offsets and lengths,
 * then maps reel times onto a member. Each test fills the database through FixtureDb and opens it
 * again with open_library_db_at, so the loader runs on a connection of its own. The cases cover a
 * reel with rows, a plain video with and without a measured length, and a row that can't be read.
 */
#include "library/reel_members.h"

#include <gtest/gtest.h>

#include <limits>

#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

using testing::FixtureDb;
using testing::Layout;
using testing::TempDir;

TEST(ReelMembers, MembersInPositionOrderWithTheirOffsets) {
  TempDir dir;
  FixtureDb fixture(dir / "orvy.db");
  // Inserted as positions 2, 0, 1, so row order alone would give the wrong result.
  fixture.exec("INSERT INTO reels VALUES ('rr', 'Trip', 90, 't');"
               "INSERT INTO reel_members VALUES ('rr', 2, 'm1', '/v/1b.mp4', 150000, 1000),"
               "('rr', 0, 'm1', '/v/1.mp4', 0, 60000), ('rr', 1, 'm2', '/v/2.mp4', 60000, 90000)");
  auto opened = library::open_library_db_at(dir / "orvy.db");
  auto members = load_reel_members(opened.db(), "rr");
  ASSERT_TRUE(members) << members.error();
  ASSERT_EQ(members->members.size(), 3u);
  EXPECT_EQ(members->members[1].source_file, "/v/2.mp4");
  EXPECT_EQ(members->members[1].duration_ms, 90000);
  // A file that occurs twice maps to its later offset.
  EXPECT_EQ(members->offsets, (std::map<std::string, int64_t>{{"m1", 150000}, {"m2", 60000}}));
}

TEST(ReelMembers, APlainVideoIsItsOwnMember) {
  // Two ways to have no members: the reel tables exist but hold no row for the hash, or the tables
  // are missing altogether.
  for (Layout layout : {Layout::Newest, Layout::WithoutHoldsOrReels}) {
    TempDir dir;
    { FixtureDb fixture(dir / "orvy.db", layout); }
    auto opened = library::open_library_db_at(dir / "orvy.db");
    EXPECT_EQ(reels_tables_exist(opened.db()), layout == Layout::Newest);
    auto members = load_reel_members(opened.db(), "vv");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->members.size(), 1u);
    EXPECT_EQ(members->members[0].file_hash, "vv");
    EXPECT_EQ(members->members[0].source_file, "");
    EXPECT_EQ(members->members[0].offset_ms, 0);
    // Neither a run nor an opening has measured "vv", so its length is unbounded.
    EXPECT_EQ(members->members[0].duration_ms, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(members->offsets.at("vv"), 0);
  }
}

TEST(ReelMembers, APlainVideoIsAsLongAsTheLibraryMeasuredIt) {
  TempDir dir;
  FixtureDb fixture(dir / "orvy.db");
  // The newest run of "vv" has no length and is passed over, so run 2 decides: 90.5 s is 90500 ms.
  // The 70.0 in `opened` is not used, as a run's length comes first. "oo" has no run and falls
  // back to its 12.25 s.
  fixture.exec("INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES "
               "(1, 'vv', '/v.mp4', 't', 80.0), (2, 'vv', '/v.mp4', 't', 90.5), (3, 'vv', '/v.mp4', 't', NULL);"
               "INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) VALUES "
               "('vv', '/v.mp4', 70.0, 't', 't'), ('oo', '/o.mp4', 12.25, 't', 't')");
  auto opened = library::open_library_db_at(dir / "orvy.db");
  struct Case {
    const char* hash;
    int64_t duration_ms;
  } cases[] = {{"vv", 90500}, {"oo", 12250}, {"never", std::numeric_limits<int64_t>::max()}};
  for (const auto& c : cases) {
    auto members = load_reel_members(opened.db(), c.hash);
    ASSERT_TRUE(members) << members.error();
    EXPECT_EQ(members->members.at(0).duration_ms, c.duration_ms) << c.hash;
  }
  // A span past its end is held there; one that starts past it is empty.
  auto vv = load_reel_members(opened.db(), "vv");
  // The end is the largest integer there is, so this also checks that the sum of start and span
  // doesn't overflow before it is cut to 90500.
  MemberSpan held = reel_time_to_member(*vv, 90000, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(held.start_ms, 90000);
  EXPECT_EQ(held.end_ms, 90500);
  // The start of 100000 is clamped to 90500 and the end is cut to the same value, which leaves an
  // empty span at the video's end.
  MemberSpan past = reel_time_to_member(*vv, 100000, 200000);
  EXPECT_EQ(past.end_ms - past.start_ms, 0);
}

TEST(ReelMembers, ABadRowIsTheDatabasesError) {
  TempDir dir;
  FixtureDb fixture(dir / "orvy.db");
  // The offset is text where an integer is read. Such a row must fail the load, not be skipped or
  // counted as 0.
  fixture.exec("INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 'soon', 1)");
  auto opened = library::open_library_db_at(dir / "orvy.db");
  auto members = load_reel_members(opened.db(), "rr");
  ASSERT_FALSE(members);
  EXPECT_EQ(members.error(), "Invalid column type Text at index: 2, name: offset_ms");
}

}  // namespace
}  // namespace orvy::library
