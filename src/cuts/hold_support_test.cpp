/*
 * Calls `hold_track` through the in-process application on a real database and compares the JSON
 * it returns. The shared helpers set up a reel whose second member starts at 60 s and put holds on
 * a moment in it, so a missing or doubled offset shows in the expected times.
 */
#include "cuts/hold_support.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

// Run 1 over the reel "rr": m1 from 0 s and m2 from 60 s; moment 5 lies in m2.
void seed_reel(CutWorld& w) {
  // The run carries the reel's hash and the moment its member's, which makes the view look the
  // offset up instead of using the run's video directly.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'rr', '/v/1.mp4', 't');"
         "INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 0, 60000), ('rr', 1, 'm2', '/v/2.mp4', 60000, 9000);"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
         "VALUES (5, 1, 'm2', '/v/2.mp4', 0, 9000, 1, 't')");
}

// All holds added here share the start 2500 ms, 10 fps, the framing and the state 'ready' and
// 'held'; tests vary only the id, seeds, track, flag and video.
void add_hold(CutWorld& w, int64_t id, std::string_view seeds, std::string_view track, int current = 1,
              std::string_view hash = "m2") {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(w.db->handle(),
                     "INSERT INTO holds (id, segment_id, run_id, file_hash, seeds, t0_ms, fps, track, framing, status, "
                     "quality, current) VALUES (?1, 5, 1, ?2, ?3, 2500, 10, ?4, '{\"centers\":[]}', 'ready', 'held', ?5)",
                     -1, &stmt, nullptr);
  sqlite3_bind_int64(stmt, 1, id);
  // The lengths are passed because a string_view need not end in a zero byte, and SQLITE_TRANSIENT
  // makes SQLite take its own copy of the text.
  sqlite3_bind_text(stmt, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, seeds.data(), static_cast<int>(seeds.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, track.data(), static_cast<int>(track.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(stmt, 5, current);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
}

// Hold 6 is newer but switched off and hold 3 is switched on but older, so 4 must win. Its seeds
// use both stored shapes, and the extra key "note" must not appear in the result.
TEST(HoldTrack, ShowsTheNewestCurrentHoldInReelTime) {
  CutWorld w;
  seed_reel(w);
  add_hold(w, 3, R"([{"t_s": 1.0, "box": [0, 0, 1, 1]}])", "[]");
  add_hold(w, 4, R"([{"t_s": 3.0, "box": [0.1, 0.2, 0.3, 0.4], "note": 1}, [4, [0.5, 0.5, 0.75, 1]]])",
           R"({"boxes": [[0.1, 0.2, 0.3, 0.4]]})");
  add_hold(w, 6, "[]", "[]", /*current=*/0);
  auto r = w.call("hold_track", {{"segmentId", 5}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The comparison is on the dumped text, so the order of the keys and the form of the numbers
  // count too.
  EXPECT_EQ(r.value->dump(),
            R"({"holdId":4,"status":"ready","quality":"held","detail":null,"t0S":62.5,"fps":10.0,)"
            R"("seeds":[{"tS":63.0,"box":[0.1,0.2,0.3,0.4]},{"tS":64.0,"box":[0.5,0.5,0.75,1.0]}],)"
            R"("track":{"boxes":[[0.1,0.2,0.3,0.4]]},"framing":{"centers":[]}})");
}

TEST(HoldTrack, UnreadableSeedsAndTrackStillShowTheHold) {
  struct Case {
    std::string seeds, track;
    std::string expect_seeds, expect_track;
  } cases[] = {
      {"not json", "[1]", "[]", "[1]"},
      {R"([{"t_s": 1, "box": [0, 0, 1]}])", "[1]", "[]", "[1]"},  // a three-number box spoils the list
      {R"([{"t_s": 1, "box": [0, 0, 1, 1]}])", "{oops", R"([{"tS":61.0,"box":[0.0,0.0,1.0,1.0]}])", "null"},
  };
  // Each case gets a new world, so hold 1 can be added again and no earlier hold can be picked
  // instead.
  for (const auto& c : cases) {
    CutWorld w;
    seed_reel(w);
    add_hold(w, 1, c.seeds, c.track);
    auto r = w.call("hold_track", {{"segmentId", 5}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(r.value->at("seeds").dump(), c.expect_seeds);
    EXPECT_EQ(r.value->at("track").dump(), c.expect_track);
    EXPECT_EQ(r.value->at("status"), "ready");
  }
  // Tested directly, since NaN and infinity cannot be written in the JSON text of a stored seed.
  Json out = Json::object();
  write_box_entry(out, {0.5, std::nan(""), INFINITY, 1});
  EXPECT_EQ(out.dump(), R"({"box":[0.5,null,null,1.0]})");
}

// The cases go one step further into the command each time: no library file, no holds table, no
// hold for the moment, and a hold whose video is not in the reel.
TEST(HoldTrack, NullWhenThereIsNoHoldToShow) {
  {
    CutWorld w(std::nullopt);
    EXPECT_TRUE(w.call("hold_track", {{"segmentId", 5}}).value->is_null());
  }
  {
    CutWorld w(Layout::WithoutHoldsOrReels);
    EXPECT_TRUE(w.call("hold_track", {{"segmentId", 5}}).value->is_null());
  }
  CutWorld w;
  seed_reel(w);
  EXPECT_TRUE(w.call("hold_track", {{"segmentId", 5}}).value->is_null());
  add_hold(w, 1, "[]", "[]", 1, "gone");  // its video left the reel
  EXPECT_TRUE(w.call("hold_track", {{"segmentId", 5}}).value->is_null());
}

}  // namespace
}  // namespace orvy::cuts
