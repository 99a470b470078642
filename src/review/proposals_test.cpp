/*
 * Runs the proposal commands by name through TestApp and compares the returned JSON, the error
 * text or the rows left behind. Tests that need a library seed `orvy.db` in the scratch directory
 * directly through FixtureDb, so each starting state is exact and does not depend on other
 * commands. Proposals and labels meet in two ways: any label spanning a proposal hides it from the
 * waiting lists, while the label a verdict writes is tied to its proposal by its note. Times are
 * stored in milliseconds on the member video's clock and cross the command boundary in seconds.
 */
#include "review/proposals.h"

#include <gtest/gtest.h>

#include "review/testdata/review_world.h"

namespace orvy::review {
namespace {

namespace fs = std::filesystem;
using orvy::testing::TestApp;
using orvy::testing::write_file;
using testing::add_label;
using testing::add_two_member_reel;
using testing::FixtureDb;
using testing::Work;

// Both verdict commands must answer with exactly this text while no `orvy.db` exists.
constexpr const char* kNoDatabase = "Make a highlight first \u2014 Orvy has nothing saved for this file yet.";

// `band` and `verdict` are pasted in as raw SQL, so a text value carries its own quotes, as in
// "'high'", and the default is the keyword NULL. An empty `source` becomes `/v/<hash>.mp4`. The
// score is 0.5 for every row; a test that needs another one updates the table afterwards.
void add_proposal(FixtureDb& db, const std::string& hash, const std::string& batch, int ordinal, int64_t start,
                  int64_t end, const std::string& band = "NULL", const std::string& verdict = "NULL",
                  const std::string& source = "") {
  db.exec(fmt::format(
      "INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, score, band, verdict, created_at) "
      "VALUES ('{}', '{}', '{}', {}, {}, {}, 0.5, {}, {}, 't')",
      hash, source.empty() ? "/v/" + hash + ".mp4" : source, batch, ordinal, start, end, band, verdict));
}

// Verdict and labels of one proposal: "verdict | kind start-end, …".
std::string verdict_state(FixtureDb& db, const std::string& hash, const std::string& batch, int ordinal) {
  // An unanswered proposal reads as the word NULL, which keeps it apart from a stored verdict in
  // the joined text.
  std::string verdict = db.scalar(fmt::format(
      "SELECT COALESCE(verdict, 'NULL') FROM proposals WHERE file_hash = '{}' AND batch = '{}' AND ordinal = {}", hash,
      batch, ordinal));
  // Labels are found by the note `proposal <batch>#<ordinal>`, not by span, so a user's mark on
  // the same seconds does not show up here. A leftover label from an earlier verdict would appear
  // as a second entry. With no label the part after the bar is empty, giving "NULL | ".
  std::string labels = db.scalar(fmt::format(
      "SELECT group_concat(kind || ' ' || start_ms || '-' || end_ms, ', ') FROM (SELECT * FROM labels WHERE "
      "file_hash = '{}' AND note = 'proposal {}#{}' ORDER BY id)",
      hash, batch, ordinal));
  return verdict + " | " + labels;
}

// The three keys that identify a proposal; callers of `set_verdict` add `verdict` to the result.
Json ref(const std::string& hash, const std::string& batch, int ordinal) {
  return Json{{"fileHash", hash}, {"batch", batch}, {"ordinal", ordinal}};
}

// With no database the reading commands succeed with empty results, while the verdict commands
// refuse, because there is no proposal to answer.
TEST(Proposals, WithoutALibrary) {
  Work w;
  TestApp t;
  for (const char* command : {"proposals", "pending_proposals"}) {
    auto r = t.call(command, Json{{"fileHash", "aa"}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(*r.value, Json::array()) << command;
  }
  auto a = t.call("agreement");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value->dump(), R"({"bands":[],"judged":0,"kept":0})");
  Json yes = ref("aa", "b", 1);
  yes["verdict"] = "yes";
  EXPECT_EQ(t.call("set_verdict", yes).error_text(), kNoDatabase);
  EXPECT_EQ(t.call("clear_verdict", ref("aa", "b", 1)).error_text(), kNoDatabase);
  // The verdict is checked before the library is looked at.
  for (const char* wrong : {"Yes", "maybe", ""}) {
    Json args = ref("aa", "b", 1);
    args["verdict"] = wrong;
    EXPECT_EQ(t.call("set_verdict", args).error_text(), fmt::format("{} is not a verdict.", wrong));
  }
  // None of the calls above, answered or refused, may create the database as a side effect.
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
}

// Seven proposals over three videos, of which four must be listed. A label covers a proposal only
// when it contains the whole span, whatever its kind.
TEST(Proposals, ListsWhatWaitsOnTheReelClock) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  // Member aa starts the reel at 0 and bb follows at 10 s, so 1000 ms in bb reads as 11.0 on the
  // reel.
  add_two_member_reel(db);
  add_proposal(db, "bb", "b1", 2, 1000, 3000, "'high'");
  add_proposal(db, "aa", "b1", 1, 2000, 4000, "'low'");
  add_proposal(db, "aa", "b0", 7, 5000, 6000);                            // earlier batch first
  add_proposal(db, "aa", "b1", 3, 7000, 8000, "'mid'", "'yes'");          // answered
  add_proposal(db, "bb", "b1", 4, 4000, 6000);                            // covered by a mark
  add_proposal(db, "bb", "b1", 5, 9000, 12000);                           // only partly covered
  add_proposal(db, "cc", "b1", 6, 0, 1000);                               // another video
  // Contains 4000-6000 of ordinal 4 with a shared end, which still counts as covered.
  add_label(db, "bb", 3500, 6000);
  // Ordinal 5 starts at 9000, half a second before this label, so it keeps waiting.
  add_label(db, "bb", 9500, 12000, "negative");
  add_label(db, "aa", 1000, 3000);  // starts before but ends inside: not covering
  db.exec("UPDATE proposals SET score = NULL WHERE ordinal = 7");
  TestApp t;
  auto r = t.call("proposals", Json{{"fileHash", "reel"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Batch and ordinal decide the order across members: bb's ordinal 2 follows aa's ordinal 1
  // although it was inserted first. Comparing the dumped text also pins the key order and the null
  // score and band.
  EXPECT_EQ(r.value->dump(),
            R"([{"batch":"b0","ordinal":7,"source_file":"/v/aa.mp4","start_s":5.0,"end_s":6.0,"score":null,"band":null},)"
            R"({"batch":"b1","ordinal":1,"source_file":"/v/aa.mp4","start_s":2.0,"end_s":4.0,"score":0.5,"band":"low"},)"
            R"({"batch":"b1","ordinal":2,"source_file":"/v/bb.mp4","start_s":11.0,"end_s":13.0,"score":0.5,"band":"high"},)"
            R"({"batch":"b1","ordinal":5,"source_file":"/v/bb.mp4","start_s":19.0,"end_s":22.0,"score":0.5,"band":null}])");
  // The same video by its own hash: its own clock.
  auto plain = t.call("proposals", Json{{"fileHash", "bb"}});
  ASSERT_TRUE(plain.ok());
  // Ordinals 2 and 5 remain, since 4 is covered here too; the first starts at 1.0 instead of 11.0
  // because no reel offset is added.
  ASSERT_EQ(plain.value->size(), 2u);
  EXPECT_EQ((*plain.value)[0]["start_s"], 1.0);
}

// A given span is used only for "yes", and only when both ends are present and the end lies after
// the start; otherwise the label takes the proposal's own 4000-6000. The hash in the call selects
// the clock the seconds are read on: 13.5 on the reel is 13500 - 10000 = 3500 in bb.
TEST(Proposals, VerdictLabelSpans) {
  struct Case {
    const char* hash;
    const char* verdict;
    Json start_s, end_s;  // null: not given
    std::string state;
  };
  // Proposal b#1 of bb (reel offset 10 s) spans 4–6 s of bb.
  const Case cases[] = {
      {"bb", "yes", 12, 15, "yes | positive 12000-15000"},
      {"bb", "yes", 15, 15, "yes | positive 4000-6000"},
      {"bb", "yes", 15, 12, "yes | positive 4000-6000"},
      {"bb", "yes", 12, nullptr, "yes | positive 4000-6000"},
      {"bb", "yes", nullptr, nullptr, "yes | positive 4000-6000"},
      {"bb", "no", 12, 15, "no | negative 4000-6000"},
      {"reel", "yes", 13.5, 16.25, "yes | positive 3500-6250"},  // reel seconds to bb's own
      {"reel", "yes", -2, 1, "yes | positive 0-1000"},          // clamped at zero, then mapped to aa's time
      {"reel", "yes", 35, 40, "yes | positive 4000-6000"},        // past the reel's end: the proposal's own span
      {"reel", "no", nullptr, nullptr, "no | negative 4000-6000"},
  };
  for (const auto& c : cases) {
    // A fresh library for each case, so the label queries below see just the label this case
    // wrote.
    Work w;
    FixtureDb db(w.dir / "orvy.db");
    add_two_member_reel(db);
    add_proposal(db, "bb", "b", 1, 4000, 6000);
    TestApp t;
    Json args = ref(c.hash, "b", 1);
    args["verdict"] = c.verdict;
    // A null in the table leaves the key out of the call; it is not sent as a JSON null.
    if (!c.start_s.is_null()) args["startS"] = c.start_s;
    if (!c.end_s.is_null()) args["endS"] = c.end_s;
    auto r = t.call("set_verdict", args);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_TRUE(r.value->is_null());
    // Looked up under bb even when the call named the reel: both the verdict and its label belong
    // to the member video.
    EXPECT_EQ(verdict_state(db, "bb", "b", 1), c.state) << c.hash << " " << c.verdict << " " << c.start_s;
    // Holds for the span from -2 to 1 as well, whose times come from aa's part of the reel: the
    // label still carries the proposal's source file.
    EXPECT_EQ(db.scalar("SELECT source_file FROM labels"), "/v/bb.mp4");
  }
}

// Follows one proposal through yes, no and cleared, with a second one nested in its span to show
// how a verdict label affects its neighbours.
TEST(Proposals, AnsweringAgainReplacesAndClearingTakesBack) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_proposal(db, "aa", "b", 1, 4000, 6000);
  add_proposal(db, "aa", "b", 2, 4500, 5500);  // inside b#1's span
  TestApp t;
  auto answer = [&](const char* verdict) {
    Json args = ref("aa", "b", 1);
    args["verdict"] = verdict;
    return t.call("set_verdict", args);
  };
  auto waiting = [&] {
    std::vector<int> out;
    auto r = t.call("proposals", Json{{"fileHash", "aa"}});
    // EXPECT because an ASSERT cannot be used in a lambda that returns a value; `value_or` then
    // keeps a failed call from reading an empty result.
    EXPECT_TRUE(r.ok()) << r.error_text();
    for (const auto& p : r.value.value_or(Json::array())) out.push_back(p["ordinal"].get<int>());
    return out;
  };
  ASSERT_TRUE(answer("yes").ok());
  EXPECT_EQ(verdict_state(db, "aa", "b", 1), "yes | positive 4000-6000");
  EXPECT_EQ(waiting(), std::vector<int>{});  // the verdict label covers b#2 as well
  ASSERT_TRUE(answer("no").ok());
  // The positive label has to be gone, not merely joined by a negative one, or both would be
  // listed.
  EXPECT_EQ(verdict_state(db, "aa", "b", 1), "no | negative 4000-6000");
  ASSERT_TRUE(t.call("clear_verdict", ref("aa", "b", 1)).ok());
  EXPECT_EQ(verdict_state(db, "aa", "b", 1), "NULL | ");
  // Ordinal 2 was never answered; it returns because the label that covered it was removed with
  // the verdict.
  EXPECT_EQ(waiting(), (std::vector<int>{1, 2}));
  // Clearing what has no verdict succeeds the same way; a user mark of the same span stays.
  add_label(db, "aa", 4000, 6000);
  ASSERT_TRUE(t.call("clear_verdict", ref("aa", "b", 1)).ok());
  // The one label left is the mark added above, so clearing must not delete by span alone.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM labels"), "1");

  for (const char* command : {"set_verdict", "clear_verdict"}) {
    Json args = ref("aa", "b", 9);
    args["verdict"] = "yes";
    EXPECT_EQ(t.call(command, args).error_text(), "That proposal is no longer there.") << command;
  }
  Json other = ref("zz", "b", 1);
  other["verdict"] = "no";
  EXPECT_EQ(t.call("set_verdict", other).error_text(), "That proposal is no longer there.");
}

// Triggers make one statement inside a command fail. RAISE(ABORT) undoes only the failing
// statement, so an unchanged state shows that the command itself takes back whatever it had
// already written.
TEST(Proposals, AVerdictThatFailsPartWayChangesNothing) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_proposal(db, "aa", "b", 1, 4000, 6000);
  TestApp t;
  Json yes = ref("aa", "b", 1);
  yes["verdict"] = "yes";
  ASSERT_TRUE(t.call("set_verdict", yes).ok());

  // The new label cannot be written: the old verdict and its label stay.
  db.exec("CREATE TRIGGER closed BEFORE INSERT ON labels BEGIN SELECT RAISE(ABORT, 'labels are closed'); END");
  Json no = ref("aa", "b", 1);
  no["verdict"] = "no";
  EXPECT_EQ(t.call("set_verdict", no).error_text(), "labels are closed");
  // Changing yes to no means replacing a label; losing the old one when the new one is refused
  // would leave a verdict without its label.
  EXPECT_EQ(verdict_state(db, "aa", "b", 1), "yes | positive 4000-6000");

  // The label cannot be deleted: the verdict stays as well.
  db.exec("DROP TRIGGER closed; "
          "CREATE TRIGGER kept BEFORE DELETE ON labels BEGIN SELECT RAISE(ABORT, 'labels are kept'); END");
  EXPECT_EQ(t.call("clear_verdict", ref("aa", "b", 1)).error_text(), "labels are kept");
  EXPECT_EQ(verdict_state(db, "aa", "b", 1), "yes | positive 4000-6000");
}

// Each video gives up to 10 rows per turn. Within a turn ready videos come first, then present
// ones, then the rest, so a's rows 11 to 25 wait until every video has had its first turn.
TEST(Proposals, PendingTakesReadyVideosFirstInTurnsOfTen) {
  Work w;
  // The all-zero hash sorts before the others as text, so finding it behind a and b shows that
  // readiness outranks hash order. The uppercase one fails the lowercase hex rule for media
  // folders.
  const std::string a(32, 'a'), b(32, 'b'), c(32, '0'), upper(32, 'C');
  FixtureDb db(w.dir / "orvy.db");
  for (int i = 1; i <= 25; ++i) add_proposal(db, a, "b", i, i * 1000, i * 1000 + 500, "NULL", "NULL", (w.dir / "a.mp4").string());
  for (int i = 1; i <= 5; ++i) add_proposal(db, b, "b", i, i * 1000, i * 1000 + 500, "NULL", "NULL", (w.dir / "b.mp4").string());
  add_proposal(db, c, "b", 1, 0, 500, "NULL", "NULL", (w.dir / "c.mp4").string());        // present, not prepared
  add_proposal(db, upper, "b", 1, 0, 500, "NULL", "NULL", (w.dir / "gone.mp4").string()); // not a media hash
  for (const auto& name : {"a.mp4", "b.mp4", "c.mp4"}) write_file(w.dir / name, "x");
  // A `proxy.mp4` in the media folder is what makes a video ready; c gets none and stays merely
  // present.
  for (const auto& hash : {a, b, upper}) write_file(w.dir / "media" / hash / "proxy.mp4", "x");
  TestApp t;
  auto r = t.call("pending_proposals");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<std::string> order;
  // Shortens a row to the first character of its hash plus the ordinal, such as "a11".
  for (const auto& p : *r.value) order.push_back(p["file_hash"].get<std::string>().substr(0, 1) + std::to_string(p["ordinal"].get<int>()));
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("a" + std::to_string(i));
  for (int i = 1; i <= 5; ++i) expected.push_back("b" + std::to_string(i));
  expected.push_back("01");  // not ready, but present: after the ready videos
  expected.push_back("C1");  // neither (a proxy under a hash that names no media folder does not count)
  for (int i = 11; i <= 25; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(order, expected);
  const Json& first = r.value->front();
  EXPECT_EQ(first.dump(), fmt::format(R"({{"file_hash":"{}","source_file":"{}","name":"a.mp4","batch":"b","ordinal":1,)"
                                      R"("start_s":1.0,"end_s":1.5,"score":0.5,"band":null,"ready":true,"present":true}})",
                                      a, (w.dir / "a.mp4").string()));
  // Index 16 follows ten rows of a, five of b and one of c.
  const Json& upper_row = (*r.value)[16];
  EXPECT_EQ(upper_row["ready"], false);
  EXPECT_EQ(upper_row["present"], false);
}

// Six and four rows fit into one turn each, so the result is plain hash and ordinal order. The
// label ends at 2500, exactly where aa's second proposal ends, and still covers it.
TEST(Proposals, PendingUnderElevenRowsKeepsTheSortedOrder) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  for (int i = 1; i <= 6; ++i) add_proposal(db, "aa", "b", i, i * 1000, i * 1000 + 500);
  for (int i = 1; i <= 4; ++i) add_proposal(db, "bb", "b", i, i * 1000, i * 1000 + 500);
  add_label(db, "aa", 0, 2500);  // covers aa's first two
  TestApp t;
  auto r = t.call("pending_proposals");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::string order;
  for (const auto& p : *r.value) order += p["file_hash"].get<std::string>().substr(0, 1) + std::to_string(p["ordinal"].get<int>()) + " ";
  EXPECT_EQ(order, "a3 a4 a5 a6 b1 b2 b3 b4 ");
}

// Only a stored verdict counts as judged, and "yes" counts as kept. The bands come out as high,
// mid, low, other, unbanded although a low row is inserted first, and the totals are their sums:
// 3+1+1+1+1 = 7 judged, 2+0+1+0+1 = 4 kept.
TEST(Proposals, AgreementFiguresPerBand) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  // Judged by hand: high 3 judged, 2 kept; mid 1, 0; low 1, 1; other 1, 0;
  // unbanded 1, 1. Waiting or only covered proposals do not count.
  add_proposal(db, "aa", "b", 1, 0, 1000, "'low'", "'yes'");
  add_proposal(db, "aa", "b", 2, 0, 1000, "'high'", "'yes'");
  add_proposal(db, "aa", "b", 3, 0, 1000, "NULL", "'yes'");
  add_proposal(db, "aa", "b", 4, 0, 1000, "'mid'", "'no'");
  add_proposal(db, "aa", "b", 5, 0, 1000, "'high'", "'no'");
  add_proposal(db, "bb", "c", 1, 0, 1000, "'high'", "'yes'");
  add_proposal(db, "bb", "c", 2, 0, 1000, "'other'", "'no'");
  add_proposal(db, "bb", "c", 3, 0, 1000, "'high'");
  add_proposal(db, "bb", "c", 4, 5000, 6000, "'low'");
  // Covers the last low proposal completely, which hides it from the lists but leaves its verdict
  // NULL, so low stays at 1 judged.
  add_label(db, "bb", 5000, 6000);
  TestApp t;
  auto r = t.call("agreement");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(),
            R"({"bands":[{"band":"high","judged":3,"kept":2},{"band":"mid","judged":1,"kept":0},)"
            R"({"band":"low","judged":1,"kept":1},{"band":"other","judged":1,"kept":0},)"
            R"({"band":"unbanded","judged":1,"kept":1}],"judged":7,"kept":4})");
}

// Each call must be refused on its arguments alone. The path cases carry a valid count and the
// count cases a valid path, so each error has a single cause.
TEST(Proposals, ProposeMomentsChecksItsPathsBeforeTheWorker) {
  Work w;
  TestApp t;
  struct Case {
    Json args;
    std::string error;
  };
  // An absolute path passes and the first one that is not absolute is named in the error.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {Json{{"paths", Json::array()}, {"count", 5}}, "Nothing to propose on \u2014 no source was given."},
      {Json{{"paths", Json::array({"/abs.mp4", "rel.mp4"})}, {"count", 5}}, "\u201crel.mp4\u201d isn't a file Orvy can open."},
      {Json{{"paths", Json::array({""})}, {"count", 5}}, "\u201c\u201d isn't a file Orvy can open."},
      {Json{{"paths", Json::array({"/abs.mp4"})}, {"count", -1}},
       "invalid args `count` for command `propose_moments`: invalid value: integer `-1`, expected u32"},
      {Json{{"paths", Json::array({"/abs.mp4"})}, {"count", 4294967296}},
       "invalid args `count` for command `propose_moments`: invalid value: integer `4294967296`, expected u32"},
      {Json{{"paths", Json::array({"/abs.mp4"})}},
       "invalid args `count` for command `propose_moments`: command propose_moments missing required key count"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call("propose_moments", c.args).error_text(), c.error) << c.args.dump();
}

}  // namespace
}  // namespace orvy::review
