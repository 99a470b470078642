// The `hold` verb, run as the real worker on generated videos.
#include <sqlite3.h>

#include <fmt/format.h>

#include <cmath>

#include "core/result.h"
#include "store/library_db.h"
#include "test_support.h"
#include "testing/sql_scalar.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;

// A work folder with a library holding run 1 and moment `segment` over `video`,
// its window from `start_ms` to `end_ms`.
struct HoldWorld {
  // `db` is closed in the destructor body, which runs before `dir` is destroyed, so the connection
  // is gone before the folder object is.
  ScratchDir dir;
  fs::path work() const { return dir.path() / "work"; }
  sqlite3* db = nullptr;

  // The worker's own opener comes first because it lays out the tables. The plain connection
  // opened after it is what the tests use to plant rows and read results.
  HoldWorld() {
    auto opened = open_library_for_writing(work());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    sqlite3_open((work() / "orvy.db").c_str(), &db);
  }
  ~HoldWorld() { sqlite3_close(db); }
  // One call may carry several statements separated by semicolons, which `moment` relies on. A
  // failed ASSERT here returns from this helper only; the calling test runs on.
  void exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  }
  std::string scalar(const std::string& sql) { return ::orvy::testing::sql_scalar(db, sql); }
  // The run is inserted with OR IGNORE, so several moments can share run 1, while a repeated
  // `segment` id makes the second insert fail.
  void moment(int64_t segment, const fs::path& video, int64_t start_ms, int64_t end_ms) {
    exec(fmt::format("INSERT OR IGNORE INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'vv', '{0}', 't');"
                     "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
                     "VALUES ({1}, 1, 'vv', '{0}', {2}, {3}, 1, 't')",
                     video.string(), segment, start_ms, end_ms));
  }
  // `args` starts with the verb itself. JSON progress is asked for because the tests read the run
  // through `events()` and `plain_lines()`.
  testing::WorkerRun hold(const std::vector<std::string>& args) {
    return run_worker(args, {"ORVY_WORK_DIR=" + work().string(), "ORVY_PROGRESS=json"});
  }
};

// The library holds no moment here, so the cases naming moment 1 end with code 2 only if the
// command line is judged before the moment is looked up. Box corners are fractions of the picture:
// 1.5 falls outside it, and x from 0.5 to 0.5 has no width.
TEST(HoldVerb, RefusesABadCommandLine) {
  HoldWorld w;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"hold"}, "Tell Orvy which moment to hold: hold <segment_id> --seed t,x0,y0,x1,y1 …."},
      {{"hold", "x1"}, "\"x1\" is not a moment id."},
      {{"hold", "1"}, "Draw a box around who to follow first: give at least one --seed."},
      {{"hold", "1", "--seed"}, "--seed needs t,x0,y0,x1,y1."},
      {{"hold", "1", "--seed", "1,0,0,1"}, "\"1,0,0,1\" is not a seed: give t,x0,y0,x1,y1 as numbers."},
      {{"hold", "1", "--seed", "1,0,0,nan,1"}, "\"1,0,0,nan,1\" is not a seed: give t,x0,y0,x1,y1 as numbers."},
      {{"hold", "1", "--seed", "1,0,0,1.5,1"}, "The box of seed \"1,0,0,1.5,1\" has to sit inside the picture."},
      {{"hold", "1", "--seed", "1,0.5,0,0.5,1"}, "The box of seed \"1,0.5,0,0.5,1\" needs some width and height."},
      {{"hold", "1", "--frame", "x"}, "hold does not know \"--frame\"."},
  };
  for (const auto& c : cases) {
    auto run = w.hold(c.args);
    EXPECT_EQ(run.status.code, 2) << c.error;
    // The sentence goes to standard output; standard error carries it once, as the JSON error line.
    EXPECT_TRUE(run.plain_lines().empty()) << run.err;
    EXPECT_EQ(run.out, c.error + "\n");
  }
  // This seed is well formed and covers the whole picture, so the unknown moment is the one thing
  // left to refuse, with code 1 instead of 2.
  auto run = w.hold({"hold", "7", "--seed", "1,0,0,1,1"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(run.plain_lines().empty()) << run.err;
  EXPECT_EQ(run.out, "Orvy has no record of moment 7.\n");
  // A refused hold must leave no row behind, not even a failed one.
  EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM holds"), "0");
}

TEST(HoldVerb, FollowsAMovingBoxThroughTheMoment) {
  HoldWorld w;
  // An orange square gliding right at 50 px/s over a plain 320x180 picture.
  fs::path video = make_video(w.dir.path() / "glide.mp4",
                              "color=c=0x204060:s=320x180:d=5:r=25[bg];color=c=orange:s=40x40:r=25[sq];"
                              "[bg][sq]overlay=x='20+t*50':y=70:shortest=1",
                              "");
  // The window opens at 0.5 s, yet the seed below counts from the start of the video: at 1.5 s the
  // square's left edge is 20 + 1.5 * 50 = 95.
  w.moment(4, video, 500, 4000);
  // An earlier good hold of the moment goes off when the new one is ready.
  w.exec("INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) "
         "VALUES (1, 4, 1, 'vv', 'ready', 'held', 1)");
  // At 1.5 s the square spans x 95..135 and y 70..110.
  auto run = w.hold({"hold", "4", "--seed", fmt::format("1.5,{},{},{},{}", 95 / 320.0, 70 / 180.0, 135 / 320.0, 110 / 180.0)});
  ASSERT_EQ(run.status.code, 0) << run.err;
  // This has to be an ASSERT, since `back()` on an empty list is undefined.
  ASSERT_FALSE(run.events().empty());
  EXPECT_EQ(run.events().back()["stage"], "done");

  // The planted hold took id 1, so the new one is row 2. Its `t0_ms` is the start of the window,
  // not the time of the seed.
  EXPECT_EQ(w.scalar("SELECT status || ' ' || quality || ' ' || current || ' ' || t0_ms || ' ' || fps FROM holds WHERE id = 2"),
            "ready held 1 500 8.0");
  EXPECT_EQ(w.scalar("SELECT current FROM holds WHERE id = 1"), "0");
  auto track = nlohmann::json::parse(w.scalar("SELECT track FROM holds WHERE id = 2"));
  auto framing = nlohmann::json::parse(w.scalar("SELECT framing FROM holds WHERE id = 2"));
  const auto& boxes = track["boxes"];
  // The full window would give 3.5 * 8 = 28 boxes; up to two may be absent.
  ASSERT_GE(boxes.size(), 26u);  // 3.5 s at 8 a second
  EXPECT_EQ(framing["centers"].size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    // Box i belongs to 0.5 + i/8 seconds of the video. For i = 8 that is 1.5 s, where the square's
    // centre is (20 + 75 + 20) / 320, about 0.36.
    double t = 0.5 + i / 8.0;
    double want_x = (20 + 50 * t + 20) / 320.0, want_y = 90 / 180.0;
    ASSERT_TRUE(boxes[i].is_array()) << "lost at " << t;
    double cx = (boxes[i][0].get<double>() + boxes[i][2].get<double>()) / 2;
    double cy = (boxes[i][1].get<double>() + boxes[i][3].get<double>()) / 2;
    // The tolerance of 0.1 is 32 px across, less than the square's width. A box left standing at
    // the seed would fail, as the centre travels from about 0.2 to beyond 0.7.
    EXPECT_NEAR(cx, want_x, 0.1) << "at " << t;
    EXPECT_NEAR(cy, want_y, 0.1) << "at " << t;
  }
  auto seeds = nlohmann::json::parse(w.scalar("SELECT seeds FROM holds WHERE id = 2"));
  EXPECT_EQ(seeds[0]["t_s"], 1.5);
}

TEST(HoldVerb, AHoldThatCannotBeMadeEndsFailedAndTheGoodOneStays) {
  HoldWorld w;
  // The video is never made, but the window of 0 to 2 s contains the seed at 1 s, so the command
  // itself is in order and the failure comes from making the hold.
  w.moment(4, w.dir.path() / "missing.mp4", 0, 2000);
  w.exec("INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) "
         "VALUES (1, 4, 1, 'vv', 'ready', 'partly', 1)");
  auto run = w.hold({"hold", "4", "--seed", "1,0,0,1,1"});
  EXPECT_EQ(run.status.code, 1);
  // The failed attempt keeps its own row but never becomes current, and the earlier hold keeps
  // both its status and its place.
  EXPECT_EQ(w.scalar("SELECT group_concat(id || ':' || status || ':' || current, ' ') FROM holds"), "1:ready:1 2:failed:0");
  EXPECT_FALSE(w.scalar("SELECT detail FROM holds WHERE id = 2").empty());
}

}  // namespace
}  // namespace orvy::worker
