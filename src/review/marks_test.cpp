/*
 * Runs the four mark commands through TestApp and compares their answers and the `labels` rows
 * they leave. Each test makes a Work first, whose folder holds orvy.db; a FixtureDb creates that
 * library, and leaving it out gives the case without one. The two-member reel has `aa` at 0–10 s
 * and `bb` from 10 s on, so reel times can be checked against each member's own milliseconds. The
 * tables of cases for adding and moving build a new library for every case, while the one for
 * removing keeps a single library throughout.
 */
#include "review/marks.h"

#include <gtest/gtest.h>

#include <regex>

#include "review/testdata/review_world.h"
#include "settings/settings.h"

namespace orvy::review {
namespace {

namespace fs = std::filesystem;
using orvy::testing::TestApp;
using testing::add_label;
using testing::add_two_member_reel;
using testing::FixtureDb;
using testing::Work;

// The same text as in marks.cpp, where it is out of reach in an unnamed namespace; the two must
// change together.
constexpr const char* kStartBeforeEnd = "A mark needs a start before its end.";

// The label rows as "hash source start-end kind 'note'", by id.
std::vector<std::string> label_rows(FixtureDb& db) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  // quote() gives '' for an empty note and NULL for a missing one, so the two can be told apart in
  // the compared text.
  sqlite3_prepare_v2(db.handle(),
                     "SELECT file_hash, source_file, start_ms, end_ms, kind, quote(note) FROM labels ORDER BY id", -1,
                     &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The pointer SQLite returns holds only until the next step, so the text is copied at once.
    auto col = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))); };
    out.push_back(fmt::format("{} {} {}-{} {} {}", col(0), col(1), col(2), col(3), col(4), col(5)));
  }
  sqlite3_finalize(stmt);
  return out;
}

// The path differs from those of the reel's members on purpose: the stored row then shows whether
// the given path or the member's was used.
Json mark_args(const std::string& hash, double start, double end) {
  return Json{{"fileHash", hash}, {"sourceFile", "/given.mp4"}, {"startS", start}, {"endS", end}};
}

// Adding and moving need something to work on and fail, each with its own sentence; removing finds
// nothing and listing is empty, which are both ordinary answers.
TEST(Marks, WithoutALibraryEachCommandAnswersInItsOwnWords) {
  Work w;
  TestApp t;
  EXPECT_EQ(t.call("add_mark", mark_args("aa", 1, 2)).error_text(),
            "Marks are saved once the first cut is made. Make a cut first, then mark away.");
  EXPECT_EQ(t.call("move_mark", Json{{"fileHash", "aa"}, {"oldStartS", 1}, {"oldEndS", 2}, {"startS", 1}, {"endS", 3}})
                .error_text(),
            "Make a highlight first \u2014 Orvy has nothing saved for this file yet.");
  auto removed = t.call("remove_mark", Json{{"fileHash", "aa"}, {"startS", 1}, {"endS", 2}});
  ASSERT_TRUE(removed.ok()) << removed.error_text();
  EXPECT_EQ(*removed.value, 0);
  auto listed = t.call("marks", Json{{"fileHash", "aa"}});
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ(*listed.value, Json::array());
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));  // nothing is created
}

TEST(Marks, BrokenLibraryAndMissingArgumentsAreRefused) {
  Work w;
  TestApp t;
  // There is no library yet, but the answer names the missing key: arguments are read before the
  // library is opened.
  EXPECT_EQ(t.call("add_mark", Json{{"fileHash", "aa"}, {"sourceFile", "/a.mp4"}, {"startS", 1}}).error_text(),
            "invalid args `endS` for command `add_mark`: command add_mark missing required key endS");
  // A folder under the library's name must count as a failed open and not as a missing library, or
  // `marks` would answer an empty list.
  fs::create_directories(w.dir / "orvy.db");
  for (const char* command : {"add_mark", "marks"}) {
    auto r = t.call(command, mark_args("aa", 1, 2));
    EXPECT_EQ(r.error_text(), "Something other than a file (a folder, a pipe or a device) stands where Orvy keeps its "
                              "file orvy.db. Move it out of Orvy's folder, then try again.")
        << command;
  }
}

TEST(Marks, AddMapsSecondsOntoAMemberVideo) {
  struct Case {
    const char* hash;
    double start, end;
    std::string stored;  // the row written, or the refusal
  };
  // Times round to the nearest millisecond: 1.2344 s is stored as 1234 and 2.0005 s as 2001. A
  // start of -3 s is clamped to 0 while its end stays at 2 s. The ends of 1e308 are there because
  // a thousand times that is beyond a double, so the conversion has to clamp and not overflow.
  const Case cases[] = {
      {"aa", 5, 5, kStartBeforeEnd},
      {"aa", 6, 5, kStartBeforeEnd},
      {"aa", -3, 2, "aa /given.mp4 0-2000 positive ''"},
      {"aa", 1.2344, 2.0005, "aa /given.mp4 1234-2001 positive ''"},
      // A reel: the member's own hash, path and milliseconds; the given path is not used.
      {"reel", 12, 15, "bb /v/b.mp4 2000-5000 positive ''"},
      {"reel", 10, 11, "bb /v/b.mp4 0-1000 positive ''"},        // exactly at the second member's offset
      {"reel", 9, 12, "aa /v/a.mp4 9000-10000 positive ''"},      // stops at the member's end
      {"reel", 30, 31, kStartBeforeEnd},                          // begins past the last member's end
      // A plain video measured when it was opened (30 s): nothing past its end.
      {"cc", 25, 1e9, "cc /given.mp4 25000-30000 positive ''"},
      {"cc", 25, 1e308, "cc /given.mp4 25000-30000 positive ''"},
      {"cc", 31, 40, kStartBeforeEnd},
      {"cc", 1e300, 1e308, kStartBeforeEnd},
  };
  // A new library for each case means the expected text is the only row, and a refusal must leave
  // none.
  for (const auto& c : cases) {
    Work w;
    FixtureDb db(w.dir / "orvy.db");
    add_two_member_reel(db);
    // This row is what gives `cc` its length of 30 s, against which the mapping cuts its spans.
    db.exec("INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) "
            "VALUES ('cc', '/v/cc.mp4', 30.0, 't', 't')");
    TestApp t;
    auto r = t.call("add_mark", mark_args(c.hash, c.start, c.end));
    auto rows = label_rows(db);
    if (c.stored == kStartBeforeEnd) {
      EXPECT_EQ(r.error_text(), c.stored) << c.hash << " " << c.start;
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_TRUE(r.value->is_null());
      EXPECT_EQ(rows, std::vector<std::string>{c.stored}) << c.hash << " " << c.start;
    }
  }
}

TEST(Marks, AddWritesATimeStampAndAddingTwiceMakesTwoRows) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  TestApp t;
  ASSERT_TRUE(t.call("add_mark", mark_args("aa", 1, 2)).ok());
  ASSERT_TRUE(t.call("add_mark", mark_args("aa", 1, 2)).ok());
  // Equal marks are not merged; both rows stay.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM labels WHERE start_ms = 1000 AND end_ms = 2000"), "2");
  // The stamp is in UTC with a written offset and whole seconds.
  EXPECT_TRUE(std::regex_match(db.scalar("SELECT created_at FROM labels LIMIT 1"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
}

TEST(Marks, ListsPositiveMarksOfEveryMemberOnTheReelClock) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_two_member_reel(db);
  // Added out of order: the members' own milliseconds would put this one before the 4000 ms of
  // `aa`, though it lies later on the reel.
  add_label(db, "bb", 1000, 2500);                            // reel 11–12.5
  add_label(db, "aa", 4000, 5234);                            // reel 4–5.234
  add_label(db, "aa", 1000, 2000, "negative", "proposal b#1");  // a no verdict: not a mark
  add_label(db, "cc", 0, 1000);                               // another video
  add_label(db, "aa", 500, 900, "positive", "proposal b#2");  // a yes verdict reads as a mark
  TestApp t;
  auto r = t.call("marks", Json{{"fileHash", "reel"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Comparing the dumped text also fixes the key order and that whole seconds are written as 4.0,
  // which comparing values would not.
  EXPECT_EQ(r.value->dump(),
            R"([{"start_s":0.5,"end_s":0.9,"kind":"positive","note":"proposal b#2"},)"
            R"({"start_s":4.0,"end_s":5.234,"kind":"positive","note":""},)"
            R"({"start_s":11.0,"end_s":12.5,"kind":"positive","note":""}])");
  // The label missing from the reel's list shows under its own video, with no offset added.
  auto plain = t.call("marks", Json{{"fileHash", "cc"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value->dump(), R"([{"start_s":0.0,"end_s":1.0,"kind":"positive","note":""}])");
}

TEST(Marks, AForgottenProjectHidesItsOldMarksAndIdsAreNeverReused) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  TestApp t;
  ASSERT_TRUE(t.call("add_mark", mark_args("aa", 1, 2)).ok());
  ASSERT_TRUE(t.call("add_mark", mark_args("aa", 3, 4)).ok());
  // The project is forgotten with labels 1 and 2; the newest mark is then removed.
  settings::Settings s = settings::load_settings();
  // Labels with an id of 2 or less are now hidden from the listing, but they remain in the table.
  s.forgotten["aa"].labels_through = 2;
  ASSERT_TRUE(settings::write_settings(s));
  // Removing does not look at the threshold, so a hidden mark can still be deleted.
  auto removed = t.call("remove_mark", Json{{"fileHash", "aa"}, {"startS", 3}, {"endS", 4}});
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed.value, 1);
  // A new mark gets a fresh id, so it is not hidden with the old ones.
  ASSERT_TRUE(t.call("add_mark", mark_args("aa", 5, 6)).ok());
  // SQLite may hand out the highest id again once its row is deleted, unless the table forbids it.
  // A reused id 2 would not be above the threshold, and the new mark would be hidden.
  EXPECT_EQ(db.scalar("SELECT MAX(id) FROM labels"), "3");
  auto r = t.call("marks", Json{{"fileHash", "aa"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->dump(), R"([{"start_s":5.0,"end_s":6.0,"kind":"positive","note":""}])");
}

TEST(Marks, MoveKeepsAMarkLongEnoughAndInsideItsVideo) {
  struct Case {
    const char* hash;
    double old_start, old_end, start, end;
    std::string answer;  // "" for success
    std::vector<std::string> rows;
  };
  const std::string gone = "That mark is no longer there.";
  // A refused move must leave the rows as they were, so those cases list the seeded rows
  // unchanged. With the second member at 10 s, moving to 13–15.5 s on the reel stores 3000–5500.
  const Case cases[] = {
      {"aa", 10, 12, 10, 10.3, "That would leave the mark too short to be a moment.",
       {"aa /v/aa.mp4 10000-12000 positive ''", "aa /v/aa.mp4 10000-12000 negative 'proposal b#1'"}},
      // Every label of exactly that span moves, whatever its kind.
      {"aa", 10, 12, 10, 10.4, "",
       {"aa /v/aa.mp4 10000-10400 positive ''", "aa /v/aa.mp4 10000-10400 negative 'proposal b#1'"}},
      {"aa", 10, 12.001, 11, 13, gone,
       {"aa /v/aa.mp4 10000-12000 positive ''", "aa /v/aa.mp4 10000-12000 negative 'proposal b#1'"}},
      // On the reel: the mark of bb at 1–2 s lies at 11–12 s.
      {"reel", 11, 12, 9, 11, "A mark cannot be moved into a different video.", {"bb /v/bb.mp4 1000-2000 positive ''"}},
      {"reel", 11, 12, 13, 15.5, "", {"bb /v/bb.mp4 3000-5500 positive ''"}},
      // Held inside the video (cc is 30 s long): to its end, but never past it.
      {"cc", 10, 12, 29.5, 1e9, "", {"cc /v/cc.mp4 29500-30000 positive ''"}},
      {"cc", 10, 12, 31, 40, "That would leave the mark too short to be a moment.", {"cc /v/cc.mp4 10000-12000 positive ''"}},
  };
  for (const auto& c : cases) {
    Work w;
    FixtureDb db(w.dir / "orvy.db");
    add_two_member_reel(db);
    db.exec("INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) "
            "VALUES ('cc', '/v/cc.mp4', 30.0, 't', 't')");
    if (std::string(c.hash) == "reel") {
      add_label(db, "bb", 1000, 2000);
    } else if (std::string(c.hash) == "cc") {
      add_label(db, "cc", 10000, 12000);
    } else {
      // Asked for by its own hash, `aa` is not held to the 10 s it has within the reel, so a mark
      // at 10–12 s can be found and moved.
      add_label(db, "aa", 10000, 12000);
      // A second row of the same span but another kind and note shows that the match is by span
      // alone.
      add_label(db, "aa", 10000, 12000, "negative", "proposal b#1");
    }
    TestApp t;
    auto r = t.call("move_mark", Json{{"fileHash", c.hash}, {"oldStartS", c.old_start}, {"oldEndS", c.old_end},
                                      {"startS", c.start}, {"endS", c.end}});
    // The error text is empty on success, so one comparison serves both outcomes.
    EXPECT_EQ(r.error_text(), c.answer) << c.hash << " " << c.start << "-" << c.end;
    if (c.answer.empty()) {
      EXPECT_TRUE(r.value->is_null());
    }
    EXPECT_EQ(label_rows(db), c.rows) << c.hash << " " << c.start << "-" << c.end;
  }
}

TEST(Marks, RemoveCountsTheRowsOfExactlyThatSpan) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_two_member_reel(db);
  add_label(db, "aa", 1000, 2000);
  add_label(db, "aa", 1000, 2000);
  add_label(db, "aa", 0, 3000);
  add_label(db, "bb", 0, 1000);
  TestApp t;
  struct Case {
    const char* hash;
    double start, end;
    int removed;
  };
  // The order matters, since each case works on what the earlier ones left: the last repeats the
  // one before it and finds nothing.
  const Case cases[] = {
      {"aa", 1, 2.5, 0},    // no such span
      {"aa", 1, 2, 2},      // two equal rows
      {"aa", -1, 2, 1},     // not clamped: the member keeps the length, 0–3000
      {"reel", 10, 11, 1},  // the second member at local 0
      {"reel", 10, 11, 0},  // already gone
  };
  for (const auto& c : cases) {
    auto r = t.call("remove_mark", Json{{"fileHash", c.hash}, {"startS", c.start}, {"endS", c.end}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(*r.value, c.removed) << c.hash << " " << c.start << "-" << c.end;
  }
  // The removals, 2 + 1 + 1, add up to the four rows added, so nothing else was deleted and
  // nothing remains.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM labels"), "0");
}

// A library whose layout lacks what a statement needs (another program's
// file, or a damaged one) is named as such, with what to do.
TEST(Marks, AFailingStatementAnswersASentence) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  db.exec("DROP TABLE labels");
  TestApp t;
  const std::string foreign =
      "Orvy's file orvy.db isn't laid out as Orvy keeps it: another program made it, or it was damaged. Move it out of "
      "Orvy's folder (keep it), and Orvy will start a new one.";
  // The library opens without trouble and the failure comes only with the statement on the dropped
  // table, so this covers the error path after opening.
  EXPECT_EQ(t.call("add_mark", mark_args("aa", 1, 2)).error_text(), foreign);
  EXPECT_EQ(t.call("marks", Json{{"fileHash", "aa"}}).error_text(), foreign);
  EXPECT_EQ(t.call("remove_mark", Json{{"fileHash", "aa"}, {"startS", 1}, {"endS", 2}}).error_text(), foreign);
}

}  // namespace
}  // namespace orvy::review
