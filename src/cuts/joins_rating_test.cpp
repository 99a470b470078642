/*
 * Calls the commands by name in a small test library and then reads the tables with SQL, so both
 * the reply and the stored rows are checked. Worlds without a library, or with an older table
 * layout, show which commands refuse and which quietly do nothing. An empty error text means that
 * the call succeeded.
 */
#include "cuts/joins_rating.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

constexpr const char* kNoLibrary = "Make a highlight first — Orvy has nothing saved for this file yet.";

// Run 1 and its moment 1 are the ids the tests below call with. Joins, rating and holds are left
// unset.
void seed_run(CutWorld& w) {
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'vv', '/v', 't');"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
         "VALUES (1, 1, 'vv', '/v', 0, 1000, 1, 't')");
}

TEST(SetJoins, StoresAKnownStyle) {
  CutWorld w;
  seed_run(w);
  // The cases share one library and run in order: "fade" is stored first, and the two refused
  // calls after it must leave it in place.
  struct Case {
    int64_t run;
    std::string style, expect;
  } cases[] = {
      {1, "fade", ""},
      {1, "Fade", "Fade is not a way Orvy joins moments. It can use straight cuts or quick fades."},
      {9, "cut", "Orvy has no record of that highlight."},
  };
  for (const auto& c : cases) EXPECT_EQ(w.call("set_joins", {{"runId", c.run}, {"style", c.style}}).error_text(), c.expect);
  EXPECT_EQ(w.scalar("SELECT joins FROM runs WHERE id = 1"), "fade");

  CutWorld none(std::nullopt);
  EXPECT_EQ(none.call("set_joins", {{"runId", 1}, {"style", "Fade"}}).error_text(),
            "Fade is not a way Orvy joins moments. It can use straight cuts or quick fades.");  // before the library
  EXPECT_EQ(none.call("set_joins", {{"runId", 1}, {"style", "cut"}}).error_text(), kNoLibrary);
  // A library without the holds tables is refused even though the style is valid.
  CutWorld old(Layout::WithoutHoldsOrReels);
  EXPECT_EQ(old.call("set_joins", {{"runId", 1}, {"style", "cut"}}).error_text(),
            "Make a highlight once to bring Orvy up to date, then try again.");
}

TEST(UndoFinish, PutsJoinsAndHoldsBackToTheLastRender) {
  // In the first text "x" and "++17" are not numbers, and -3 is read but matches no hold, which
  // leaves 12, 15 and 16. Both NULL and an empty text mean that the last render used no holds.
  struct Case {
    const char* rendered_holds;  // SQL literal
    std::string current;         // ids switched on afterwards
  } cases[] = {{"'12, 15 ,x,+16,++17,-3'", "12,15,16"}, {"NULL", ""}, {"''", ""}};
  for (const auto& c : cases) {
    CutWorld w;
    seed_run(w);
    // Hold 17 starts switched on and must go off, as the render did not use it. Hold 20 is on the
    // same moment but belongs to run 2, so it shows that the undo goes by run and not by moment.
    w.exec(fmt::format("UPDATE runs SET joins = 'fade', rendered_joins = NULL, rendered_holds = {} WHERE id = 1;"
                       "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (2, 'ww', '/w', 't');"
                       "INSERT INTO holds (id, segment_id, run_id, file_hash, current) VALUES (12, 1, 1, 'vv', 0),"
                       "(15, 1, 1, 'vv', 0), (16, 1, 1, 'vv', 0), (17, 1, 1, 'vv', 1), (20, 1, 2, 'ww', 1)",
                       c.rendered_holds));
    ASSERT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
    EXPECT_EQ(w.scalar("SELECT group_concat(id) FROM holds WHERE current = 1 AND run_id = 1"), c.current);
    // rendered_joins was NULL, and the undo copies that NULL over "fade" instead of writing "cut".
    EXPECT_EQ(w.scalar("SELECT COALESCE(joins, 'null') FROM runs WHERE id = 1"), "null");
    EXPECT_EQ(w.scalar("SELECT current FROM holds WHERE id = 20"), "1");  // another run's hold
    EXPECT_EQ(w.call("undo_finish", {{"runId", 9}}).error_text(), "Orvy has no record of that highlight.");
  }
  // Spaces and tabs around a number are trimmed and a negative id is kept, while "9x" and a number
  // too large for 64 bits are dropped.
  EXPECT_EQ(parse_hold_ids(" 7,\t8 , 9x, 99999999999999999999, -2"), (std::vector<int64_t>{7, 8, -2}));
}

TEST(UndoFinishAndUnhold, QuietlyDoNothingWithoutHolds) {
  {
    // Without a library file there is nothing to switch off, so both commands succeed with null
    // where set_joins would fail.
    CutWorld w(std::nullopt);
    EXPECT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
    EXPECT_TRUE(w.call("unhold", {{"segmentId", 1}}).value->is_null());
  }
  CutWorld w(Layout::WithoutHoldsOrReels);
  seed_run(w);
  EXPECT_TRUE(w.call("undo_finish", {{"runId", 1}}).value->is_null());
  EXPECT_TRUE(w.call("unhold", {{"segmentId", 1}}).value->is_null());
}

TEST(Unhold, SwitchesOffEveryHoldOfTheMoment) {
  CutWorld w;
  seed_run(w);
  // Two current holds on moment 1 and one on moment 2: only the latter may remain.
  w.exec("INSERT INTO holds (segment_id, run_id, file_hash, current) VALUES (1, 1, 'vv', 1), (1, 1, 'vv', 1), (2, 1, 'vv', 1)");
  ASSERT_TRUE(w.call("unhold", {{"segmentId", 1}}).ok());
  EXPECT_EQ(w.scalar("SELECT group_concat(segment_id) FROM holds WHERE current = 1"), "2");
}

TEST(RateRun, StoresTheRatingWithTheKnownReasons) {
  CutWorld w;
  seed_run(w);
  // The cases overwrite the same run in turn. The unknown "nice" is dropped, and a null rating
  // clears the 2 stored just before it, ignoring "short". The last two are refused, so the cleared
  // values stay.
  struct Case {
    Json rating;
    Json reasons;
    std::string error, stored;
  } cases[] = {
      {4, {"found_good", "nice", "clean_cuts", "found_good"}, "", "4 found_good,clean_cuts,found_good"},
      {2, {"nice"}, "", "2 null"},
      {nullptr, {"short"}, "", "null null"},
      {6, {"short"}, "A rating runs from 1 to 5.", "null null"},
      {0, Json::array(), "A rating runs from 1 to 5.", "null null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.call("rate_run", {{"runId", 1}, {"rating", c.rating}, {"reasons", c.reasons}}).error_text(), c.error);
    EXPECT_EQ(w.scalar("SELECT COALESCE(user_rating, 'null') || ' ' || COALESCE(user_reasons, 'null') FROM runs"), c.stored);
  }
  // An unknown run is not reported: the update matches no row and the call still succeeds.
  EXPECT_TRUE(w.call("rate_run", {{"runId", 9}, {"rating", 3}, {"reasons", Json::array()}}).ok());  // no such run
  CutWorld none(std::nullopt);
  // The rating may be left out altogether, but the library is needed even to clear one.
  EXPECT_EQ(none.call("rate_run", {{"runId", 1}, {"reasons", Json::array()}}).error_text(), kNoLibrary);
  // This layout lacks the rating columns.
  CutWorld old(Layout::BeforeUserWindow);
  EXPECT_EQ(old.call("rate_run", {{"runId", 1}, {"rating", 3}, {"reasons", Json::array()}}).error_text(),
            "Make a highlight once to bring Orvy up to date, then try again.");
}

}  // namespace
}  // namespace orvy::cuts
