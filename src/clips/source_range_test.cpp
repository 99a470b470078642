/*
 * Runs the `set_source_range` command through the test app's command table against a fixture
 * database in a private work folder, then reads the `source_ranges` table back with SQL to see
 * what was stored. The cases cover rounding to milliseconds, the limits set by the video's length,
 * replacing and clearing, and the refusals. Table-driven cases build a new world each, so no row
 * carries over from one to the next, while the replace test keeps one world because its steps
 * build on each other.
 */
#include "clips/source_range.h"

#include <gtest/gtest.h>

#include "clips/clips_test_world.h"
#include "library/testdata/fixture_db.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;
using test::ClipsWorld;
using testing::FixtureDb;
using testing::Layout;

const std::string kFile = "0123456789abcdef0123456789abcdef";

// The base is constructed before `db`, so the work folder already exists and ORVY_WORK_DIR already
// points to it when the fixture creates orvy.db there.
struct FenceWorld : ClipsWorld {
  FixtureDb db{work / "orvy.db"};
  testing::CallOutcome fence(Json args) {
    // Overwrites any hash in `args`, so callers give only the times. An empty object therefore
    // asks for a clear.
    args["fileHash"] = kFile;
    return t.call("set_source_range", args);
  }
  // "start|end" of the file's fence, NULL sides as "-", or "none".
  std::string stored() {
    // The inner COALESCEs turn a NULL side into "-". The outer one covers a missing row, because a
    // scalar subquery without rows is NULL.
    return db.scalar(
        "SELECT COALESCE((SELECT COALESCE(start_ms, '-') || '|' || COALESCE(end_ms, '-') FROM source_ranges "
        "WHERE file_hash = '0123456789abcdef0123456789abcdef'), 'none')");
  }
};

TEST(SetSourceRange, StoresMillisecondsRoundedAwayFromZero) {
  struct Case {
    std::string name;
    Json args;
    std::string want;
  };
  // 12.3456 s is 12345.6 ms and is stored as 12346; 0.0025 s is 2.5 ms and goes up to 3; -4 s
  // counts as 0. The end at 604800 s passes because an end may equal the longest length.
  const std::vector<Case> cases = {
      {"fractions", {{"startS", 12.3456}}, "12346|-"},
      {"negative", {{"startS", -4}}, "0|-"},
      {"a half rounds up", {{"startS", 0.0025}}, "3|-"},
      {"end only", {{"endS", 90}}, "-|90000"},
      {"both", {{"startS", 10}, {"endS", 20.5}}, "10000|20500"},
      {"an end at a week, for a video of unknown length", {{"endS", 604800}}, "-|604800000"},
      {"null sides clear", {{"startS", nullptr}, {"endS", nullptr}}, "none"},
  };
  for (const auto& c : cases) {
    FenceWorld w;
    auto r = w.fence(c.args);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    EXPECT_TRUE(r.value->is_null()) << c.name;
    EXPECT_EQ(w.stored(), c.want) << c.name;
  }
}

// A fence names its video by the fingerprint alone and lies inside the
// video: a junk or twin hash, or a time past the end (the length the library
// knows, else a week), is refused and nothing is written.
TEST(SetSourceRange, OnlyAFingerprintAndTimesInsideTheVideo) {
  const std::string outside = "That fence reaches past the end of the video. Choose times inside it.";
  const std::string unknown = "That isn't a video Orvy knows.";
  struct Case {
    std::string name, hash;
    Json args;
    std::string want;  // the error, or "" when stored
  };
  // With a known length of 600 s, an end at 600 is stored but a start at 600 is not, since a start
  // must lie before the end of the video. 600.01 s becomes 600010 ms, past 600000. 9.3e18 s
  // saturates at the largest integer and is still outside.
  const std::vector<Case> cases = {
      {"empty", "", {{"startS", 1}}, unknown},
      {"short", "aa11", {{"startS", 1}}, unknown},
      {"upper-case twin", "0123456789ABCDEF0123456789ABCDEF", {{"startS", 1}}, unknown},
      {"a path", "../../../../etc/passwd", {{"startS", 1}}, unknown},
      {"huge", std::string(100000, 'a'), {{"startS", 1}}, unknown},
      {"end at the known length", kFile, {{"startS", 1}, {"endS", 600}}, ""},
      {"end past the known length", kFile, {{"endS", 600.01}}, outside},
      {"start at the known length", kFile, {{"startS", 600}}, outside},
      {"end at the largest integer", kFile, {{"endS", 9.3e18}}, outside},
      {"a reel's length counts", "fedcba9876543210fedcba9876543210", {{"endS", 90}}, outside},
      {"no length known: a week at most", "00000000000000000000000000000000", {{"endS", 604800.01}}, outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FenceWorld w;
    // One hash gets its length from `opened` (600 s) and another from `reels` (60 s). The all-zero
    // hash is in neither table, so its case meets the one-week limit.
    w.db.exec("INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) "
              "VALUES ('" + kFile + "', '/v/a.mp4', 600, 't', 't');"
              "INSERT INTO reels (file_hash, name, duration_s, created_at) "
              "VALUES ('fedcba9876543210fedcba9876543210', 'Reel', 60, 't')");
    Json args = c.args;
    args["fileHash"] = c.hash;
    // Calls the command directly, because `fence` would replace the case's hash with `kFile`.
    auto r = w.t.call("set_source_range", args);
    EXPECT_EQ(r.error_text(), c.want);
    EXPECT_EQ(w.db.scalar("SELECT COUNT(*) FROM source_ranges"), c.want.empty() ? "1" : "0");
  }
}

TEST(SetSourceRange, ReplacesAndClears) {
  FenceWorld w;
  w.db.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('0123456789abcdef0123456789abcdef', 1, 2, 'old')");
  ASSERT_TRUE(w.fence({{"endS", 90}}).ok());
  EXPECT_EQ(w.stored(), "-|90000");
  EXPECT_NE(w.db.scalar("SELECT created_at FROM source_ranges WHERE file_hash = '0123456789abcdef0123456789abcdef'"), "old");
  // A new fence replaces both sides: the end of 90 s set just before becomes open again instead of
  // being kept.
  ASSERT_TRUE(w.fence({{"startS", 10}}).ok());
  EXPECT_EQ(w.stored(), "10000|-");
  EXPECT_EQ(w.db.scalar("SELECT COUNT(*) FROM source_ranges"), "1");
  ASSERT_TRUE(w.fence(Json::object()).ok());
  EXPECT_EQ(w.stored(), "none");
  ASSERT_TRUE(w.fence(Json::object()).ok());  // nothing to clear is no error
}

TEST(SetSourceRange, Refusals) {
  {
    FenceWorld w;
    w.db.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('0123456789abcdef0123456789abcdef', 1, 2, 'old')");
    // 10.0004 s is 10000.4 ms and rounds to 10000, the same as the start, so the fence would be
    // empty.
    auto r = w.fence({{"startS", 10}, {"endS", 10.0004}});
    EXPECT_EQ(r.error_text(), "The footage has to end after it starts.");
    EXPECT_EQ(w.stored(), "1|2");
    // With no start the fence starts at the beginning: an end at or before
    // it fences off nothing.
    for (const Json& args : {Json{{"startS", nullptr}, {"endS", -5}}, Json{{"endS", 5e-324}}, Json{{"endS", 0.0004}},
                             Json{{"startS", -3}, {"endS", 0}}}) {
      // Each of these ends comes to 0 ms, which is not after a start that is missing or also 0.
      EXPECT_EQ(w.fence(args).error_text(), "The footage has to end after it starts.") << args.dump();
      EXPECT_EQ(w.stored(), "1|2");
    }
    EXPECT_EQ(w.fence({{"startS", "10"}}).error_text(),
              "invalid args `startS` for command `set_source_range`: invalid type: string \"10\", expected f64");
    // The trigger fires only for a row being deleted, so this step needs the 1|2 fence that the
    // refusals above left in place.
    w.db.exec("CREATE TRIGGER refuse BEFORE DELETE ON source_ranges BEGIN SELECT RAISE(ABORT, 'fences are locked'); END");
    EXPECT_EQ(w.fence(Json::object()).error_text(), "fences are locked");
  }
  {
    // Another process keeps the library locked past the wait.
    FenceWorld w;
    // The fixture's own connection holds the lock. The command must report a busy library and not
    // mistake it for one without fences.
    w.db.exec("BEGIN EXCLUSIVE");
    EXPECT_EQ(w.fence({{"startS", 1}}).error_text(),
              "Orvy's library is busy with another task (a run, or another copy of Orvy). Try again in a moment.");
    w.db.exec("COMMIT");
    EXPECT_EQ(w.stored(), "none");
  }
  {
    ClipsWorld w;
    auto r = w.t.call("set_source_range", {{"fileHash", kFile}, {"startS", 1}});
    EXPECT_EQ(r.error_text(),
              "The footage can be fenced once it has been opened and prepared. Open it from the library first.");
    // Asking for a fence must not create a database as a side effect.
    EXPECT_FALSE(fs::exists(w.work / "orvy.db"));
  }
  {
    ClipsWorld w;
    FixtureDb old(w.work / "orvy.db", Layout::BeforeCutEdits);
    auto r = w.t.call("set_source_range", {{"fileHash", kFile}, {"startS", 1}});
    EXPECT_EQ(r.error_text(),
              "Orvy's database is from before fences existed. Make one cut of any file and it will be brought up to "
              "date.");
  }
}

}  // namespace
}  // namespace orvy::clips
