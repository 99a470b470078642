/*
 * Runs the pick commands against a real library and real cache files and checks both the answer
 * and the rows left in `targets`. A case makes the library, fills member caches with boxes at
 * known times, and calls add_target through `pick`. The refusals matter as much as the picks,
 * because a refused pick must leave no row behind. The last case checks the stored text of a box
 * on its own.
 */
#include "people/targets.h"

#include <gtest/gtest.h>

#include "people/testdata/people_world.h"

namespace orvy::people {
namespace {

using testing::add_reel;
using testing::CacheFile;
using testing::FixtureDb;
using testing::kA;
using testing::kB;
using testing::TestApp;
using testing::Work;

constexpr const char* kBoxGone = "That box is no longer there. Pause on the frame again and pick them.";

Json pick(const std::string& hash, double t_s, int64_t box_id) {
  return Json{{"fileHash", hash}, {"tS", t_s}, {"boxId", box_id}};
}

// One line per row, columns parted by blanks, with hashes cut to their first 4 characters ("aaaa",
// "reel"). The columns must not be NULL, because sqlite3_column_text gives a null pointer for
// that.
std::string rows(FixtureDb& db) {
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.handle(),
                     "SELECT id, substr(file_hash, 1, 4), substr(member_hash, 1, 4), t_ms, box, class, box_id, current "
                     "FROM targets ORDER BY id", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < 8; ++i) out += std::string(i ? " " : "") + reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    out += "\n";
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(AddTarget, PicksABoxOnceAndAgainAfterRemoval) {
  Work w;
  TestApp t;
  auto db = w.library();
  CacheFile a(kA);
  // The corners need rounding on purpose: 0.123456 is stored as 0.1235 and 1/3 as 0.3333. The box
  // lies at 1000 ms, so the picks at 1.1 and 0.9 s are each 100 ms off, and the row still keeps
  // the box's own time.
  a.box(7, 1000, 0.123456, 0.25, 0.5, 1.0 / 3.0);
  auto first = t.call("add_target", pick(kA, 1.1, 7));
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(*first.value, 1);
  EXPECT_EQ(rows(db), fmt::format("1 aaaa aaaa 1000 [0.1235,0.25,0.5,0.3333] person 7 1\n"));
  EXPECT_EQ(*t.call("add_target", pick(kA, 0.9, 7)).value, 1);  // the same box: the same row, nothing written
  ASSERT_TRUE(t.call("remove_target", Json{{"id", 1}}).ok());
  EXPECT_EQ(db.scalar("SELECT current FROM targets WHERE id = 1"), "0");
  EXPECT_EQ(*t.call("add_target", pick(kA, 1, 7)).value, 1);
  // The count of 1 shows that picking again revived the removed row instead of adding a second
  // one.
  EXPECT_EQ(db.scalar("SELECT current || ' ' || COUNT(*) FROM targets"), "1 1");
  ASSERT_TRUE(t.call("remove_target", Json{{"id", 1}}).ok());
  ASSERT_TRUE(t.call("restore_target", Json{{"id", 1}}).ok());
  ASSERT_TRUE(t.call("restore_target", Json{{"id", 1}}).ok());  // already current still counts
  EXPECT_EQ(t.call("restore_target", Json{{"id", 5}}).error_text(), "Orvy has no record of that pick.");
  EXPECT_EQ(t.call("remove_target", Json{{"id", 5}}).error_text(), "Orvy has no record of that pick.");
}

TEST(AddTarget, Refusals) {
  Work w;
  TestApp t;
  EXPECT_EQ(t.call("add_target", pick(kA, 1, 7)).error_text(),
            "Orvy is still getting this video ready. Try picking them again in a moment.");
  {
    // This library opens and reads well but has a layout without the target tables, which gives a
    // different answer from having no library.
    FixtureDb old(w.dir / "orvy.db", orvy::testing::Layout::BeforeUserWindow);
    EXPECT_EQ(t.call("add_target", pick(kA, 1, 7)).error_text(),
              "Make a highlight once to bring Orvy up to date, then try again.");
    // Without the tables, taking a pick back has nothing to do.
    EXPECT_TRUE(t.call("remove_target", Json{{"id", 1}}).ok());
  }
  // The old database has to go first, so that the library made next has the current layout.
  std::filesystem::remove(w.dir / "orvy.db");
  auto db = w.library();
  CacheFile a(kA);
  a.box(1, 0, 0.1, 0.1, 0.3, 0.9);
  a.box(2, 2000, 0.1, 0.1, 0.3, 0.9);
  a.box(3, 2000, 0.4, 0.1, 0.6, 0.9, "person", "NULL", 1);
  a.box(4, 2000, 0.7, 0.1, 0.9, 0.9, "cat");
  struct Case {
    double t_s;
    int64_t box;
    std::string error;
  };
  // Box 1 lies at 0 ms, the others at 2000. 1.74 s is exactly 260 ms before box 2 and still finds
  // it, while 1.5 s is too far. Boxes 3 and 4 are found but refused, one for its `self` mark and
  // one for its class.
  for (const auto& c : std::vector<Case>{
           {-4, 1, ""},  // a negative time is the start
           {2.3, 1, kBoxGone},
           {1.5, 2, kBoxGone},  // 500 ms away
           {1.74, 2, ""},
           {2, 9, kBoxGone},
           {2, 3, "Orvy leaves out whoever is carrying the camera \u2014 they are in every frame, so featuring them "
                  "would change nothing."},
           {2, 4, "Orvy can only feature people and animals."},
       }) {
    auto r = t.call("add_target", pick(kA, c.t_s, c.box));
    EXPECT_EQ(r.error_text(), c.error) << c.t_s << " " << c.box;
  }
  // Just the two cases without an error, boxes 1 and 2, left a row.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM targets"), "2");
  EXPECT_EQ(t.call("add_target", Json{{"fileHash", kA}, {"tS", 1}}).error_text().find("missing required key boxId") !=
                std::string::npos,
            true);
}

// A cache whose rows are not as the worker writes them (a time stored as a
// fraction) is answered with a sentence, not the reader's own words.
TEST(AddTarget, ACacheOfTheWrongShapeIsTold) {
  Work w;
  TestApp t;
  auto db = w.library();
  CacheFile a(kA);
  // 1000.5 cannot become an integer without loss, so SQLite keeps it as a real number, and reading
  // it as an integer time fails.
  a.exec("INSERT INTO boxes (id, t_ms, x0, y0, x1, y1, class, score, self) VALUES (1, 1000.5, 0.1, 0.1, 0.3, 0.9, "
         "'person', 0.9, 0)");
  EXPECT_EQ(t.call("add_target", pick(kA, 1, 1)).error_text(),
            "Orvy couldn't read what it found of the people in this video. Look for people again to replace it.");
  // The cache is read before the write begins, so the failure leaves no row.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM targets"), "0");
}

TEST(AddTarget, InAReelTheNearestMemberHoldsTheBox) {
  Work w;
  TestApp t;
  auto db = w.library();
  add_reel(db);
  CacheFile a(kA), b(kB);
  a.box(5, 9800, 0.1, 0.1, 0.3, 0.9);  // reel 9,800 ms
  b.box(5, 100, 0.5, 0.1, 0.7, 0.9);   // reel 10,100 ms
  // Both members have a box 5. From 10,000 ms the one in kA is 200 ms away and the one in kB 100
  // ms, so kB wins. The row stores 100, the time on kB's own clock.
  auto r = t.call("add_target", pick("reel", 10.0, 5));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(rows(db), "1 reel bbbb 100 [0.5,0.1,0.7,0.9] person 5 1\n");
  // Equally far: the member of the earlier of t − 260, t, t + 260 wins.
  b.exec("UPDATE boxes SET t_ms = 200 WHERE id = 5");
  // kB's box now lies at reel 10,200 ms and kA's at 9,800, both 200 ms away; t − 260 = 9,740 falls
  // in kA, which is therefore asked first. Another member means another pick, hence row 2.
  r = t.call("add_target", pick("reel", 10.0, 5));
  EXPECT_EQ(db.scalar("SELECT member_hash FROM targets WHERE id = 2"), kA);
}

TEST(AddTarget, BoxTextRounding) {
  // 0.00005 scales to 0.5, and a half rounds away from zero, giving 0.0001. 0.99996 scales to
  // 9999.6 and becomes 1.0.
  EXPECT_EQ(box_text({0, 0.00005, 0.99996, 1}), "[0.0,0.0001,1.0,1.0]");
  EXPECT_EQ(box_text({0.12344, 0.5, 0.25, 0.3}), "[0.1234,0.5,0.25,0.3]");
}

}  // namespace
}  // namespace orvy::people
