/*
 * Runs the cut-edit commands by name through `CutWorld` and checks both their answers and the rows
 * they leave behind. Each test starts its own world, usually filled by `seed_cut`, and `row`
 * flattens a segment into one string so that window, trim and flags are compared together. Several
 * tests loop over a table of cases on one shared world, so earlier successful cases change what
 * later ones meet. Errors are compared as whole messages, so rewording one in the commands means
 * changing it here too.
 */
#include "cuts/cut_edits.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

constexpr const char* kNoLibrary = "Make a highlight first — Orvy has nothing saved for this file yet.";
constexpr const char* kOutOfDate = "Make a highlight once to bring Orvy up to date, then try again.";

// Run 1: a plain video "vv" with worker moments 1 [10 s, 20 s] and 2 [30 s, 40 s]
// whose cut starts at 29 s, and an unchosen moment 3. Run 2: a reel "rr" of
// m1 (0 to 60 s) and m2 (from 60 s), with moment 10 in m2.
void seed_cut(CutWorld& w) {
  // The reel's 150 s are its members' 60000 and 90000 ms together. Moment 10 is stored in m2's own
  // time, so its 1000 to 2000 is 61 to 62 s of the reel. Moment 2 has a cut window wider than its
  // span, which shows whether neighbours are measured by window or by start_ms.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'vv', '/v/plain.mp4', 't'),"
         "(2, 'rr', '/v/1.mp4', 't');"
         "INSERT INTO reels VALUES ('rr', 'Trip', 150, 't');"
         "INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 0, 60000), ('rr', 1, 'm2', '/v/2.mp4', 60000, 90000);"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
         "heuristic_score, auto_selected, created_at) VALUES "
         "(1, 1, 'vv', '/v/plain.mp4', 10000, 20000, NULL, NULL, 0.9, 1, 't'),"
         "(2, 1, 'vv', '/v/plain.mp4', 30000, 40000, 29000, 40000, 0.8, 1, 't'),"
         "(3, 1, 'vv', '/v/plain.mp4', 50000, 55000, NULL, NULL, 0.2, 0, 't'),"
         "(10, 2, 'm2', '/v/2.mp4', 1000, 2000, NULL, NULL, 0.5, 1, 't')");
}

// In SQL, joining text with NULL gives NULL, so the columns that may be empty go through COALESCE;
// otherwise one missing trim would blank the whole string.
std::string row(CutWorld& w, int64_t id) {
  return w.scalar(fmt::format(
      "SELECT file_hash || ' ' || source_file || ' ' || start_ms || '-' || end_ms || ' trim ' || "
      "COALESCE(user_start_ms, 'none') || '-' || COALESCE(user_end_ms, 'none') || ' added ' || COALESCE(user_added, 'null') "
      "|| ' kept ' || COALESCE(user_kept, 'null') FROM segments WHERE id = {}",
      id));
}

TEST(AddToCut, PutsTheFreeFootageOfASpanInTheCut) {
  CutWorld w;
  seed_cut(w);
  // The order matters, since each added row becomes a neighbour for the next cases. After the
  // first and third, 25 to 26 s is still free, so 25.0 to 25.4 fails for its own 400 ms and not
  // for lack of footage.
  struct Case {
    int64_t run;
    double start, end;
    std::string expect;  // the new row, or the error
  } cases[] = {
      {1, 20.0, 25.0, "vv /v/plain.mp4 20000-25000 trim 20000-25000 added 1 kept null"},  // starts at a kept end
      {1, 15.0, 25.0, "That moment is already in the highlight. Drag its edges to change it."},
      {1, 26.0, 35.0, "vv /v/plain.mp4 26000-29000 trim 26000-29000 added 1 kept null"},  // up to the next window start
      {1, 25.0, 25.4, "There isn't room for another moment there."},
      {1, 47.0, 45.0, "There isn't room for another moment there."},  // end before start
      {2, 65.0, 70.0, "m2 /v/2.mp4 5000-10000 trim 5000-10000 added 1 kept null"},  // member time and file
      {9, 1.0, 2.0, "Orvy has no record of that highlight."},
  };
  for (const auto& c : cases) {
    auto r = w.call("add_to_cut", {{"runId", c.run}, {"startS", c.start}, {"endS", c.end}});
    if (r.ok()) {
      ASSERT_TRUE(r.value->is_number_integer());
      EXPECT_EQ(row(w, r.value->get<int64_t>()), c.expect) << c.start;
    } else {
      EXPECT_EQ(r.error_text(), c.expect) << c.start;
    }
  }
  // Four seeded moments and three successful additions; the refused cases left no row.
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM segments"), "7");
  // The highest seeded id is 10, so the first addition is 11. Only the length of its timestamp is
  // checked, because the time itself differs on each run of the test.
  EXPECT_EQ(w.scalar("SELECT length(created_at) FROM segments WHERE id = 11"), "25");
}

// A plain video is as long as the library measured it (its run's length,
// else its length when opened): nothing of a moment lies past its end.
TEST(CutEdits, MomentsStayInsideTheVideo) {
  CutWorld w;
  // Run 3 carries its own length of 90 s. Run 4 has none, so the 30 s from `opened` has to limit
  // it.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES (3, 'ww', '/v/w.mp4', 't', 90.0),"
         "(4, 'oo', '/v/o.mp4', 't', NULL);"
         "INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) "
         "VALUES ('oo', '/v/o.mp4', 30.0, 't', 't')");
  // An end past the video is cut back to it, while a start past it leaves nothing to add. The
  // 1e300 case is far more milliseconds than an int64_t can hold and must still end in the
  // ordinary refusal.
  struct Case {
    int64_t run;
    double start, end;
    std::string expect;  // the new row, or the error
  } cases[] = {
      {3, 80.0, 1e9, "ww /v/w.mp4 80000-90000 trim 80000-90000 added 1 kept null"},
      {3, 95.0, 100.0, "There isn't room for another moment there."},
      {3, 1e300, 1e308, "There isn't room for another moment there."},
      {4, 25.0, 40.0, "oo /v/o.mp4 25000-30000 trim 25000-30000 added 1 kept null"},
  };
  for (const auto& c : cases) {
    auto r = w.call("add_to_cut", {{"runId", c.run}, {"startS", c.start}, {"endS", c.end}});
    if (r.ok()) {
      EXPECT_EQ(row(w, r.value->get<int64_t>()), c.expect) << c.start;
    } else {
      EXPECT_EQ(r.error_text(), c.expect) << c.start;
    }
  }
  // Only the first case added a moment to run 3, so the smallest id is that one.
  const std::string first = w.scalar("SELECT MIN(id) FROM segments WHERE run_id = 3");
  // The start may move earlier than the 80 s it was added with, while the huge end is again held
  // at 90 s.
  auto trimmed = w.call("trim_in_cut", {{"id", std::stoll(first)}, {"startS", 70.0}, {"endS", 1e308}});
  ASSERT_TRUE(trimmed.ok()) << trimmed.error_text();
  EXPECT_EQ(trimmed.value->dump(), R"({"start_s":70.0,"end_s":90.0})");
}

// Plain SQLite row ids would repeat here: the deleted row had the highest id, and the next insert
// would take the same number. A stale id would then name a different moment.
TEST(AddToCut, IdsAreNeverHandedOutAgain) {
  CutWorld w;
  seed_cut(w);
  auto first = w.call("add_to_cut", {{"runId", 1}, {"startS", 60.0}, {"endS", 62.0}});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(w.call("unmark_in_cut", {{"id", *first.value}}).ok());
  auto second = w.call("add_to_cut", {{"runId", 1}, {"startS", 60.0}, {"endS", 62.0}});
  ASSERT_TRUE(second.ok());
  EXPECT_GT(second.value->get<int64_t>(), first.value->get<int64_t>());
}

TEST(CutEdits, RefusalsOfMissingAndOlderLibraries) {
  // The arguments are valid, so a refusal below comes from the library's state and not from
  // reading them.
  Json add = {{"runId", 1}, {"startS", 1.0}, {"endS", 3.0}};
  Json trim = {{"id", 1}, {"startS", 1.0}, {"endS", 3.0}};
  Json id = {{"id", 1}};
  {
    CutWorld w(std::nullopt);
    for (auto name : {"add_to_cut", "trim_in_cut", "untrim", "remove_from_cut", "undo_add", "restore_to_cut", "unmark_in_cut"})
      EXPECT_EQ(w.call(name, std::string(name) == "add_to_cut" ? add : std::string(name) == "trim_in_cut" ? trim : id)
                    .error_text(),
                kNoLibrary)
          << name;
  }
  // The first layout lacks the cut-edit columns; the second has them but lacks the user's window.
  // Adding and trimming need both, so they refuse either one.
  for (Layout layout : {Layout::BeforeCutEdits, Layout::BeforeUserWindow}) {
    CutWorld w(layout);
    w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'vv', '/v', 't');"
           "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
           "VALUES (1, 1, 'vv', '/v', 0, 5000, 1, 't')");
    EXPECT_EQ(w.call("add_to_cut", add).error_text(), kOutOfDate);
    EXPECT_EQ(w.call("trim_in_cut", trim).error_text(), kOutOfDate);
    EXPECT_TRUE(w.call("untrim", id).value->is_null());  // nothing to take back
    // Removing and restoring need only `user_kept`, so they work on both older layouts.
    EXPECT_TRUE(w.call("remove_from_cut", id).ok());
    EXPECT_EQ(w.scalar("SELECT user_kept FROM segments WHERE id = 1"), "0");
    EXPECT_TRUE(w.call("restore_to_cut", id).ok());
    EXPECT_EQ(w.scalar("SELECT COALESCE(user_kept, 'null') FROM segments WHERE id = 1"), "null");
    bool cut_edits = layout != Layout::BeforeCutEdits;
    // A successful call has an empty error text, which lets one comparison cover both layouts.
    EXPECT_EQ(w.call("undo_add", id).error_text(), cut_edits ? "" : kOutOfDate);
    // With the newer of the two layouts the command gets as far as its own rule, and moment 1 is
    // refused because the user did not make it.
    EXPECT_EQ(w.call("unmark_in_cut", id).error_text(),
              cut_edits ? "Only a moment you marked can be taken out like that." : kOutOfDate);
  }
  {
    // A library that cannot be read is told as such, never taken for an old one.
    CutWorld w(std::nullopt);
    // The file begins like a real SQLite database and goes on with junk, so it is recognised and
    // then fails to read. The length 16 is given because the header ends in a zero byte, which a
    // plain C string would drop.
    testing::write_file(w.work() / "orvy.db", std::string("SQLite format 3\0", 16) + std::string(4000, '\x7f'));
    const std::string damaged =
        "Orvy's file orvy.db is damaged. Move it out of Orvy's folder (keep it), and Orvy will start a new one.";
    EXPECT_EQ(w.call("add_to_cut", add).error_text(), damaged);
    // A command from outside the cut edits has to give the same message for the same file.
    EXPECT_EQ(w.call("rate_run", {{"runId", 1}, {"rating", 4}, {"reasons", Json::array()}}).error_text(), damaged);
  }
  CutWorld w;
  // Text that looks like a number is not converted; the message names the argument, the command
  // and the type expected.
  EXPECT_EQ(w.call("add_to_cut", {{"runId", "1"}, {"startS", 1.0}, {"endS", 3.0}}).error_text(),
            "invalid args `runId` for command `add_to_cut`: invalid type: string \"1\", expected i64");
}

TEST(TrimInCut, ClampsToTheNeighboursAndAnswersReelSeconds) {
  CutWorld w;
  seed_cut(w);
  // A user moment between the two worker moments, and one that is not in the cut.
  w.exec("INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, user_start_ms, user_end_ms, "
         "auto_selected, user_added, created_at) VALUES (4, 1, 'vv', '/v', 22000, 24000, 22000, 24000, 0, 1, 't'),"
         "(5, 1, 'vv', '/v', 45000, 46000, NULL, NULL, 0, 0, 't'),"
         "(6, 2, 'zz', '/v/z.mp4', 0, 1000, NULL, NULL, 1, 0, 't'), (7, 9, 'vv', '/v', 0, 1000, NULL, NULL, 1, 0, 't')");
  // Moment 4 is clamped by the end of moment 1 at 20 s and by moment 2's cut window at 29 s, not
  // by its start_ms of 30 s. Moment 3 grows past its own 50 to 55 s, as a trim may widen a moment.
  // Moment 6 belongs to a file outside its reel, and moment 7 to a run that does not exist.
  struct Case {
    int64_t id;
    double start, end;
    std::string expect;  // {start_s,end_s} or the error
  } cases[] = {
      {4, 15.0, 35.0, R"({"start_s":20.0,"end_s":29.0})"},  // grows up to, not over, both neighbours
      {10, 65.0, 69.0, R"({"start_s":65.0,"end_s":69.0})"}, // reel seconds back
      {3, 49.0, 56.0, R"({"start_s":49.0,"end_s":56.0})"},  // need not be in the cut
      {4, 21.0, 21.3, "A moment has to be at least half a second long."},
      {4, 23.0, 22.0, "A moment has to be at least half a second long."},
      {10, 30.0, 35.0, "A moment cannot be trimmed into a different video."},
      {6, 1.0, 3.0, "That moment is not part of this cut's footage."},
      {7, 1.0, 3.0, "Orvy has no record of that highlight."},
      {99, 1.0, 3.0, "Orvy has no record of that moment."},
  };
  for (const auto& c : cases) {
    auto r = w.call("trim_in_cut", {{"id", c.id}, {"startS", c.start}, {"endS", c.end}});
    // Answers and errors share one expected string, so a case that succeeds where it should fail
    // shows up as a plain mismatch.
    EXPECT_EQ(r.ok() ? r.value->dump() : r.error_text(), c.expect) << c.id << " " << c.start;
  }
  // The two refused trims of moment 4 came after the successful one and left it in place; start_ms
  // and end_ms never moved.
  EXPECT_EQ(row(w, 4), "vv /v 22000-24000 trim 20000-29000 added 1 kept null");
  // Reel seconds 65 to 69 less m2's offset of 60 s.
  EXPECT_EQ(row(w, 10), "m2 /v/2.mp4 1000-2000 trim 5000-9000 added 0 kept null");

  ASSERT_TRUE(w.call("untrim", {{"id", 10}}).ok());
  EXPECT_EQ(row(w, 10), "m2 /v/2.mp4 1000-2000 trim none-none added 0 kept null");
}

TEST(CutEdits, RemoveUndoAndRestoreMoveTheFlags) {
  CutWorld w;
  seed_cut(w);
  ASSERT_TRUE(w.call("remove_from_cut", {{"id", 1}}).ok());
  EXPECT_EQ(row(w, 1), "vv /v/plain.mp4 10000-20000 trim none-none added 0 kept 0");
  // While 1 is out the user adds footage over it, and more elsewhere.
  auto over = w.call("add_to_cut", {{"runId", 1}, {"startS", 12.0}, {"endS", 18.0}});
  // Lies clear of moment 1's 10 to 20 s, so restoring that moment must leave this addition in the
  // cut.
  auto apart = w.call("add_to_cut", {{"runId", 1}, {"startS", 60.0}, {"endS", 62.0}});
  ASSERT_TRUE(over.ok() && apart.ok()) << over.error_text() << apart.error_text();
  ASSERT_TRUE(w.call("restore_to_cut", {{"id", 1}}).ok());
  // The flag goes back to null, not to 1: moment 1 is in the cut again because the worker selected
  // it.
  EXPECT_EQ(row(w, 1), "vv /v/plain.mp4 10000-20000 trim none-none added 0 kept null");
  // Restoring takes the overlapping addition out of the cut by its flag but keeps its row and
  // trim, whereas `undo_add` below clears the trim as well.
  EXPECT_EQ(row(w, over.value->get<int64_t>()), "vv /v/plain.mp4 12000-18000 trim 12000-18000 added 0 kept null");
  EXPECT_EQ(row(w, apart.value->get<int64_t>()), "vv /v/plain.mp4 60000-62000 trim 60000-62000 added 1 kept null");

  ASSERT_TRUE(w.call("undo_add", {{"id", apart.value->get<int64_t>()}}).ok());
  EXPECT_EQ(row(w, apart.value->get<int64_t>()), "vv /v/plain.mp4 60000-62000 trim none-none added 0 kept null");
  for (auto name : {"untrim", "remove_from_cut", "undo_add", "restore_to_cut"})
    EXPECT_TRUE(w.call(name, {{"id", 999}}).value->is_null()) << name;  // no such moment: quietly nothing
}

TEST(RestoreToCut, AFailedStepRestoresNothing) {
  CutWorld w;
  seed_cut(w);
  // The trigger stops only updates that name `user_added`, which is the first of the restore's two
  // steps. The second sets `user_kept` alone and would succeed, so moment 1 staying removed shows
  // that the failure ended the whole command.
  w.exec("UPDATE segments SET user_kept = 0 WHERE id = 1;"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_added, created_at) "
         "VALUES (20, 1, 'vv', '/v', 12000, 14000, 0, 1, 't');"
         "CREATE TRIGGER no_unadd BEFORE UPDATE OF user_added ON segments BEGIN SELECT RAISE(ABORT, 'held fast'); END");
  EXPECT_EQ(w.call("restore_to_cut", {{"id", 1}}).error_text(), "held fast");
  EXPECT_EQ(w.scalar("SELECT user_kept FROM segments WHERE id = 1"), "0");
  EXPECT_EQ(w.scalar("SELECT user_added FROM segments WHERE id = 20"), "1");
}

TEST(UnmarkInCut, DeletesOnlyAnUnscoredUserMomentWithItsHolds) {
  CutWorld w;
  seed_cut(w);
  // Moment 20 is the only one that may go: 21 is used by a still, 22 has a score, and 1 is the
  // worker's own. Each has a hold, so a wrongly deleted one would show.
  w.exec("INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, heuristic_score, auto_selected, "
         "user_added, created_at) VALUES (20, 1, 'vv', '/v', 60000, 61000, NULL, 0, 1, 't'),"
         "(21, 1, 'vv', '/v', 62000, 63000, NULL, 0, 1, 't'), (22, 1, 'vv', '/v', 64000, 65000, 0.4, 0, 1, 't');"
         "INSERT INTO stills (run_id, segment_id, file_hash, frame_ms) VALUES (1, 21, 'vv', 62500);"
         "INSERT INTO holds (segment_id, run_id, file_hash) VALUES (20, 1, 'vv'), (21, 1, 'vv'), (22, 1, 'vv'), (1, 1, 'vv')");
  for (int64_t id : {1, 21, 22})
    EXPECT_EQ(w.call("unmark_in_cut", {{"id", id}}).error_text(), "Only a moment you marked can be taken out like that.");
  // The command deletes holds before it knows whether the moment may go, so all four still being
  // there proves that the refusals rolled back.
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM holds"), "4");
  ASSERT_TRUE(w.call("unmark_in_cut", {{"id", 20}}).ok());
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM segments WHERE id = 20"), "0");
  // The inner query fixes the order in which the ids are joined. Only the hold of moment 20 is
  // missing.
  EXPECT_EQ(w.scalar("SELECT group_concat(segment_id) FROM (SELECT segment_id FROM holds ORDER BY id)"), "21,22,1");
}

}  // namespace
}  // namespace orvy::cuts
