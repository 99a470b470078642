/*
 * Runs the `replace_in_cut` command on a database seeded with raw SQL and checks both the id it
 * answers and the rows it leaves. Moment 1 of run 1 is the one to drop, rows with `auto_selected`
 * 0 compete for its place, and `replace` makes the call. A swap changes the rows, so cases that
 * must not affect each other get a world of their own.
 */
#include "cuts/replace.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

// Run 1 over the reel "rr" (members m1 and m2) with featuring mode `mode`;
// moment 1 (m1, 10 to 20 s) is in the cut and is the one dropped.
void seed_run(CutWorld& w, std::string_view mode) {
  // The doubled braces are `fmt` escapes: for "mostly" the stored settings read
  // {"targets":{"mode":"mostly"}}. `auto_selected` 1 is what puts the moment in the cut.
  w.exec(fmt::format("INSERT INTO runs (id, file_hash, source_file, created_at, settings) VALUES "
                     "(1, 'rr', '/v/1.mp4', 't', '{{\"targets\":{{\"mode\":\"{}\"}}}}');"
                     "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, heuristic_score, "
                     "auto_selected, created_at) VALUES (1, 1, 'm1', '/v/1.mp4', 10000, 20000, 0.5, 1, 't')",
                     mode));
}

// Adds a candidate moment; columns by name.
void candidate(CutWorld& w, int64_t id, std::string_view hash, int64_t start, int64_t end, double score,
               std::string_view presence = "NULL", int shortlisted = 0, std::string_view facing = "NULL") {
  // `presence` and `facing` are pasted in as SQL text, so "NULL" becomes a real null and "0.4" a
  // number. `auto_selected` 0 keeps the row out of the cut and so open to be chosen.
  w.exec(fmt::format("INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, llm_score, shortlisted, "
                     "target_presence, target_facing, auto_selected, created_at) VALUES ({}, 1, '{}', '/v', {}, {}, {}, {}, "
                     "{}, {}, 0, 't')",
                     id, hash, start, end, score, shortlisted, presence, facing));
}

// A failed call is reported here and gives 0, an id no seeded row has, so the caller's comparison
// fails as well.
int64_t replace(CutWorld& w) {
  auto r = w.call("replace_in_cut", {{"id", 1}});
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.ok() ? r.value->get<int64_t>() : 0;
}

TEST(ReplaceInCut, RanksByShortlistThenScoreLeaningToTheFeatured) {
  struct Case {
    std::string mode;
    int64_t expect;
  } cases[] = {{"mostly", 2}, {"anyone", 3}, {"only", 2}};
  // With "anyone" the plain scores decide and 0.9 beats 0.8. Leaning turns that round, because 0.8
  // stays whole while 0.9 falls to 0.54.
  for (const auto& c : cases) {
    CutWorld w;
    seed_run(w, c.mode);
    candidate(w, 2, "m2", 0, 1000, 0.8, "1");  // ranked 0.8 when leaning
    candidate(w, 3, "m2", 2000, 3000, 0.9, "0");   // ranked 0.54 when leaning
    EXPECT_EQ(replace(w), c.expect) << c.mode;
  }
  CutWorld w;
  seed_run(w, "anyone");
  candidate(w, 2, "m2", 0, 1000, 0.99);
  // The shortlist comes before any score: 0.1 wins over 0.99.
  candidate(w, 3, "m2", 2000, 3000, 0.1, "NULL", /*shortlisted=*/1);
  EXPECT_EQ(replace(w), 3);
  // Facing: a subject turned away keeps 80 % of its score.
  CutWorld f;
  seed_run(f, "mostly");
  candidate(f, 2, "m2", 0, 1000, 0.9, "1", 0, "0");  // 0.72
  candidate(f, 3, "m2", 2000, 3000, 0.75, "1", 0, "1");  // 0.75
  EXPECT_EQ(replace(f), 3);
}

TEST(ReplaceInCut, OnlyModeNeverTakesAMomentWithoutTheSubjects) {
  CutWorld w;
  seed_run(w, "only");
  // A presence of 0.4 is too little for "only", and an unknown presence counts as absent, so two
  // high scores still leave no candidate.
  candidate(w, 2, "m2", 0, 1000, 0.9, "0.4");
  candidate(w, 3, "m2", 2000, 3000, 0.9, "NULL");
  EXPECT_EQ(w.call("replace_in_cut", {{"id", 1}}).error_text(),
            "Orvy has nothing else worth putting here. You can remove the moment instead.");
  EXPECT_EQ(w.scalar("SELECT COALESCE(user_kept, 'null') FROM segments WHERE id = 1"), "null");  // nothing changed
}

TEST(ReplaceInCut, SkipsOverlapsWithTheCutAndTheDroppedMoment) {
  CutWorld w;
  seed_run(w, "anyone");
  // Moment 9 is in the cut and blocks its span. Moment 8 has the best score of all, but
  // `user_kept` 0 must keep it from coming back.
  w.exec("INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
         "VALUES (9, 1, 'm2', '/v', 40000, 50000, 1, 't');"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, llm_score, auto_selected, user_kept, "
         "created_at) VALUES (8, 1, 'm2', '/v', 90000, 91000, 0.99, 0, 0, 't')");  // removed by the user earlier
  candidate(w, 2, "m1", 15000, 25000, 0.9);   // overlaps the dropped moment
  candidate(w, 3, "m2", 45000, 55000, 0.8);   // overlaps kept moment 9
  // Overlap counts only within one video, so 15 to 25 s of m2 does not touch 10 to 20 s of m1.
  // With 0.9 and 0.8 ruled out, 0.7 is the best left.
  candidate(w, 4, "m2", 15000, 25000, 0.7);   // the dropped span, but in another video
  EXPECT_EQ(replace(w), 4);
}

TEST(ReplaceInCut, TheSwapClearsTheNewcomersTrimAndHoldsAndUndoes) {
  CutWorld w;
  seed_run(w, "anyone");
  candidate(w, 2, "m2", 0, 1000, 0.8);
  // Both moments get a trim and a current hold, so the checks below can tell that only the
  // newcomer's are cleared.
  w.exec("UPDATE segments SET user_start_ms = 100, user_end_ms = 900 WHERE id IN (1, 2);"
         "INSERT INTO holds (segment_id, run_id, file_hash, current) VALUES (2, 1, 'm2', 1), (1, 1, 'm1', 1)");
  EXPECT_EQ(replace(w), 2);
  EXPECT_EQ(w.scalar("SELECT user_kept || ' ' || user_start_ms FROM segments WHERE id = 1"), "0 100");
  EXPECT_EQ(w.scalar("SELECT user_added || ' ' || COALESCE(user_start_ms, 'none') FROM segments WHERE id = 2"), "1 none");
  EXPECT_EQ(w.scalar("SELECT group_concat(segment_id || ':' || current) FROM (SELECT * FROM holds ORDER BY id)"), "2:0,1:1");
  // Undo and restore take the swap back; then the last candidate leaves nothing to swap in.
  ASSERT_TRUE(w.call("undo_add", {{"id", 2}}).ok());
  ASSERT_TRUE(w.call("restore_to_cut", {{"id", 1}}).ok());
  EXPECT_EQ(w.scalar("SELECT COALESCE(user_kept, 'null') || ' ' || user_added FROM segments WHERE id IN (1, 2)"), "null 0");
  EXPECT_EQ(replace(w), 2);
  // Moment 1 was removed by the swap just before, so dropping moment 2 leaves the run without a
  // candidate.
  EXPECT_EQ(w.call("replace_in_cut", {{"id", 2}}).error_text(),
            "Orvy has nothing else worth putting here. You can remove the moment instead.");
}

TEST(ReplaceInCut, OlderLibrariesAndMissingMoments) {
  {
    CutWorld w(std::nullopt);
    EXPECT_EQ(w.call("replace_in_cut", {{"id", 1}}).error_text(),
              "Make a highlight first — Orvy has nothing saved for this file yet.");
  }
  {
    CutWorld w(Layout::BeforeCutEdits);
    EXPECT_EQ(w.call("replace_in_cut", {{"id", 1}}).error_text(),
              "Make a highlight once to bring Orvy up to date, then try again.");
  }
  {
    // No people columns and no trim: plain score, and the newcomer keeps no trim to clear.
    CutWorld w(Layout::BeforeUserWindow);
    // The run asks for "only", but this layout cannot say who is on screen, so the mode must not
    // empty the choice. Without other scores the heuristic one ranks, and 0.4 beats 0.3.
    w.exec("INSERT INTO runs (id, file_hash, source_file, created_at, settings) VALUES "
           "(1, 'vv', '/v', 't', '{\"targets\":{\"mode\":\"only\"}}');"
           "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, heuristic_score, auto_selected, "
           "created_at) VALUES (1, 1, 'vv', '/v', 0, 1000, 0.5, 1, 't'), (2, 1, 'vv', '/v', 5000, 6000, 0.3, 0, 't'),"
           "(3, 1, 'vv', '/v', 7000, 8000, 0.4, 0, 't')");
    EXPECT_EQ(replace(w), 3);
  }
  // The library exists here but holds no rows, which must read differently from having no library.
  CutWorld w;
  EXPECT_EQ(w.call("replace_in_cut", {{"id", 1}}).error_text(), "Orvy has no record of that moment.");
}

}  // namespace
}  // namespace orvy::cuts
