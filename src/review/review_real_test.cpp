// The review commands with the real worker (<build>/pipeline/orvy) and real
// ffmpeg: two generated videos are analysed, the worker proposes moments, the
// user answers some, and the figures and judging sets follow.
#include <gtest/gtest.h>

#include <set>

#include "core/hash.h"
#include "core/process.h"
#include "library/library_db.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::review {
namespace {

namespace fs = std::filesystem;

// Both helpers report through EXPECT, so a failure is recorded and the test runs on; the places
// that must stop use ASSERT in the test body.
class RealReview : public run::test::RealWorkerFixture {
 protected:

  // The picture is the same test pattern for files of equal length, so `frequency` is what sets
  // two videos apart. Give each video its own, or the two fingerprints could coincide and the hash
  // checks below would prove nothing.
  fs::path make_video(const std::string& name, int seconds, int frequency) {
    fs::path video = dir_ / "footage" / name;
    auto made = testing::make_test_video(
        video, {.pictures = fmt::format("testsrc2=size=160x120:rate=25:duration={}", seconds),
                .sound = fmt::format("sine=frequency={}:beep_factor=4:duration={}", frequency, seconds)});
    EXPECT_TRUE(made) << made.error();
    return video;
  }

  Json call_ok(const std::string& name, Json args = Json::object()) {
    // The 600 seconds leave room for the real worker to analyse a video.
    auto r = t_.call(name, std::move(args), true, std::chrono::seconds(600));
    EXPECT_TRUE(r.ok()) << name << ": " << r.error_text();
    // A failed call comes back as a null Json, after its failure has been recorded above under the
    // command's name.
    return r.value.value_or(Json());
  }
};

TEST_F(RealReview, ProposeJudgeAndMeasure) {
  // Both names carry the digits 20240601100000, and the single sitting expected below is dated
  // 01/06, their day and month.
  const fs::path a = make_video("CAM_20240601100000_0001.mp4", 50, 440);
  const fs::path b = make_video("CAM_20240601100000_0002.mp4", 50, 880);
  const std::string hash_a = *fingerprint_file(a), hash_b = *fingerprint_file(b);
  for (const auto& video : {a, b}) {
    Json ran = call_ok("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                        {"stills", 0}, {"useApi", false}, {"fast", true}, {"noCut", true}});
    // The rest of the test needs both analyses, so a failed run ends it here.
    ASSERT_EQ(ran["ok"], true) << ran.dump();
  }
  // Analysed, never judged: one sitting of the two videos.
  Json sets = call_ok("judge_sets");
  ASSERT_EQ(sets.size(), 1u) << sets.dump();
  EXPECT_EQ(sets[0]["name"], "footage \u00b7 01/06 \u00b7 2 videos");
  EXPECT_EQ(sets[0]["reason"], "Never judged. Reeled so the sitting lands on one fold");
  EXPECT_EQ(sets[0]["paths"], Json::array({a.string(), b.string()}));

  Json proposed = call_ok("propose_moments", {{"paths", {a.string(), b.string()}}, {"count", 6}});
  // Comparing the dumped text checks the order of the keys along with their values.
  ASSERT_EQ(proposed.dump(), R"({"ok":true,"code":0,"detail":null})");
  std::set<std::string> stages;
  // A set drops repeated stages, so the check below asks only that each stage was reported, not
  // when or how often.
  for (const auto& e : progress_events()) stages.insert(e["stage"].get<std::string>());
  for (const char* stage : {"probe", "analyse", "candidates", "done"}) EXPECT_TRUE(stages.count(stage)) << stage;

  Json pending = call_ok("pending_proposals");
  // This must be an ASSERT because entries 0 to 2 are indexed further down.
  ASSERT_EQ(pending.size(), 6u) << pending.dump();
  std::set<std::string> batches, bands;
  for (const auto& p : pending) {
    EXPECT_TRUE(p["file_hash"] == hash_a || p["file_hash"] == hash_b) << p.dump();
    EXPECT_EQ(p["present"], true);
    EXPECT_EQ(p["ready"], false);  // nothing was prepared
    EXPECT_LT(p["start_s"].get<double>(), p["end_s"].get<double>());
    // The videos last 50 s; the extra 0.1 allows for rounding at the end of the file.
    EXPECT_LE(p["end_s"].get<double>(), 50.1);
    batches.insert(p["batch"].get<std::string>());
    bands.insert(p["band"].get<std::string>());
  }
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_TRUE(bands.count("high") && bands.count("low")) << pending.dump();  // every band is asked about
  // Asking per file must add up to the same six, so no proposal is tied to a third file.
  EXPECT_EQ(call_ok("proposals", {{"fileHash", hash_a}}).size() + call_ok("proposals", {{"fileHash", hash_b}}).size(), 6u);

  // Yes, no, and a yes taken back.
  auto answer = [&](const Json& p, const char* verdict) {
    return call_ok("set_verdict", {{"fileHash", p["file_hash"]}, {"batch", p["batch"]}, {"ordinal", p["ordinal"]},
                                   {"verdict", verdict}});
  };
  EXPECT_TRUE(answer(pending[0], "yes").is_null());
  EXPECT_TRUE(answer(pending[1], "no").is_null());
  EXPECT_TRUE(answer(pending[2], "yes").is_null());
  EXPECT_TRUE(call_ok("clear_verdict", {{"fileHash", pending[2]["file_hash"]}, {"batch", pending[2]["batch"]},
                                        {"ordinal", pending[2]["ordinal"]}})
                  .is_null());
  // Six proposals less three answers, plus the one taken back, leaves four.
  EXPECT_EQ(call_ok("pending_proposals").size(), 4u);

  // The figures, worked out from the two answers that stand.
  Json figures = call_ok("agreement");
  EXPECT_EQ(figures["judged"], 2);
  EXPECT_EQ(figures["kept"], 1);
  std::map<std::string, std::pair<int, int>> expected;  // band -> judged, kept
  // The worker chooses the bands, so the expected figures are counted from its own proposals. If
  // both answers fall in one band it holds {2, 1}; otherwise the "yes" band holds {1, 1} and the
  // "no" band {1, 0}.
  expected[pending[0]["band"]].first++;
  expected[pending[0]["band"]].second++;
  expected[pending[1]["band"]].first++;
  std::map<std::string, std::pair<int, int>> got;
  for (const auto& band : figures["bands"]) got[band["band"]] = {band["judged"].get<int>(), band["kept"].get<int>()};
  // Comparing whole maps also fails when a band without a standing verdict is listed.
  EXPECT_EQ(got, expected) << figures.dump();

  // The sitting now has two verdicts (each counted twice: the verdict and
  // its label) and four waiting.
  sets = call_ok("judge_sets");
  ASSERT_EQ(sets.size(), 1u) << sets.dump();
  EXPECT_EQ(sets[0]["judged"], 4);
  EXPECT_EQ(sets[0]["pending"], 4);
  EXPECT_EQ(sets[0]["reason"], "4 already waiting on a verdict");
  EXPECT_EQ(sets[0]["present"], true);
  // Distinct spans are counted per file and then summed: a span repeated within one video counts
  // once, while the same span in both videos counts twice.
  EXPECT_EQ(std::to_string(sets[0]["candidates"].get<int>()),
            scalar("SELECT SUM(n) FROM (SELECT COUNT(DISTINCT start_ms || '-' || end_ms) AS n FROM segments GROUP BY file_hash)"));
  // Two videos of 50 s each, with half a second of tolerance for the real container lengths.
  EXPECT_NEAR(sets[0]["duration_s"].get<double>(), 100.0, 0.5);

  // Asked again: a new batch of moments not asked about before.
  Json again = call_ok("propose_moments", {{"paths", {a.string()}}, {"count", 3}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  Json later = call_ok("pending_proposals");
  // Four were still waiting and three are new.
  ASSERT_EQ(later.size(), 7u);
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT batch) FROM proposals"), "2");
  // Two spans overlap when each starts before the other ends, so 0-5 and 5-10 merely touch and are
  // not counted. Comparing batches with `<` visits each pair from different batches once and
  // leaves out pairs within one batch.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM proposals p JOIN proposals q ON p.file_hash = q.file_hash AND p.batch < q.batch "
                   "AND p.start_ms < q.end_ms AND q.start_ms < p.end_ms"),
            "0");
}

}  // namespace
}  // namespace orvy::review
