/*
 * Loads members from temporary library files and checks the three outcomes of load_reel_members: a
 * list ordered by position, the hash as its own member, and a database error passed on.
 */
#include "cuts/reel_members.h"

#include <gtest/gtest.h>

#include <limits>

#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::cuts {
namespace {

using testing::FixtureDb;
using testing::Layout;
using testing::TempDir;

TEST(ReelMembers, MembersInPositionOrderWithTheirOffsets) {
  TempDir dir;
  FixtureDb fixture(dir / "orvy.db");
  // The rows go in as positions 2, 0, 1, so the expected order can't come from insertion order.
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
  // The newest layout has the tables but no row for 'vv', the other lacks the tables; both paths
  // must give the same single member.
  for (Layout layout : {Layout::Newest, Layout::WithoutHoldsOrReels}) {
    TempDir dir;
    { FixtureDb fixture(dir / "orvy.db", layout); }
    // The fixture was destroyed at the end of its own block, before the library is opened here.
    auto opened = library::open_library_db_at(dir / "orvy.db");
    EXPECT_EQ(reels_tables_exist(opened.db()), layout == Layout::Newest);
    auto members = load_reel_members(opened.db(), "vv");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->members.size(), 1u);
    EXPECT_EQ(members->members[0].file_hash, "vv");
    EXPECT_EQ(members->members[0].source_file, "");
    EXPECT_EQ(members->members[0].offset_ms, 0);
    EXPECT_EQ(members->members[0].duration_ms, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(members->offsets.at("vv"), 0);
  }
}

TEST(ReelMembers, ABadRowIsTheDatabasesError) {
  TempDir dir;
  FixtureDb fixture(dir / "orvy.db");
  // SQLite stores a text it can't convert even in an integer column, so 'soon' is accepted here
  // and fails only when offset_ms is read as an integer.
  fixture.exec("INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 'soon', 1)");
  auto opened = library::open_library_db_at(dir / "orvy.db");
  auto members = load_reel_members(opened.db(), "rr");
  ASSERT_FALSE(members);
  EXPECT_EQ(members.error(), "Invalid column type Text at index: 2, name: offset_ms");
}

}  // namespace
}  // namespace orvy::cuts
