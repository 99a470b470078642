/*
 * Checks listing and judging matches, then the bucket arithmetic of time on screen, and last the
 * targets command, where matches and presence come together. Command tests build temporary library
 * and cache databases, then compare whole JSON texts, which also fixes member order. Rows get
 * their ids in insertion order from 1, and the calls refer to targets and matches by those
 * numbers. In the reel, member kB starts 10 s in.
 */
#include "people/matches.h"

#include <gtest/gtest.h>

#include "people/on_screen.h"
#include "people/testdata/people_world.h"

namespace orvy::people {
namespace {

using testing::add_reel;
using testing::CacheFile;
using testing::FixtureDb;
using testing::kA;
using testing::kB;
using testing::TestApp;
using testing::Work;

// Adds a current person target. box_id is pasted in as raw SQL, so the default is an SQL null.
void add_target_row(FixtureDb& db, const std::string& file, const std::string& member, int t_ms,
                    const std::string& box = "[0.1,0.1,0.3,0.9]", const std::string& box_id = "NULL") {
  db.exec(fmt::format("INSERT INTO targets (file_hash, member_hash, t_ms, box, class, box_id, current, created_at) "
                      "VALUES ('{}', '{}', {}, '{}', 'person', {}, 1, 't')", file, member, t_ms, box, box_id));
}

// The match box and score are fixed, so tests vary just the place, the order and the verdict.
void add_match(FixtureDb& db, int target, const std::string& member, int tracklet, int t_ms, int round, int rank,
               const std::string& verdict = "no") {
  db.exec(fmt::format("INSERT INTO target_matches (target_id, member_hash, tracklet, box_id, t_ms, box, round, rank, "
                      "score, verdict, created_at) VALUES ({}, '{}', {}, 1, {}, '[0.5,0.1,0.7,0.8]', {}, {}, 0.5, '{}', 't')",
                      target, member, tracklet, t_ms, round, rank, verdict));
}

TEST(TargetMatches, ListsOnTheTargetsTimeline) {
  Work w;
  TestApp t;
  EXPECT_EQ(*t.call("target_matches", Json{{"targetId", 1}}).value, Json::array());  // no library
  auto db = w.library();
  add_reel(db);
  add_target_row(db, "reel", kA, 1000);
  // The round 2 match goes in first and gets id 1, yet must be listed second. This tells sorting
  // by round apart from insertion order.
  add_match(db, 1, kB, 4, 2000, 2, 0);
  add_match(db, 1, kA, 9, 3000, 1, 1);
  add_match(db, 1, "elsewhere", 1, 0, 1, 0);  // not a member of the reel
  CacheFile b(kB);
  b.exec("INSERT INTO tracklets (id, class, start_ms, end_ms, thumb) VALUES (4, 'person', 1500, 4000, x'616263')");
  auto r = t.call("target_matches", Json{{"targetId", 1}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value->size(), 2u);
  // kA has no cache: its tracklet times fall back on the match's own frame.
  EXPECT_EQ((*r.value)[0].dump(), R"({"id":2,"round":1,"rank":1,"t_s":3.0,"start_s":3.0,"end_s":3.5,)"
                                  R"("box":[0.5,0.1,0.7,0.8],"thumb":null,"verdict":"no"})");
  // With the 10000 ms offset, the frame at 2000 becomes 12.0, the tracklet start at 1500 becomes
  // 11.5, and its end at 4000 plus the added 500 becomes 14.5.
  EXPECT_EQ((*r.value)[1].dump(), R"({"id":1,"round":2,"rank":0,"t_s":12.0,"start_s":11.5,"end_s":14.5,)"
                                  R"("box":[0.5,0.1,0.7,0.8],"thumb":"data:image/jpeg;base64,YWJj","verdict":"no"})");
  EXPECT_EQ(*t.call("target_matches", Json{{"targetId", 7}}).value, Json::array());
}

TEST(SetMatchVerdict, OnlyYesOrNo) {
  Work w;
  TestApp t;
  // The verdict is a valid one, so this reaches the library lookup and finds no database.
  EXPECT_EQ(t.call("set_match_verdict", Json{{"matchId", 1}, {"verdict", "yes"}}).error_text(),
            "Orvy has no record of that match.");
  auto db = w.library();
  add_target_row(db, kA, kA, 0);
  add_match(db, 1, kA, 1, 0, 1, 0);
  // The answer is compared exactly: a capital letter or a leading space is enough to refuse it.
  for (const std::string bad : {"Yes", "maybe", " no"})
    EXPECT_EQ(t.call("set_match_verdict", Json{{"matchId", 1}, {"verdict", bad}}).error_text(),
              bad + " is not an answer Orvy knows. A match is either them or not.");
  // A huge answer is not echoed back whole.
  EXPECT_EQ(t.call("set_match_verdict", Json{{"matchId", 1}, {"verdict", std::string(100000, 'y')}}).error_text(),
            std::string(20, 'y') + "\u2026 is not an answer Orvy knows. A match is either them or not.");
  // The stored verdict is unchanged after the refusals.
  EXPECT_EQ(db.scalar("SELECT verdict FROM target_matches"), "no");
  // The second "yes" changes nothing in the row but must still succeed, not pass for an unknown
  // match.
  for (const std::string v : {"yes", "yes", "no"}) {
    auto r = t.call("set_match_verdict", Json{{"matchId", 1}, {"verdict", v}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(db.scalar("SELECT verdict FROM target_matches"), v);
  }
  EXPECT_EQ(t.call("set_match_verdict", Json{{"matchId", 2}, {"verdict", "no"}}).error_text(),
            "Orvy has no record of that match.");
}

TEST(OnScreen, BucketsAndMerging) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, double>> samples;
    std::optional<int64_t> length;
    std::vector<std::pair<double, double>> spans;
  };
  // A sample at 1000 ms fills buckets 3 to 5, which is 0.75 to 1.5 s. In the filled gap case, a
  // point halfway, at 1500 ms, gets height 0.125 and counts although the first sample is too low.
  // The 1600 ms gap is too long to fill. A length of 1000 ms caps the range at bucket 4, which
  // ends at 1.25 s.
  const std::vector<Case> cases = {
      {"one sample", {{1000, 0.2}}, std::nullopt, {{0.75, 1.5}}},
      {"neighbours join", {{1000, 0.2}, {1500, 0.2}}, std::nullopt, {{0.75, 2.0}}},
      {"a long gap stays", {{1000, 0.2}, {2600, 0.2}}, std::nullopt, {{0.75, 1.5}, {2.5, 3.0}}},
      {"a filled gap counts", {{1000, 0.05}, {2000, 0.2}}, std::nullopt, {{1.25, 2.5}}},
      {"threshold", {{1000, 0.095}, {5000, 0.0949}}, std::nullopt, {{0.75, 1.5}}},
      {"capped by the length", {{1000, 0.2}}, 1000, {{0.75, 1.25}}},
      {"nothing tall enough", {{1000, 0.01}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Work w;
    {
      // The inner scope ends this CacheFile before open_people_cache opens the same cache for
      // reading.
      CacheFile cache(kA);
      int id = 1;
      // The box starts at 0.0, so its height is exactly h and rounding cannot move the threshold
      // case.
      for (auto [t, h] : c.samples) cache.box(id++, t, 0.1, 0.0, 0.3, h, "person", "1");
    }
    auto db = open_people_cache(kA);
    ASSERT_TRUE(db);
    auto on = merge_presence(tracklet_presence(*db, 1, 0), c.length);
    EXPECT_EQ(on.spans, c.spans) << c.name;
  }
  EXPECT_EQ(sample_range(1100, 0, 0.2), (BucketRange{4, 5}));
  // At time 0 the bucket before the sample would be -1; it is held at 0.
  EXPECT_EQ(sample_range(0, 0, 0.2), (BucketRange{0, 1}));
}

TEST(TargetsView, CountsPicturesAndTimeOnScreen) {
  Work w;
  TestApp t;
  EXPECT_EQ(*t.call("targets", Json{{"fileHash", kA}}).value, Json::array());
  {
    // A library with an older layout gives an empty list, not an error. The scope closes it before
    // the file is removed and built anew.
    FixtureDb old(w.dir / "orvy.db", orvy::testing::Layout::BeforeUserWindow);
    EXPECT_EQ(*t.call("targets", Json{{"fileHash", kA}}).value, Json::array());
  }
  std::filesystem::remove(w.dir / "orvy.db");
  auto db = w.library();
  add_reel(db);
  CacheFile a(kA), b(kB);
  a.meta("duration_ms", "10000");
  a.box(1, 1000, 0.1, 0.1, 0.3, 0.9, "person", "1");
  a.box(2, 1500, 0.1, 0.1, 0.3, 0.9, "person", "1");
  a.exec("INSERT INTO tracklets (id, class, start_ms, end_ms, thumb) VALUES (1, 'person', 1000, 1500, x'616263')");
  b.box(1, 3000, 0.5, 0.1, 0.7, 0.9, "person", "6");
  add_target_row(db, "reel", kA, 1000, "[0.1,0.1,0.3,0.9]", "1");  // ready, with a tracklet
  add_target_row(db, "reel", kB, 500, "[0.5,0.1,0.7,0.2]");        // no tracklet on its frame
  add_target_row(db, "reel", "gone", 0);                           // no longer a member
  // Two matches share tracklet 6 with different verdicts. All three matches count as shown, and
  // the one "yes" as matched.
  add_match(db, 1, kB, 6, 3000, 1, 0, "yes");
  add_match(db, 1, kB, 6, 3000, 1, 1, "no");
  add_match(db, 1, kA, 1, 1000, 1, 2, "no");
  auto r = t.call("targets", Json{{"fileHash", "reel"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value->size(), 2u);
  // The target's own tracklet covers 0.75 to 2.0 s, and the accepted match at 3000 ms in kB covers
  // 12.75 to 13.5 s. That is 1.25 + 0.75 = 2.0 s on screen.
  EXPECT_EQ((*r.value)[0].dump(), R"({"id":1,"class":"person","t_s":1.0,"box":[0.1,0.1,0.3,0.9],)"
                                  R"("thumb":"data:image/jpeg;base64,YWJj","ready":true,"shown":3,"matched":1,)"
                                  R"("on_screen_s":2.0,"spans":[[0.75,2.0],[12.75,13.5]]})");
  // Without a tracklet, the target's own frame still counts: its box is 0.1 high, above the
  // threshold, and 10500 ms fills buckets 41 to 43, or 10.25 to 11.0 s.
  EXPECT_EQ((*r.value)[1].dump(), R"({"id":2,"class":"person","t_s":10.5,"box":[0.5,0.1,0.7,0.2],)"
                                  R"("thumb":null,"ready":false,"shown":0,"matched":0,)"
                                  R"("on_screen_s":0.75,"spans":[[10.25,11.0]]})");
}

}  // namespace
}  // namespace orvy::people
