/*
 * Exercises needs_recut on database files: each case builds a fresh library, applies one piece of
 * SQL and compares the answer for run 1. The first table starts from a run whose cut matches its
 * render, so a true there comes from the edit alone. The second table uses older layouts and
 * checks that a test is skipped when its columns are absent. A last check asks about a run that
 * has no row.
 */
#include "cuts/recut_rule.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

// A run rendered with moments 3, 8 and 12, joined with cuts, holds 4 and 9
// (listed as 9, 4, 9) on kept moments; moment 20 was never in the cut.
constexpr const char* kRenderedRun =
    "INSERT INTO runs (id, file_hash, source_file, created_at, cut_signature, joins, rendered_joins, rendered_holds) "
    "VALUES (1, 'aa', '/a', 't', '3,8,12', NULL, 'cut', '9, 4,9');"
    "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
    "auto_selected, created_at) VALUES (3, 1, 'aa', '/a', 0, 1000, 100, 900, 1, 't'), "
    "(8, 1, 'aa', '/a', 2000, 3000, NULL, NULL, 1, 't'), (12, 1, 'aa', '/a', 4000, 5000, NULL, NULL, 1, 't'), "
    "(20, 1, 'aa', '/a', 6000, 7000, NULL, NULL, 0, 't');"
    "INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES "
    "(4, 3, 1, 'aa', 'ready', 'held', 1), (9, 8, 1, 'aa', 'ready', 'partly', 1)";

// Only the newest layout receives kRenderedRun, because that text also fills the holds table; for
// the other layouts `edit` must insert the run and its moments itself. The state is checked with
// EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a function
// that returns bool.
bool rule_after(const std::string& edit, Layout layout = Layout::Newest) {
  CutWorld w(layout);
  if (layout == Layout::Newest) w.exec(kRenderedRun);
  w.exec(edit);
  auto opened = library::open_library_db_at(w.work() / "orvy.db");
  EXPECT_EQ(opened.state(), library::LibraryOpen::State::Connected);
  return needs_recut(opened.db(), 1);
}

// The untouched case also covers the reading of rendered_holds: '9, 4,9' has a space, a repeat and
// the wrong order, yet must equal the current holds 4 and 9. Removing moment 8 changes the
// signature from "3,8,12" to "3,12". A NULL rendered_holds reads as an empty list, which differs
// from 4 and 9.
TEST(NeedsRecut, ComparesTheCutWithItsLastRender) {
  struct Case {
    const char* what;
    std::string edit;
    bool expect;
  } cases[] = {
      {"untouched", "", false},
      // 1. moments
      {"a moment removed", "UPDATE segments SET user_kept = 0 WHERE id = 8", true},
      {"a moment added", "UPDATE segments SET user_added = 1 WHERE id = 20", true},
      {"removed and restored", "UPDATE segments SET user_kept = 1 WHERE id = 8", false},
      {"no signature, left as chosen", "UPDATE runs SET cut_signature = NULL", false},
      {"no signature, one removed", "UPDATE runs SET cut_signature = NULL; UPDATE segments SET user_kept = 0 WHERE id = 12",
       true},
      {"an empty signature with kept moments", "UPDATE runs SET cut_signature = ''", true},
      // 2. trims
      {"a kept moment trimmed", "UPDATE segments SET user_start_ms = 200, user_end_ms = 900 WHERE id = 3", true},
      {"trimmed to its unedited span", "UPDATE segments SET user_start_ms = 100, user_end_ms = 900 WHERE id = 3", false},
      {"only one side set", "UPDATE segments SET user_start_ms = 2500 WHERE id = 8", false},
      // 3. joins
      {"fade against a NULL render", "UPDATE runs SET joins = 'fade', rendered_joins = NULL", true},
      {"cut against a NULL render", "UPDATE runs SET joins = 'cut', rendered_joins = NULL", false},
      // 4. holds
      {"a new good hold on a kept moment", "INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) "
                                           "VALUES (11, 12, 1, 'aa', 'ready', 'held', 1)", true},
      {"a hold still tracking", "INSERT INTO holds (id, segment_id, run_id, file_hash, status, current) "
                                "VALUES (11, 12, 1, 'aa', 'tracking', 1)", false},
      {"a good hold on a moment not in the cut", "INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, "
                                                 "current) VALUES (11, 20, 1, 'aa', 'ready', 'held', 1)", false},
      {"a hold switched off", "UPDATE holds SET current = 0 WHERE id = 9", true},
      {"no holds rendered", "UPDATE runs SET rendered_holds = NULL", true},
  };
  // Each call builds its own world, so an edit can't carry over into the next case.
  for (const auto& c : cases) EXPECT_EQ(rule_after(c.edit), c.expect) << c.what;
}

// In the first case the only auto-selected moment has been removed, which would be a difference if
// the moments were compared; the expected false shows that the column probe stopped the test. In
// the second the stored signature "1" meets an empty one, and in the third "1" meets "1".
TEST(NeedsRecut, MakesOnlyTheTestsALibraryAllows) {
  struct Case {
    Layout layout;
    std::string rows;
    bool expect;
  } cases[] = {
      // No edit columns and no holds: nothing to compare.
      {Layout::BeforeCutEdits,
       "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/a', 't');"
       "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_kept, created_at) "
       "VALUES (1, 'aa', '/a', 0, 1, 1, 0, 't')",
       false},
      // Edit columns but no holds: the moments still count.
      {Layout::WithoutHoldsOrReels,
       "INSERT INTO runs (id, file_hash, source_file, created_at, cut_signature) VALUES (1, 'aa', '/a', 't', '1');"
       "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_kept, created_at) "
       "VALUES (1, 1, 'aa', '/a', 0, 1, 1, 0, 't')",
       true},
      {Layout::WithoutHoldsOrReels,
       "INSERT INTO runs (id, file_hash, source_file, created_at, cut_signature) VALUES (1, 'aa', '/a', 't', '1');"
       "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
       "VALUES (1, 1, 'aa', '/a', 0, 1, 1, 't')",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_after(c.rows, c.layout), c.expect) << c.rows;
  // A run that does not exist differs from nothing.
  CutWorld w;
  // For run 42 both signatures come out empty and equal, no trim is counted, and read_render_state
  // finds no row, which ends the check with false.
  auto opened = library::open_library_db_at(w.work() / "orvy.db");
  EXPECT_FALSE(needs_recut(opened.db(), 42));
}

}  // namespace
}  // namespace orvy::cuts
