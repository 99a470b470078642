// The propose verb: its command line, which candidates it puts to the user,
// and the real worker proposing moments of a generated video into a scratch
// library.
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/hash.h"
#include "test_support.h"
#include "verbs/propose.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(ProposeArgs, ReadsPathsAndCountAndRefusesBadLines) {
  // Paths stand on both sides of the option, which shows that "12" is consumed as its value and
  // that paths keep their order.
  auto o = parse_propose_args({"/v/a.mp4", "--count", "12", "/v/b.mp4"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->paths, (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
  EXPECT_EQ(o->count, 12u);
  struct Case {
    VerbArgs args;
    std::string error;
  };
  // The messages are compared whole because users see them. 4294967296 is one more than 32 bits
  // can hold, and "3x" has a valid number followed by a leftover character. In the last case the
  // option name is refused before its value is looked at.
  const Case cases[] = {
      {{"--count", "3"}, "Nothing to propose on \u2014 no source was given."},
      {{"/v/a.mp4"}, "Say how many moments to propose with --count."},
      {{"/v/a.mp4", "--count"}, "The option --count needs a value."},
      {{"/v/a.mp4", "--count", "-1"}, "The option --count takes a whole number from 0 to 4294967295, not \"-1\"."},
      {{"/v/a.mp4", "--count", "4294967296"},
       "The option --count takes a whole number from 0 to 4294967295, not \"4294967296\"."},
      {{"/v/a.mp4", "--count", "3x"}, "The option --count takes a whole number from 0 to 4294967295, not \"3x\"."},
      {{"/v/a.mp4", "--count", "3", "--focus", "action"}, "Orvy does not know the option --focus."},
  };
  for (const auto& c : cases) {
    auto r = parse_propose_args(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ProposeChoice, BandsTakeTurnsBestFirst) {
  // The exact boundaries are written as the same divisions score_band uses, so both sides hold the
  // same double and the inclusive comparison is really tested.
  EXPECT_EQ(score_band(1.0), "high");
  EXPECT_EQ(score_band(2.0 / 3.0), "high");
  EXPECT_EQ(score_band(0.5), "mid");
  EXPECT_EQ(score_band(1.0 / 3.0), "mid");
  EXPECT_EQ(score_band(0.2), "low");
  std::vector<Candidate> list;
  for (double s : {0.1, 0.9, 0.5, 0.95, 0.0, 0.7, 0.4}) {
    Candidate c;
    c.score = s;
    list.push_back(c);
  }
  // high: 0.95 (3), 0.9 (1), 0.7 (5); mid: 0.5 (2), 0.4 (6); low: 0.1 (0), 0.0 (4)
  EXPECT_EQ(choose_proposals(list, 5), (std::vector<size_t>{3, 2, 0, 1, 6}));
  // The first round gives 3, 2, 0 and the second 1, 6, 4. Then only high has a candidate left, 5,
  // and the next round adds nothing and ends the loop. With a count of 5, the second round stops
  // after mid.
  EXPECT_EQ(choose_proposals(list, 100), (std::vector<size_t>{3, 2, 0, 1, 6, 4, 5}));
  EXPECT_TRUE(choose_proposals(list, 0).empty());
  EXPECT_TRUE(choose_proposals({}, 4).empty());
}

// The fields are filled by position in read_proposals, so their order must match the values listed
// there.
struct Proposal {
  std::string file_hash, source, batch, band;
  int64_t ordinal, start_ms, end_ms;
  double score;
};

// Reads the rows still waiting for a verdict straight through SQLite, without the worker's own
// library code. Errors are not reported: if the open or the query fails, `st` stays null and the
// answer is empty, which the size checks in the tests then catch.
std::vector<Proposal> read_proposals(const fs::path& db_path) {
  std::vector<Proposal> out;
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT file_hash, source_file, batch, band, ordinal, start_ms, end_ms, score FROM proposals "
                     "WHERE verdict IS NULL ORDER BY batch, ordinal",
                     -1, &st, nullptr);
  // Reads from whatever row the statement stands on, so it may be called only after a step has
  // returned SQLITE_ROW.
  auto text = [&](int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c))); };
  while (st && sqlite3_step(st) == SQLITE_ROW)
    out.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int64(st, 4), sqlite3_column_int64(st, 5),
                   sqlite3_column_int64(st, 6), sqlite3_column_double(st, 7)});
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Runs the real worker twice on one library, because the second run can avoid earlier moments only
// by reading what the first one stored.
TEST(ProposeRun, WritesOneBatchAndNeverAsksTheSameMomentTwice) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  // Thirty seconds leave room for seven moments that do not overlap, five for the first run and
  // two for the second.
  fs::path video = make_video(dir.path() / "walk.mp4", "testsrc2=size=160x120:rate=25:duration=30",
                              "sine=frequency=300:beep_factor=6:duration=30");
  // Worked out here from the file itself, so the stored hash is checked against more than the
  // worker's own output.
  const std::string hash = *fingerprint_file(video);
  // The scratch work folder is where orvy.db appears, and JSON progress is what lets the final
  // event be read back below.
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"};

  auto first = run_worker({"propose", video.string(), "--count", "5"}, env);
  ASSERT_TRUE(first.status.success()) << first.err;
  auto rows = read_proposals(work / "orvy.db");
  ASSERT_EQ(rows.size(), 5u);
  std::set<std::string> bands;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& p = rows[i];
    EXPECT_EQ(p.file_hash, hash);
    EXPECT_EQ(p.source, video.string());
    EXPECT_EQ(p.batch, rows[0].batch);
    EXPECT_EQ(p.ordinal, static_cast<int64_t>(i + 1));
    EXPECT_LT(p.start_ms, p.end_ms);
    // The video lasts 30000 ms; the extra 100 ms is tolerance at its end.
    EXPECT_LE(p.end_ms, 30100);
    if (i) {
      EXPECT_GE(p.start_ms, rows[i - 1].end_ms);  // numbered in time order, never overlapping
    }
    EXPECT_GE(p.score, 0.0);
    EXPECT_LE(p.score, 1.0);
    EXPECT_EQ(p.band, score_band(p.score));
    bands.insert(p.band);
  }
  // The bands take turns, so five picks must reach both ends of the scale if both have candidates.
  // Mid is not required.
  EXPECT_TRUE(bands.count("high") && bands.count("low"));
  // The last event must name the batch that is actually stored.
  const Json done = first.events().back();
  EXPECT_EQ(done["stage"], "done");
  EXPECT_EQ(done["batch"], rows[0].batch);
  EXPECT_EQ(done["proposed"], 5);

  auto second = run_worker({"propose", video.string(), "--count", "2"}, env);
  ASSERT_TRUE(second.status.success()) << second.err;
  auto all = read_proposals(work / "orvy.db");
  // Five rows from the first run and two from the second: the new batch is added and the old one
  // stays.
  ASSERT_EQ(all.size(), 7u);
  // If both runs fall in the same second, the second gets the "-2" suffix. Either way its name
  // differs and sorts later, so rows 5 and 6 are the new ones.
  EXPECT_NE(all[5].batch, all[0].batch);
  // Compares each new span with each old one. Ending exactly where another starts is allowed, the
  // same rule as in proposed_before.
  for (size_t i = 5; i < all.size(); ++i)
    for (size_t k = 0; k < 5; ++k)
      EXPECT_TRUE(all[i].end_ms <= all[k].start_ms || all[i].start_ms >= all[k].end_ms)
          << all[i].start_ms << "-" << all[i].end_ms << " was asked before";
}

TEST(ProposeRun, RefusesWhatItCannotOpen) {
  ScratchDir dir;
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_PROGRESS=off"};
  auto relative = run_worker({"propose", "walk.mp4", "--count", "2"}, env);
  // The command line is valid here, so the refusal comes from opening the source and ends with 1.
  // value_or(-1) makes a worker without an exit code fail the comparison.
  EXPECT_EQ(relative.status.code.value_or(-1), 1);
  EXPECT_EQ(relative.plain_lines(), std::vector<std::string>{"\u201cwalk.mp4\u201d isn't a file Orvy can open."});
  // There is no --count, so parsing refuses the line with 2 before the path is tried.
  auto missing = run_worker({"propose", (dir.path() / "gone.mp4").string()}, env);
  EXPECT_EQ(missing.status.code.value_or(-1), 2);
  // Both runs stop before the library is opened, so neither may leave a database behind.
  EXPECT_FALSE(fs::exists(dir.path() / "work" / "orvy.db"));
}

}  // namespace
}  // namespace orvy::worker
