/*
 * Checks that undoing restores joins and holds from the recorded render, and that undo_finish and
 * unhold succeed without effect when there is nothing to work on. Each case fills a fresh library
 * with SQL, runs the command and reads the tables back.
 */
#include "cuts/undo.h"

#include "cuts/holds.h"
#include "cuts/render_state.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

TEST(UndoFinish, PutsJoinsAndHoldsBackToTheLastRender) {
  struct Case {
    const char* rendered_holds;  // SQL literal
    // Of the recorded list, 12, 15 and 16 match holds of the run. The entries x and ++17 are not
    // numbers and are dropped, while -3 is a number that matches no hold.
    std::string current;         // ids switched on afterwards
  } cases[] = {{"'12, 15 ,x,+16,++17,-3'", "12,15,16"}, {"NULL", ""}, {"''", ""}};
  for (const auto& c : cases) {
    CutWorld w;
    w.seed_run();
    // Hold 17 starts switched on and must end off, which shows that the old set is cleared. Hold
    // 20 belongs to run 2 and must not change.
    w.exec(fmt::format("UPDATE runs SET joins = 'fade', rendered_joins = NULL, rendered_holds = {} WHERE id = 1;"
                       "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (2, 'ww', '/w', 't');"
                       "INSERT INTO holds (id, segment_id, run_id, file_hash, current) VALUES (12, 1, 1, 'vv', 0),"
                       "(15, 1, 1, 'vv', 0), (16, 1, 1, 'vv', 0), (17, 1, 1, 'vv', 1), (20, 1, 2, 'ww', 1)",
                       c.rendered_holds));
    ASSERT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
    EXPECT_EQ(w.scalar("SELECT group_concat(id) FROM holds WHERE current = 1 AND run_id = 1"), c.current);
    EXPECT_EQ(w.scalar("SELECT COALESCE(joins, 'null') FROM runs WHERE id = 1"), "null");
    EXPECT_EQ(w.scalar("SELECT current FROM holds WHERE id = 20"), "1");  // another run's hold
    EXPECT_EQ(w.call("undo_finish", {{"runId", 9}}).error_text(), "Orvy has no record of that highlight.");
  }
  // The long number does not fit in 64 bits and is skipped like 9x, without ending the parse.
  EXPECT_EQ(parse_hold_ids(" 7,\t8 , 9x, 99999999999999999999, -2"), (std::vector<int64_t>{7, 8, -2}));
}

TEST(UndoFinishAndUnhold, QuietlyDoNothingWithoutHolds) {
  {
    CutWorld w(std::nullopt);
    EXPECT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
    EXPECT_TRUE(w.call("unhold", {{"segmentId", 1}}).value->is_null());
  }
  // Here a library and a run exist but hold support does not, a separate early return from having
  // no library.
  CutWorld w(Layout::WithoutHoldsOrReels);
  w.seed_run();
  EXPECT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
  EXPECT_TRUE(w.call("unhold", {{"segmentId", 1}}).value->is_null());
}

TEST(Unhold, SwitchesOffEveryHoldOfTheMoment) {
  CutWorld w;
  w.seed_run();
  w.exec("INSERT INTO holds (segment_id, run_id, file_hash, current) VALUES (1, 1, 'vv', 1), (1, 1, 'vv', 1), (2, 1, 'vv', 1)");
  ASSERT_TRUE(w.call("unhold", {{"segmentId", 1}}).ok());
  EXPECT_EQ(w.scalar("SELECT group_concat(segment_id) FROM holds WHERE current = 1"), "2");
}

}  // namespace
}  // namespace orvy::cuts
