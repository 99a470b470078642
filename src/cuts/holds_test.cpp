/*
 * Tests hold_clip from its arguments through to the holds table, with a shell script standing in
 * for the worker. The script writes down the arguments it was given, so a test can compare the
 * exact command line, and the absence of that record shows that a refused call started nothing.
 * The fixture's library holds a reel, a plain video and a moment whose file is not in the reel,
 * which covers seed times that must be shifted, times that stay as they are, and a moment that
 * cannot be placed.
 */
#include "cuts/holds.h"

#include "library/testdata/fixture_db.h"
#include "run/run_test_support.h"

namespace orvy::cuts {
namespace {

using namespace run::test;

// A library with run 1 on the reel "rr" (m1 from 0 s, m2 from 90 s), moment 5
// in m2, and run 2 on the plain video "vv" with moment 6.
class HoldClip : public WorkerFixture {
 protected:
  // Member offsets and lengths are in milliseconds: m2 starts at 90000 and lasts 30000, so it
  // covers 90 s to 120 s of reel time. Moment 7 belongs to run 1, but its file 'gone' is not among
  // the reel's members.
  HoldClip() {
    fs::create_directories(work());
    db_ = std::make_unique<testing::FixtureDb>(work() / "orvy.db");
    db_->exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'rr', '/v/1.mp4', 't'),"
              "(2, 'vv', '/v/plain.mp4', 't');"
              "INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 0, 90000), ('rr', 1, 'm2', '/v/2.mp4', 90000, 30000);"
              "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
              "VALUES (5, 1, 'm2', '/v/2.mp4', 4000, 9000, 1, 't'), (6, 2, 'vv', '/v/plain.mp4', 0, 5000, 1, 't'),"
              "(7, 1, 'gone', '/v/gone.mp4', 0, 5000, 1, 't')");
  }
  // A worker that writes its arguments, one a line, then runs `then`.
  void recording_worker(const std::string& then = "exit 0") {
    // Each run overwrites the record, so recorded() shows the latest worker's arguments alone.
    worker("for a in \"$@\"; do echo \"$a\"; done > " + (dir_ / "args").string() + "\n" + then);
  }
  std::string recorded() { return testing::read_file(dir_ / "args"); }
  testing::CallOutcome hold(int64_t segment, Json seeds) {
    return t_.call("hold_clip", {{"segmentId", segment}, {"seeds", std::move(seeds)}});
  }
  std::unique_ptr<testing::FixtureDb> db_;
};

TEST_F(HoldClip, ChecksTheBoxesBeforeAnythingRuns) {
  recording_worker();
  // Box coordinates are fractions of the picture, and the full frame 0,0,1,1 is accepted. A box
  // from x 0.2 to x 0.2 has no width. For moment 5, 80 s falls before m2 begins and 121 s after it
  // ends.
  struct Case {
    Json seeds;
    std::string error;
  } cases[] = {
      {Json::array(), "Draw a box around who to follow first."},
      {{{{"tS", 95.5}, {"box", {0.2, 0.2, 0.2, 0.5}}}}, "A box needs some width and height. Draw it again."},
      {{{{"tS", 95.5}, {"box", {0.2, 0.2, 1.01, 0.5}}}}, "A box has to sit inside the picture. Draw it again."},
      {{{{"tS", 95.5}, {"box", {-0.01, 0.2, 0.5, 0.5}}}}, "A box has to sit inside the picture. Draw it again."},
      {{{{"tS", 95.5}, {"box", {0, 0, 1, 1}}}, {95.0, {0.5, 0.6, 0.4, 0.9}}},  // the second seed's problem
       "A box needs some width and height. Draw it again."},
      {{{{"tS", 95.5}, {"box", {0, 0, 1}}}}, "invalid args `seeds` for command `hold_clip`: invalid length 3, expected an array of length 4"},
      {{{{"box", {0, 0, 1, 1}}}}, "invalid args `seeds` for command `hold_clip`: missing field `tS`"},
      {{{{"tS", 80.0}, {"box", {0, 0, 1, 1}}}}, "A box has to be drawn on this moment's own video. Draw it again."},
      {{{{"tS", 121.0}, {"box", {0, 0, 1, 1}}}}, "A box has to be drawn on this moment's own video. Draw it again."},
  };
  for (const auto& c : cases) EXPECT_EQ(hold(5, c.seeds).error_text(), c.error) << c.seeds.dump();
  EXPECT_EQ(hold(99, {{{"tS", 1.0}, {"box", {0, 0, 1, 1}}}}).error_text(), "Orvy has no record of that moment.");
  EXPECT_EQ(hold(7, {{{"tS", 1.0}, {"box", {0, 0, 1, 1}}}}).error_text(), "That moment is no longer part of this video.");
  EXPECT_FALSE(fs::exists(dir_ / "args"));  // no worker ran
  // The library is removed last because the cases above read it.
  fs::remove(work() / "orvy.db");
  EXPECT_EQ(hold(5, {{{"tS", 1.0}, {"box", {0, 0, 1, 1}}}}).error_text(),
            "Make a highlight first — Orvy has nothing saved for this file yet.");
}

TEST_F(HoldClip, HandsTheWorkerMemberTimes) {
  recording_worker();
  // A seed may be an object, whose extra "note" is ignored, or an array of time and box in that
  // order. The times become 95.5 - 90 = 5.5 and 100 - 90 = 10.
  auto r = hold(5, {{{"tS", 95.5}, {"box", {0, 0.25, 1, 1}}, {"note", "x"}}, {100.0, {0.1, 0.2, 0.3, 0.4}}});
  EXPECT_EQ(r.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  EXPECT_EQ(recorded(), "hold\n5\n--seed\n5.5,0,0.25,1,1\n--seed\n10,0.1,0.2,0.3,0.4\n");
  // Run 2 is a plain video and not a reel, so 2.0 s reaches the worker unshifted.
  ASSERT_TRUE(hold(6, {{{"tS", 2.0}, {"box", {0, 0, 1, 1}}}}).ok());
  EXPECT_EQ(recorded(), "hold\n6\n--seed\n2,0,0,1,1\n");
  // Index 3 is the first seed's text, after the verb, the id and "--seed". A time this small must
  // be written out in full, not as 1e-07.
  EXPECT_EQ(hold_worker_args(1, {{1e-7, {0.5, 0.5, 0.5, 0.5}}}, 0)[3], "0.0000001,0.5,0.5,0.5,0.5");
}

TEST_F(HoldClip, AFailedRunLeavesItsHoldFailedNotTracking) {
  // The worker starts tracking, then dies; an earlier good hold of the moment
  // comes back, and another moment's tracking hold is left alone.
  db_->exec("INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES "
            "(1, 5, 1, 'm2', 'ready', 'held', 1), (2, 6, 2, 'vv', 'tracking', NULL, 1)");
  // After recording its arguments the script uses the sqlite3 command-line tool, which must be
  // installed, to leave hold 3 tracking.
  recording_worker("sqlite3 " + (work() / "orvy.db").string() +
                   " \"INSERT INTO holds (id, segment_id, run_id, "
                   "file_hash, status, current) VALUES (3, 5, 1, 'm2', 'tracking', 1)\"\necho 'lost the subject' >&2\nexit 1");
  auto r = hold(5, {{{"tS", 95.5}, {"box", {0, 0, 1, 1}}}});
  // A failed worker is still an answered call: the failure shows in the reply's ok and code, not
  // as an error.
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_FALSE(r.value->at("ok"));
  EXPECT_EQ(r.value->at("code"), 1);
  // Each entry reads id, status, detail ('-' for none) and current.
  EXPECT_EQ(db_->scalar("SELECT group_concat(id || ':' || status || ':' || COALESCE(detail, '-') || ':' || current, ' ') "
                        "FROM (SELECT * FROM holds ORDER BY id)"),
            "1:ready:-:1 2:tracking:-:1 3:failed:interrupted:0");
}

}  // namespace
}  // namespace orvy::cuts
