/*
 * Checks the repair of interrupted holds against a real database file, and the UTC timestamp text.
 * Each repair test inserts hold rows, runs the repair and compares one line of text that shows
 * every hold's status, flag and detail, so a change to a hold that should be left alone fails the
 * test too.
 */
#include "cuts/hold_recovery.h"

#include <gtest/gtest.h>

#include "core/time.h"
#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::cuts {
namespace {

using testing::FixtureDb;
using testing::TempDir;

// Holds of moments 1 and 2, given as (id, segment, status, quality, current).
struct Holds {
  // The order of these members matters: the folder must exist before the fixture creates the
  // database in it, and the database before it is opened.
  TempDir dir;
  FixtureDb fixture{dir / "orvy.db"};
  library::LibraryOpen opened = library::open_library_db_at(dir / "orvy.db");

  explicit Holds(const std::string& rows) {
    fixture.exec(
        "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/v', 't');"
        "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, created_at) VALUES "
        "(1, 1, 'aa', '/v', 0, 9, 't'), (2, 1, 'aa', '/v', 10, 19, 't');");
    fixture.exec("INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES " + rows);
  }
  const library::Db& db() { return opened.db(); }
  // "id:status:current" of every hold in id order, detail after a slash when set.
  std::string state() {
    // The inner query fixes the order of the joined rows. Joining '/' to a null detail gives null,
    // so COALESCE drops the slash as well.
    return fixture.scalar(
        "SELECT group_concat(id || ':' || status || ':' || current || COALESCE('/' || detail, ''), ' ') "
        "FROM (SELECT * FROM holds ORDER BY id)");
  }
};

// Hold 8 is the nearest earlier one, but its quality 'lost' rules it out, so the search goes back
// to 7.
TEST(RecoverInterruptedHolds, EarlierGoodHoldBecomesCurrentAgain) {
  Holds h("(7, 1, 1, 'aa', 'ready', 'held', 1), (8, 1, 1, 'aa', 'ready', 'lost', 1), (9, 1, 1, 'aa', 'tracking', NULL, 1)");
  ASSERT_TRUE(recover_interrupted_holds(h.db(), std::nullopt));
  EXPECT_EQ(h.state(), "7:ready:1 8:ready:0 9:failed:0/interrupted");
}

// Hold 3 has a good quality but is switched off, and 4 is switched on but failed, so neither
// qualifies.
TEST(RecoverInterruptedHolds, WithoutAGoodHoldTheFailureStaysCurrent) {
  Holds h("(3, 1, 1, 'aa', 'ready', 'partly', 0), (4, 1, 1, 'aa', 'failed', NULL, 1), (9, 1, 1, 'aa', 'tracking', NULL, 1)");
  ASSERT_TRUE(recover_interrupted_holds(h.db(), std::nullopt));
  EXPECT_EQ(h.state(), "3:ready:0 4:failed:0 9:failed:1/interrupted");
}

TEST(RecoverInterruptedHolds, HoldThatWasNotCurrentIsOnlyMarked) {
  Holds h("(1, 1, 1, 'aa', 'ready', 'held', 1), (2, 1, 1, 'aa', 'tracking', NULL, 0)");
  ASSERT_TRUE(recover_interrupted_holds(h.db(), std::nullopt));
  EXPECT_EQ(h.state(), "1:ready:1 2:failed:0/interrupted");
}

// The second call finds only hold 1, because 2 is no longer in 'tracking'.
TEST(RecoverInterruptedHolds, OneMomentOrAll) {
  Holds h("(1, 1, 1, 'aa', 'tracking', NULL, 1), (2, 2, 1, 'aa', 'tracking', NULL, 1)");
  ASSERT_TRUE(recover_interrupted_holds(h.db(), 2));
  EXPECT_EQ(h.state(), "1:tracking:1 2:failed:1/interrupted");
  ASSERT_TRUE(recover_interrupted_holds(h.db(), std::nullopt));
  EXPECT_EQ(h.state(), "1:failed:1/interrupted 2:failed:1/interrupted");
}

// Hold 1 is updated before the trigger stops hold 2, so its unchanged state shows that the
// rollback covers finished steps.
TEST(RecoverInterruptedHolds, ADatabaseErrorChangesNothing) {
  Holds h("(1, 1, 1, 'aa', 'tracking', NULL, 1), (2, 2, 1, 'aa', 'tracking', NULL, 1)");
  h.fixture.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON holds WHEN OLD.id = 2 BEGIN SELECT RAISE(ABORT, 'hold 2 is locked'); END");
  auto r = recover_interrupted_holds(h.db(), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hold 2 is locked");
  EXPECT_EQ(h.state(), "1:tracking:1 2:tracking:1");
}

// Covers a leap day, the last second of a year and a negative time, which gives the epoch.
TEST(NowTimestamp, CivilUtcText) {
  EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(utc_timestamp(1767225599), "2025-12-31T23:59:59+00:00");
  EXPECT_EQ(utc_timestamp(-5), "1970-01-01T00:00:00+00:00");
  std::string now = now_timestamp();
  EXPECT_EQ(now.size(), 25u);
  EXPECT_EQ(now.substr(19), "+00:00");
  // Fixed-width fields make text order the same as time order. The one second allows for the clock
  // ticking between the two calls.
  EXPECT_GE(now, utc_timestamp(unix_now() - 1));
}

}  // namespace
}  // namespace orvy::cuts
