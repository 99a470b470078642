#include "review/judge_sets.h"

#include <gtest/gtest.h>

#include "review/testdata/review_world.h"

namespace orvy::review {
namespace {

namespace fs = std::filesystem;
using orvy::testing::TestApp;
using orvy::testing::write_file;
using testing::add_label;
using testing::FixtureDb;
using testing::Work;

// A video analysed once, its segments reaching `seconds`: `spans` distinct
// moments of 1 s, the last one ending at the reach.
void add_video(FixtureDb& db, const std::string& hash, const std::string& source, int seconds, int spans = 2) {
  db.exec(fmt::format("INSERT INTO runs (file_hash, source_file, created_at) VALUES ('{}', '{}', 't')", hash, source));
  for (int i = 0; i < spans; ++i) {
    int64_t end = i + 1 == spans ? seconds * 1000LL : (i + 1) * 1000LL;
    db.exec(fmt::format("INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, created_at) "
                        "VALUES ((SELECT MAX(id) FROM runs), '{}', '{}', {}, {}, 't')",
                        hash, source, end - 1000, end));
  }
}

TEST(JudgeSets, WithoutALibraryOrItsSegments) {
  Work w;
  TestApp t;
  auto r = t.call("judge_sets");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, Json::array());
  FixtureDb db(w.dir / "orvy.db");
  db.exec("DROP TABLE segments");
  EXPECT_EQ(t.call("judge_sets").error_text(),
            "Orvy's file orvy.db isn't laid out as Orvy keeps it: another program made it, or it was damaged. Move it "
            "out of Orvy's folder (keep it), and Orvy will start a new one.");
}

TEST(JudgeSets, GroupsByFolderAndDayIntoSittings) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  const auto v = [&](const std::string& rel) { return (w.dir / rel).string(); };
  // One folder and day: 200 + 200 s close a sitting, the 100 s rest stands alone.
  add_video(db, "t1", v("trip/CAM_20240601142530_0001.mp4"), 200, 3);
  add_video(db, "t2", v("trip/CAM_20240601142530_0002.mp4"), 200);
  add_video(db, "t3", v("trip/CAM_20240601142530_0003.mp4"), 100);
  // The same spans from a second run are one candidate each.
  add_video(db, "t1", v("trip/CAM_20240601142530_0001.mp4"), 200, 3);
  // No day in the names: a 360 s video stands alone, 100 + 260 s reach 360
  // exactly, and a remainder of exactly 90 s is still a set.
  add_video(db, "d3", v("day/c.mp4"), 260);
  add_video(db, "d1", v("day/a.mp4"), 100);
  add_video(db, "d4", v("day/d.mp4"), 90);
  add_video(db, "d2", v("day/b.mp4"), 360);
  // A 14-digit piece only counts between underscores: these have no day.
  add_video(db, "c1", v("cam/CAM_20240601142530.mp4"), 50);
  add_video(db, "c2", v("cam/CAM_20240601150000.mp4"), 50);
  // Too short to sit through, and a video without a path.
  add_video(db, "s1", v("short/s.mp4"), 80);
  add_video(db, "np", "", 900);
  for (const char* rel : {"day/a.mp4", "day/b.mp4", "day/c.mp4", "day/d.mp4", "trip/CAM_20240601142530_0001.mp4"})
    write_file(w.dir / rel, "x");

  TestApp t;
  auto r = t.call("judge_sets");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<std::string> got;
  for (const auto& s : *r.value)
    got.push_back(fmt::format("{} | {} | {} | {} | {}", s["name"].get<std::string>(), s["duration_s"].get<double>(),
                              s["candidates"].get<int>(), s["reason"].get<std::string>(), s["present"].get<bool>()));
  const std::vector<std::string> expected = {
      "trip \u00b7 01/06 \u00b7 2 videos | 400 | 5 | Never judged. Reeled so the sitting lands on one fold | false",
      "b.mp4 | 360 | 2 | Never judged | true",
      "day \u00b7 2 videos | 360 | 4 | Never judged. Reeled so the sitting lands on one fold | true",
      "cam \u00b7 2 videos | 100 | 4 | Never judged. Reeled so the sitting lands on one fold | false",
      "CAM_20240601142530_0003.mp4 | 100 | 2 | Never judged | false",
      "d.mp4 | 90 | 2 | Never judged | true",
  };
  EXPECT_EQ(got, expected);
  const Json& first = r.value->front();
  EXPECT_EQ(first["key"], v("trip/CAM_20240601142530_0001.mp4") + "|" + v("trip/CAM_20240601142530_0002.mp4"));
  EXPECT_EQ(first["paths"], Json::array({v("trip/CAM_20240601142530_0001.mp4"), v("trip/CAM_20240601142530_0002.mp4")}));
  EXPECT_EQ(first["judged"], 0);
  EXPECT_EQ(first["pending"], 0);
  std::string keys;
  for (const auto& [k, _] : first.items()) keys += k + " ";
  EXPECT_EQ(keys, "key name paths duration_s judged pending candidates reason present ");
}

TEST(JudgeSets, JudgedSetsComeLaterAndWellJudgedOnesDrop) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  const auto v = [&](const std::string& rel) { return (w.dir / rel).string(); };
  add_video(db, "nn", v("new/n.mp4"), 300);
  // 25 marks and nothing waiting: measured enough, not offered.
  add_video(db, "dd", v("done/e.mp4"), 900);
  for (int i = 0; i < 25; ++i) add_label(db, "dd", i * 1000, i * 1000 + 500);
  // The same with one proposal still waiting.
  add_video(db, "ww", v("waiting/f.mp4"), 500);
  for (int i = 0; i < 25; ++i) add_label(db, "ww", i * 1000, i * 1000 + 500);
  db.exec("INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, created_at) "
          "VALUES ('ww', 'f', 'b', 1, 100000, 101000, 't')");
  // One verdict counts twice (the proposal's verdict and its label); a longer judged set.
  add_video(db, "gg", v("some/g.mp4"), 950);
  db.exec("INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, verdict, created_at) "
          "VALUES ('gg', 'g', 'b', 1, 1000, 2000, 'yes', 't'), ('gg', 'g', 'b', 2, 1200, 1800, NULL, 't')");
  add_label(db, "gg", 1000, 2000, "positive", "proposal b#1");  // also covers b#2
  // Ten verdicts, each with its label: 20 judged, measured enough.
  add_video(db, "vv", v("verdicts/h.mp4"), 700);
  for (int i = 1; i <= 10; ++i) {
    db.exec(fmt::format("INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, verdict, "
                        "created_at) VALUES ('vv', 'h', 'b', {0}, {0}000, {0}500, 'yes', 't')",
                        i));
    add_label(db, "vv", i * 1000, i * 1000 + 500, "positive", fmt::format("proposal b#{}", i));
  }

  TestApp t;
  auto r = t.call("judge_sets");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<std::string> got;
  for (const auto& s : *r.value)
    got.push_back(fmt::format("{} | {} | {} | {}", s["name"].get<std::string>(), s["judged"].get<int>(),
                              s["pending"].get<int>(), s["reason"].get<std::string>()));
  const std::vector<std::string> expected = {
      "n.mp4 | 0 | 0 | Never judged",  // never judged first, though shorter
      "g.mp4 | 2 | 0 | 2 judged \u2014 short of a fold that measures",
      "f.mp4 | 25 | 1 | 1 already waiting on a verdict",
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvy::review
