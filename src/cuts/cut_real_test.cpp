// A cut made by the real worker (<build>/pipeline/orvy) from a generated video
// is edited through the commands: one moment trimmed, one removed, footage
// added, fades chosen, a subject held by the worker's tracker, and the cut
// made again from all that.
#include <gtest/gtest.h>

#include <array>

#include "core/process.h"
#include "library/testdata/fixture_db.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::cuts {
namespace {

namespace fs = std::filesystem;

class EditedCut : public run::test::RealWorkerFixture {
 protected:
  double number(const std::string& sql) { return std::stod(scalar(sql)); }
};

// Where the orange square of the generated video is at `t` seconds: it glides
// right at 30 px/s from x 20 over a 320x180 picture, 40 px wide, at y 70.
std::array<double, 4> square_at(double t) {
  double x = 20 + 30 * t;
  return {x / 320, 70 / 180.0, (x + 40) / 320, 110 / 180.0};
}

TEST_F(EditedCut, TrimRemoveAddFadeAndHold) {
  fs::path video = dir_ / "videos/glide.mp4";
  auto made = testing::make_test_video(
      video, {.pictures = "color=c=0x204060:s=320x180:d=8:r=25[bg];color=c=orange:s=40x40:r=25[sq];"
                          "[bg][sq]overlay=x='20+t*30':y=70:shortest=1",
              .sound = "sine=frequency=440:duration=8",
              .preset = ""});
  ASSERT_TRUE(made) << made.error();
  auto r = t_.call("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                    {"stills", 2}, {"useApi", false}, {"fast", true}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ((*r.value)["ok"], true) << r.value->dump();
  const std::string run_id = scalar("SELECT MAX(id) FROM runs");
  const std::string kept = "run_id = " + run_id +
                           " AND (auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";
  const std::string start = "COALESCE(user_start_ms, cut_start_ms, start_ms)";
  const std::string end = "COALESCE(user_end_ms, cut_end_ms, end_ms)";
  ASSERT_NE(scalar("SELECT COUNT(*) FROM segments WHERE " + kept), "0");

  // Trim the first kept moment by a quarter second at each end.
  int64_t first = std::stoll(scalar("SELECT id FROM segments WHERE " + kept + " ORDER BY " + start + " LIMIT 1"));
  double s0 = number(fmt::format("SELECT {} / 1000.0 FROM segments WHERE id = {}", start, first));
  double e0 = number(fmt::format("SELECT {} / 1000.0 FROM segments WHERE id = {}", end, first));
  ASSERT_GT(e0 - s0, 1.0);
  auto trimmed = t_.call("trim_in_cut", {{"id", first}, {"startS", s0 + 0.25}, {"endS", e0 - 0.25}});
  ASSERT_TRUE(trimmed.ok()) << trimmed.error_text();
  EXPECT_NEAR((*trimmed.value)["start_s"].get<double>(), s0 + 0.25, 1e-9);
  EXPECT_NEAR((*trimmed.value)["end_s"].get<double>(), e0 - 0.25, 1e-9);

  // Remove it, then add its footage back as the user's own moment.
  ASSERT_TRUE(t_.call("remove_from_cut", {{"id", first}}).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM segments WHERE id = " + std::to_string(first) + " AND " + kept), "0");
  auto added = t_.call("add_to_cut", {{"runId", std::stoll(run_id)}, {"startS", s0 + 0.5}, {"endS", e0 - 0.5}});
  ASSERT_TRUE(added.ok()) << added.error_text();
  int64_t mine = added.value->get<int64_t>();
  EXPECT_EQ(scalar(fmt::format("SELECT {} || '-' || {} FROM segments WHERE id = {} AND {}", start, end, mine, kept)),
            fmt::format("{}-{}", std::llround((s0 + 0.5) * 1000), std::llround((e0 - 0.5) * 1000)));

  ASSERT_TRUE(t_.call("set_joins", {{"runId", std::stoll(run_id)}, {"style", "fade"}}).ok());
  EXPECT_EQ(scalar("SELECT joins FROM runs WHERE id = " + run_id), "fade");

  // Hold on the square through the added moment, seeded in its middle.
  double seed_t = (s0 + e0) / 2;
  auto box = square_at(seed_t);
  auto held = t_.call("hold_clip", {{"segmentId", mine}, {"seeds", {{{"tS", seed_t}, {"box", box}}}}});
  ASSERT_TRUE(held.ok()) << held.error_text();
  ASSERT_EQ((*held.value)["ok"], true) << held.value->dump();
  auto view = t_.call("hold_track", {{"segmentId", mine}});
  ASSERT_TRUE(view.ok()) << view.error_text();
  EXPECT_EQ((*view.value)["status"], "ready");
  EXPECT_EQ((*view.value)["quality"], "held");
  double t0 = (*view.value)["t0S"].get<double>();
  double fps = (*view.value)["fps"].get<double>();
  const Json& boxes = (*view.value)["track"]["boxes"];
  ASSERT_GT(boxes.size(), 4u);
  for (size_t i = 0; i < boxes.size(); ++i) {
    double t = t0 + i / fps;
    auto want = square_at(t);
    ASSERT_TRUE(boxes[i].is_array()) << "lost at " << t;
    EXPECT_NEAR((boxes[i][0].get<double>() + boxes[i][2].get<double>()) / 2, (want[0] + want[2]) / 2, 0.1) << t;
    EXPECT_NEAR((boxes[i][1].get<double>() + boxes[i][3].get<double>()) / 2, (want[1] + want[3]) / 2, 0.1) << t;
  }

  // Made again from the edits: the new file holds the kept windows, and the
  // run records what it was rendered from, so the edits are all in the cut.
  auto needs_recut = [&] {
    auto made = t_.call("results", {{"fileHash", scalar("SELECT file_hash FROM runs WHERE id = " + run_id)},
                                    {"runId", std::stoll(run_id)}});
    EXPECT_TRUE(made.ok()) << made.error_text();
    return made.ok() ? (*made.value)["needs_recut"] : Json();
  };
  EXPECT_EQ(needs_recut(), true);  // trimmed, removed, added back, joins changed, held
  auto recut = t_.call("recut", {{"runId", std::stoll(run_id)}});
  ASSERT_TRUE(recut.ok()) << recut.error_text();
  ASSERT_EQ((*recut.value)["ok"], true) << recut.value->dump();
  EXPECT_EQ(needs_recut(), false);
  EXPECT_EQ(scalar("SELECT cut_signature FROM runs WHERE id = " + run_id),
            scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM segments WHERE " + kept + " ORDER BY id)"));
  EXPECT_EQ(scalar("SELECT rendered_joins FROM runs WHERE id = " + run_id), "fade");
  EXPECT_EQ(scalar("SELECT rendered_holds FROM runs WHERE id = " + run_id),
            scalar(fmt::format("SELECT id FROM holds WHERE segment_id = {} AND current = 1", mine)));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM segments WHERE " + kept +
                   " AND user_start_ms IS NOT NULL AND user_end_ms IS NOT NULL AND (user_start_ms != "
                   "COALESCE(cut_start_ms, start_ms) OR user_end_ms != COALESCE(cut_end_ms, end_ms))"),
            "0");
  ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                scalar("SELECT cut_path FROM runs WHERE id = " + run_id)};
  auto probed = run_captured(probe);
  ASSERT_TRUE(probed && probed->status.success());
  EXPECT_NEAR(std::atof(probed->out.c_str()),
              number("SELECT SUM(" + end + " - " + start + ") / 1000.0 FROM segments WHERE " + kept), 0.3);

  // The hold can be switched off again.
  ASSERT_TRUE(t_.call("unhold", {{"segmentId", mine}}).ok());
  EXPECT_TRUE(t_.call("hold_track", {{"segmentId", mine}}).value->is_null());
}

// A kept moment trimmed to nothing is left out of the render, and a hold
// without a usable framing draws nothing; a recut still records them, so the
// cut stops asking to be made again once it is.
TEST_F(EditedCut, ARecutOfEmptyWindowsAndUnusableHoldsNeedsNoOther) {
  fs::path video = dir_ / "videos/shots.mp4";
  auto made =
      testing::make_test_video(video, {.pictures = "testsrc2=s=320x180:r=25:d=4[a];smptebars=s=320x180:r=25:d=4[b];"
                                                   "color=c=0x204060:s=320x180:r=25:d=4[c];[a][b][c]concat=n=3:v=1:a=0",
                                       .sound = "sine=frequency=440:duration=12",
                                       .preset = ""});
  ASSERT_TRUE(made) << made.error();
  auto r = t_.call("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                    {"stills", 0}, {"useApi", false}, {"fast", true}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ((*r.value)["ok"], true) << r.value->dump();
  const std::string run_id = scalar("SELECT MAX(id) FROM runs");
  const std::string kept = "run_id = " + run_id +
                           " AND (auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";
  ASSERT_GE(std::stoi(scalar("SELECT COUNT(*) FROM segments WHERE " + kept)), 2);
  const std::string first = scalar("SELECT MIN(id) FROM segments WHERE " + kept);
  const std::string last = scalar("SELECT MAX(id) FROM segments WHERE " + kept);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((work() / "orvy.db").c_str(), &db), SQLITE_OK);
    const std::string edits =
        // The first moment trimmed to nothing; a good hold switched on for the last, with no framing to follow.
        "UPDATE segments SET user_start_ms = start_ms + 100, user_end_ms = start_ms + 100 WHERE id = " + first + ";" +
        "INSERT INTO holds (segment_id, run_id, file_hash, fps, framing, status, quality, current) SELECT id, run_id, "
        "file_hash, 5, '{}', 'ready', 'held', 1 FROM segments WHERE id = " + last + ";";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, edits.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  auto needs_recut = [&] {
    auto view = t_.call("results", {{"fileHash", scalar("SELECT file_hash FROM runs WHERE id = " + run_id)},
                                    {"runId", std::stoll(run_id)}});
    EXPECT_TRUE(view.ok()) << view.error_text();
    return view.ok() ? (*view.value)["needs_recut"] : Json();
  };
  EXPECT_EQ(needs_recut(), true);
  auto recut = t_.call("recut", {{"runId", std::stoll(run_id)}});
  ASSERT_TRUE(recut.ok()) << recut.error_text();
  ASSERT_EQ((*recut.value)["ok"], true) << recut.value->dump();
  EXPECT_EQ(needs_recut(), false);
}

}  // namespace
}  // namespace orvy::cuts
