/*
 * Runs the timeline command against small libraries filled with raw SQL and checks the JSON it
 * returns. The cases cover the missing library, a reel of two videos before and after its runs are
 * forgotten, the candidate cap, and libraries with dropped tables or an unreadable value. The last
 * test calls read_marks directly, to check its id bound and its filter on kinds.
 */
#include "cuts/timeline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cuts/cut_test_world.h"
#include "review/marks.h"
#include "settings/settings.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;

// A failed call is recorded as a test failure and yields a null Json, so the caller carries on
// instead of stopping here.
Json timeline_of(CutWorld& w, const std::string& hash) {
  auto r = w.call("timeline", {{"fileHash", hash}});
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.value.value_or(Json());
}

// Comparing the dumped text, rather than single fields, also pins the order of the keys and the
// 0.0 form of the duration.
TEST(Timeline, WithoutALibraryAnswersTheEmptyView) {
  CutWorld w(std::nullopt);
  EXPECT_EQ(timeline_of(w, "aa").dump(),
            R"({"file_hash":"aa","source_file":null,"duration_s":0.0,"run_id":null,"run_at":null,"settings":null,)"
            R"("segments":[],"labels":[],"candidate_count":0,"pending_verdicts":0,"range_start_s":null,)"
            R"("range_end_s":null})");
}

TEST(Timeline, ShowsTheNewestRunOfAReelOnItsClock) {
  CutWorld w;
  w.exec("INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES ('rr', 'Trip', 120.5, 't');"
         "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) VALUES "
         "('rr', 0, 'aa', '/a.mp4', 0, 60000), ('rr', 1, 'bb', '/b.mp4', 60000, 60000)");
  // Before any run: the reel's own length.
  EXPECT_EQ(timeline_of(w, "rr")["duration_s"].dump(), "120.5");

  // Each row that should not show has its own reason: segment 3 belongs to a video outside the
  // reel, and segment 4 to the older run. Member bb starts at 60000 ms, so its times move by 60 s
  // while those of aa stay as they are.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at, duration_s, settings) VALUES "
         "(1, 'rr', '/a.mp4', 'old', 120, '{}'), (2, 'rr', '/a.mp4', 'new', 120, '{\"target_s\": 60}');"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
         "heuristic_score, llm_score, auto_selected, shortlisted, residual_motion, speech_density, transcript, created_at) "
         "VALUES (1, 2, 'bb', '/b.mp4', 5000, 9000, 5500, NULL, 0.9, NULL, 1, 1, 0.25, NULL, 'hello', 't'),"
         "(2, 2, 'aa', '/a.mp4', 30000, 32000, NULL, NULL, 0.2, 0.95, 0, 0, NULL, 0.5, NULL, 't'),"
         "(3, 2, 'zz', '/z.mp4', 0, 1000, NULL, NULL, 1.0, NULL, 1, 0, NULL, NULL, NULL, 't'),"
         "(4, 1, 'aa', '/a.mp4', 0, 1000, NULL, NULL, 1.0, NULL, 1, 0, NULL, NULL, NULL, 't');"
         "INSERT INTO labels (id, file_hash, source_file, start_ms, end_ms, kind, note, created_at) VALUES "
         "(1, 'bb', '/b.mp4', 1000, 2000, NULL, 'n', 't'), (2, 'aa', '/a.mp4', 40000, 41000, 'negative', NULL, 't');"
         "INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, verdict, created_at) VALUES "
         "('aa', '/a.mp4', 'b', 1, 10000, 20000, NULL, 't'), ('bb', '/b.mp4', 'b', 1, 0, 5000, 'yes', 't'),"
         "('bb', '/b.mp4', 'b', 2, 1500, 1800, NULL, 't'), ('zz', '/z.mp4', 'b', 1, 0, 1, NULL, 't');"
         "INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('rr', NULL, 90000, 't')");
  Json v = timeline_of(w, "rr");
  EXPECT_EQ(v["run_id"], 2);
  EXPECT_EQ(v["run_at"], "new");
  EXPECT_EQ(v["source_file"], "/a.mp4");
  EXPECT_EQ(v["duration_s"].dump(), "120.0");
  EXPECT_EQ(v["settings"], "{\"target_s\": 60}");  // passed through as text
  // Segments 1, 2 and 3 belong to run 2. The count includes the one from zz even though the list
  // drops it.
  EXPECT_EQ(v["candidate_count"], 3);
  ASSERT_EQ(v["segments"].size(), 2u);  // zz is no member of the reel
  // The query ranks segment 1 first because it is selected, but the list is in reel time, so
  // segment 2 at 30 s comes before segment 1 at 65 s.
  EXPECT_EQ(v["segments"][0].dump(),
            R"({"id":2,"start_s":30.0,"end_s":32.0,"cut_start_s":null,"cut_end_s":null,"score":0.2,"llm_score":0.95,)"
            R"("selected":false,"shortlisted":false,"residual_motion":null,"global_motion":null,"speech_density":0.5,)"
            R"("transcript":null})");
  EXPECT_EQ(v["segments"][1].dump(),
            R"({"id":1,"start_s":65.0,"end_s":69.0,"cut_start_s":65.5,"cut_end_s":null,"score":0.9,"llm_score":null,)"
            R"("selected":true,"shortlisted":true,"residual_motion":0.25,"global_motion":null,"speech_density":null,)"
            R"("transcript":"hello"})");
  // Marks are in reel time as well: label 1 at 1000 ms in bb becomes 61 s and follows label 2 at
  // 40 s. Its null kind is shown as positive.
  EXPECT_EQ(v["labels"].dump(),
            R"([{"start_s":40.0,"end_s":41.0,"kind":"negative","note":null},)"
            R"({"start_s":61.0,"end_s":62.0,"kind":"positive","note":"n"}])");
  // aa's 10-20 s waits; bb's second is covered by label 1; zz is no member.
  EXPECT_EQ(v["pending_verdicts"], 1);
  EXPECT_EQ(v["range_start_s"], nullptr);
  EXPECT_EQ(v["range_end_s"].dump(), "90.0");

  // Deleted (thresholds in the settings) and not made again: no run, older labels hidden.
  settings::Settings s;
  // Both bounds include their own id, so runs 1 and 2 and label 1 disappear while label 2 remains.
  // The rows themselves stay in the tables.
  s.forgotten["rr"].runs_through = 2;
  s.forgotten["rr"].labels_through = 1;
  ASSERT_TRUE(settings::write_settings(s));
  Json forgotten = timeline_of(w, "rr");
  EXPECT_EQ(forgotten["run_id"], nullptr);
  EXPECT_EQ(forgotten["segments"], Json::array());
  EXPECT_EQ(forgotten["candidate_count"], 0);
  EXPECT_EQ(forgotten["labels"].size(), 1u);
  // With no visible run the length comes from the reel again, 120.5 instead of the run's 120.
  EXPECT_EQ(forgotten["duration_s"].dump(), "120.5");
}

TEST(Timeline, ListsAtMost400CandidatesChosenOnesFirst) {
  CutWorld w;
  std::string sql = "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES (1, 'aa', '/a', 't', 9);"
                    "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, heuristic_score, "
                    "auto_selected, created_at) VALUES ";
  // Every fiftieth row is selected, which makes 20 of 1000. Scores cycle through 0 to 96, so some
  // selected rows score low: row 0 has 0 and row 100 has 3. Ranked by score alone, these would
  // fall outside the first 400.
  for (int i = 0; i < 1000; ++i)
    sql += fmt::format("{}(1, 'aa', '/a', {}, {}, {}, {}, 't')", i ? "," : "", i * 1000, i * 1000 + 500, i % 97,
                       i % 50 == 0 ? 1 : 0);
  w.exec(sql);
  Json v = timeline_of(w, "aa");
  EXPECT_EQ(v["candidate_count"], 1000);
  ASSERT_EQ(v["segments"].size(), 400u);
  int selected = 0;
  // Starts below the first possible time, 0, so the first comparison holds.
  double last = -1;
  for (const auto& s : v["segments"]) {
    selected += s["selected"].get<bool>();
    EXPECT_GE(s["start_s"].get<double>(), last);
    last = s["start_s"].get<double>();
  }
  EXPECT_EQ(selected, 20);  // every chosen one made the list
}

TEST(Timeline, MissingTablesAndBrokenRows) {
  {
    CutWorld w;
    // The run is still shown without these two tables; only the values read from them fall back to
    // 0 and null.
    w.exec("DROP TABLE proposals; DROP TABLE source_ranges;"
           "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES (1, 'aa', '/a', 't', 3)");
    Json v = timeline_of(w, "aa");
    EXPECT_EQ(v["run_id"], 1);
    EXPECT_EQ(v["pending_verdicts"], 0);
    EXPECT_EQ(v["range_start_s"], nullptr);
    EXPECT_EQ(v["range_end_s"], nullptr);
  }
  CutWorld w;
  // Text in a numeric column is a broken row, not a missing feature, so the whole call must fail
  // rather than show a default length.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES (1, 'aa', '/a', 't', 'long')");
  EXPECT_TRUE(w.call("timeline", {{"fileHash", "aa"}}).error_text().starts_with("Invalid column type"));
}

TEST(ReadMarks, BindsTheForgottenBoundAndKeepsKindsApart) {
  CutWorld w;
  w.exec("INSERT INTO labels (id, file_hash, source_file, start_ms, end_ms, kind, created_at) VALUES "
         "(1, 'aa', '/a', 0, 1000, 'positive', 't'), (2, 'aa', '/a', 2000, 3000, NULL, 't'),"
         "(3, 'aa', '/a', 4000, 5000, 'negative', 't')");
  // Opens the library by its path, because read_marks needs the database itself and not the
  // command's answer.
  auto opened = library::open_library_db_at(w.work() / "orvy.db");
  auto members = library::load_reel_members(opened.db(), "aa");
  ASSERT_TRUE(members);
  struct Case {
    bool positive_only;
    int64_t through;
    size_t count;
  } cases[] = {{false, 0, 3}, {true, 0, 1}, {false, 1, 2}, {false, 3, 0}, {false, -5, 3}};
  // A bound of 1 hides label 1 and leaves two, a bound of 3 hides all three, and 0 or a negative
  // bound hides none. Asking for positives only gives one mark, so an explicit 'positive' and a
  // null kind are not treated alike, although the timeline shows both as positive.
  for (const auto& c : cases) {
    auto marks = review::read_marks(opened.db(), *members, c.positive_only, c.through);
    ASSERT_TRUE(marks) << marks.error();
    EXPECT_EQ(marks->size(), c.count) << c.positive_only << " " << c.through;
  }
}

}  // namespace
}  // namespace orvy::cuts
