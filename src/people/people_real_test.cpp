// The people features end to end with the real worker (<build>/pipeline/orvy)
// and real ffmpeg, on a video made from photographs of two real people: a
// scan read while it grows, the gallery, a pick, its matches and verdicts,
// its time on screen, and a cut that features only them.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "library/library_db.h"
#include "library/testdata/fixture_db.h"
#include "people/testdata/street_video.h"
#include "people/testdata/two_people_video.h"
#include "run/run_test_support.h"

namespace orvy::people {
namespace {

namespace fs = std::filesystem;

class RealPeople : public run::test::RealWorkerFixture {
 protected:
  Json call_ok(const std::string& name, Json args = Json::object()) {
    auto r = t_.call(name, std::move(args), true, std::chrono::seconds(600));
    EXPECT_TRUE(r.ok()) << name << ": " << r.error_text();
    return r.value.value_or(Json());
  }
};

// The video's shots: person A in 0–3 s and 6–9 s, person B in 3–6 s and 9–12 s.
bool in_a_shot_of_a(double s) { return (s >= 0 && s < 3) || (s >= 6 && s < 9); }

TEST_F(RealPeople, ScanPickMatchAndFeature) {
  const fs::path video = dir_ / "footage" / "two people.mp4";
  fs::create_directories(video.parent_path());
  ASSERT_EQ(orvy::testing::make_two_people_video(video), "");
  const std::string hash = *fingerprint_file(video);
  fs::create_directories(work());
  { orvy::testing::FixtureDb library(work() / "orvy.db"); }

  // The scan, read while it grows: every answer is a scan state, and the
  // stages only move forward.
  auto scan = call_async("detect_people", {{"paths", {video.string()}}, {"fromS", -3}});
  const std::vector<std::string> order = {"none", "detecting", "tracking", "embedding", "done"};
  size_t reached = 0;
  double last_share = 0;
  while (scan.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    Json state = call_ok("people_scan", {{"fileHash", hash}});
    auto at = std::find(order.begin(), order.end(), state["state"].get<std::string>());
    ASSERT_NE(at, order.end()) << state.dump();
    const size_t stage = static_cast<size_t>(at - order.begin());
    EXPECT_GE(stage, reached) << state.dump();
    reached = std::max(reached, stage);
    const double share = state["scanned"].get<double>();
    EXPECT_GE(share, last_share);
    EXPECT_LE(share, 1.0);
    last_share = share;
  }
  auto scanned = scan.get();
  ASSERT_TRUE(scanned.ok()) << scanned.error_text();
  ASSERT_EQ((*scanned.value)["ok"], true) << scanned.value->dump();
  EXPECT_EQ(call_ok("people_scan", {{"fileHash", hash}}).dump(), R"({"state":"done","scanned":1.0})");

  // The gallery: tracklets with pictures, best first.
  Json gallery = call_ok("people_gallery", {{"fileHash", hash}, {"limit", 24}});
  ASSERT_FALSE(gallery.empty());
  for (const auto& e : gallery) {
    EXPECT_EQ(e["class"], "person");
    EXPECT_TRUE(e["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/")) << e.dump().substr(0, 120);
    EXPECT_EQ(e["picked"], nullptr);
  }
  // Pick person A from the first shot, through the frame's boxes.
  const Json* entry = nullptr;
  for (const auto& e : gallery)
    if (!entry && e["t_s"].get<double>() < 3.0) entry = &e;
  ASSERT_TRUE(entry) << gallery.dump().substr(0, 400);
  Json at = call_ok("people_at", {{"fileHash", hash}, {"tS", (*entry)["t_s"]}});
  EXPECT_EQ(at["t_s"], (*entry)["t_s"]);
  EXPECT_EQ(at["width"], 640);
  bool listed = false;
  for (const auto& b : at["boxes"]) listed = listed || b["id"] == (*entry)["box_id"];
  EXPECT_TRUE(listed) << at.dump();
  Json id = call_ok("add_target", {{"fileHash", hash}, {"tS", (*entry)["t_s"]}, {"boxId", (*entry)["box_id"]}});
  ASSERT_TRUE(id.is_number_integer()) << id.dump();
  Json gallery_now = call_ok("people_gallery", {{"fileHash", hash}, {"limit", 24}});
  bool claimed = false;
  for (const auto& e : gallery_now) claimed = claimed || e["picked"] == id;
  EXPECT_TRUE(claimed);

  Json targets = call_ok("targets", {{"fileHash", hash}});
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0]["ready"], true);
  EXPECT_TRUE(targets[0]["thumb"].is_string());
  const double alone = targets[0]["on_screen_s"].get<double>();
  EXPECT_GT(alone, 0.0);
  EXPECT_LE(alone, 3.5);

  // Their other appearances: the best is person A again, in the third shot.
  Json found = call_ok("find_matches", {{"targetId", id}, {"count", 10}});
  ASSERT_EQ(found["ok"], true) << found.dump();
  Json matches = call_ok("target_matches", {{"targetId", id}});
  ASSERT_FALSE(matches.empty());
  EXPECT_TRUE(in_a_shot_of_a(matches[0]["t_s"].get<double>()) && matches[0]["t_s"].get<double>() >= 6)
      << matches.dump().substr(0, 600);
  for (const auto& m : matches)
    call_ok("set_match_verdict", {{"matchId", m["id"]}, {"verdict", in_a_shot_of_a(m["t_s"].get<double>()) ? "yes" : "no"}});
  targets = call_ok("targets", {{"fileHash", hash}});
  EXPECT_GT(targets[0]["on_screen_s"].get<double>(), alone);
  EXPECT_GE(targets[0]["matched"].get<int>(), 1);
  for (const auto& span : targets[0]["spans"])
    EXPECT_TRUE(in_a_shot_of_a(span[0].get<double>() + 0.3)) << targets.dump();

  // A cut that features only them keeps to the shots they are in.
  Json ran = call_ok("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                      {"stills", 0}, {"useApi", false}, {"fast", true}, {"noCut", true},
                                      {"targets", {id}}, {"featuring", "only"}});
  ASSERT_EQ(ran["ok"], true) << ran.dump();
  auto opened = library::open_library_db();
  ASSERT_EQ(opened.state(), library::LibraryOpen::State::Connected);
  auto picked = opened.db().prepare(
      "SELECT start_ms, end_ms, target_presence FROM segments WHERE auto_selected = 1 ORDER BY start_ms");
  ASSERT_TRUE(picked);
  int moments = 0;
  while (*picked->step()) {
    ++moments;
    const double from = *picked->integer(0) / 1000.0, to = *picked->integer(1) / 1000.0;
    EXPECT_TRUE(in_a_shot_of_a((from + to) / 2)) << from << "-" << to;
    EXPECT_GE(*picked->number(2), 0.5);
  }
  EXPECT_GE(moments, 1);
  auto mode = opened.db().prepare("SELECT json_extract(settings, '$.targets.mode') FROM runs");
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(*mode->text(0), "only");
}

// A wide shot of a real street: people 70 to 145 pixels tall in a 768 by 576
// video, five to eight at a time. Every checked moment but a few shows at
// least three of them, and the gallery follows at least four.
TEST_F(RealPeople, FindsTheSmallPeopleOfAWideShot) {
  const fs::path video = dir_ / "footage" / "street.avi";
  fs::create_directories(video.parent_path());
  ASSERT_EQ(orvy::testing::make_street_video(video, 20), "") << "needs ffmpeg and opencv-doc's vtest.avi";
  const std::string hash = *fingerprint_file(video);
  fs::create_directories(work());

  Json scanned = call_ok("detect_people", {{"paths", {video.string()}}, {"fromS", 0}});
  ASSERT_EQ(scanned["ok"], true) << scanned.dump();
  EXPECT_EQ(call_ok("people_scan", {{"fileHash", hash}}).dump(), R"({"state":"done","scanned":1.0})");

  int checked = 0, with_three = 0;
  for (double t = 1.0; t < 20.0; t += 1.5) {
    Json at = call_ok("people_at", {{"fileHash", hash}, {"tS", t}});
    ASSERT_FALSE(at["t_s"].is_null()) << t;
    EXPECT_EQ(at["width"], 768);
    ++checked;
    if (at["boxes"].size() >= 3) ++with_three;
    for (const auto& b : at["boxes"]) {
      // Whole small figures, not faces blown up: each box under half the height.
      const double h = b["box"][3].get<double>() - b["box"][1].get<double>();
      EXPECT_LT(h, 0.5) << at.dump();
      EXPECT_GT(h, 0.08) << at.dump();
    }
  }
  EXPECT_GE(with_three * 4, checked * 3) << with_three << " of " << checked << " moments show three people or more";
  Json gallery = call_ok("people_gallery", {{"fileHash", hash}, {"limit", 24}});
  EXPECT_GE(gallery.size(), 4u) << gallery.dump().substr(0, 400);
}

}  // namespace
}  // namespace orvy::people
