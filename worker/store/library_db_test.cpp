// The library schema, the older layouts of the fixtures, and bringing an old
// library up to date.
#include "store/library_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <set>

#include "files.h"
#include "store/statement.h"
#include "test_support.h"
#include "testing/layouts.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;

// A plain SQLite connection of the test's own, so that what the worker wrote is checked without
// going through Connection or Statement, whose mistakes could otherwise hide themselves.
// upgrade_library also takes its raw handle directly.
struct Db {
  sqlite3* h = nullptr;
  // sqlite3_open creates a missing file, so a test that cares whether the library exists must ask
  // the file system before it makes a Db.
  explicit Db(const fs::path& p) { EXPECT_EQ(sqlite3_open(p.c_str(), &h), SQLITE_OK); }
  ~Db() { sqlite3_close_v2(h); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in the text, which lets a whole layout script go through
    // one call. A failed ASSERT returns from this helper only; the calling test goes on, marked as
    // failed.
    ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
  }
  // True when the statement prepares (the application's column probes).
  bool prepares(const char* sql) {
    sqlite3_stmt* st = nullptr;
    // Preparing resolves each table and column name without running anything, so a single missing
    // column is enough to make it fail. The statement stays null then, and finalizing null does
    // nothing.
    bool ok = sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK;
    sqlite3_finalize(st);
    return ok;
  }
  long long scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    // Without a row the answer is -1, which no COUNT can give. MAX over an empty table still
    // yields a row, holding NULL, and that reads as 0.
    long long v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
  // The names of a table's columns, empty when there is no such table, which is how the tests
  // notice a missing one. A set drops the order on purpose: ALTER TABLE puts a new column last, so
  // an upgraded table may order its columns differently from a new one.
  std::set<std::string> columns(const std::string& table) {
    std::set<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT name FROM pragma_table_info(?1)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
};

// The application's layout probes, as it words them.
struct Layout {
  // kNewest and the cases below fill these flags by position, so a flag added or moved here must
  // be added or moved in each of those lists too.
  bool cut_edit, stills_user_added, user_window, holds, reels, opened, source_ranges, targets, ratings, presence;
  bool operator==(const Layout&) const = default;
};

Layout probe(Db& db) {
  Layout l{};
  // Both columns must be there: a library with only one of the two counts as not having this
  // layout.
  l.cut_edit = db.prepares("SELECT user_added FROM segments LIMIT 0") &&
               db.prepares("SELECT cut_signature FROM runs LIMIT 0");
  l.stills_user_added = db.prepares("SELECT user_added FROM stills LIMIT 0");
  l.user_window = db.prepares("SELECT user_start_ms, user_end_ms FROM segments LIMIT 0");
  l.holds = db.prepares("SELECT joins, rendered_joins, rendered_holds FROM runs LIMIT 0") &&
            db.prepares("SELECT id, segment_id, run_id, file_hash, seeds, t0_ms, fps, track, framing, status, quality, "
                        "detail, current FROM holds LIMIT 0");
  // The count is 2 only when both tables exist; with reels alone it is 1 and the flag stays false.
  l.reels = db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reels', 'reel_members')") == 2;
  l.opened = db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'opened'") == 1;
  l.source_ranges = db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'source_ranges'") == 1;
  l.targets = db.prepares("SELECT id, file_hash, member_hash, t_ms, box, class, box_id, current, created_at FROM targets LIMIT 0") &&
              db.prepares("SELECT id, target_id, member_hash, tracklet, box_id, t_ms, box, round, rank, score, verdict, "
                          "created_at FROM target_matches LIMIT 0");
  l.ratings = db.prepares("SELECT user_rating, user_reasons FROM runs LIMIT 0");
  l.presence = db.prepares("SELECT target_presence FROM segments LIMIT 0") &&
               db.prepares("SELECT target_facing FROM segments LIMIT 0");
  return l;
}

constexpr Layout kNewest{true, true, true, true, true, true, true, true, true, true};

// The older layouts, as the application's tests build them too.
fs::path fixture(::orvy::testing::Layout layout) { return ::orvy::testing::layout_script(layout); }

// Starts with no work folder at all, so it covers creating the folder, the file and the layout in
// one call, then tries the key rules that the statements further down depend on.
TEST(LibraryDb, NewLibraryHasEveryTableAndKeyTheApplicationRelies) {
  ScratchDir dir;
  auto db = open_library_for_writing(dir.path() / "work");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(fs::is_regular_file(dir.path() / "work" / "orvy.db"));
  // Opened while `db` is still open, so this reads what another connection to the same file sees,
  // not the state of the writer's own.
  Db check(dir.path() / "work" / "orvy.db");
  EXPECT_EQ(probe(check), kNewest);
  for (const char* t : {"runs", "segments", "labels", "proposals", "opened", "reels", "reel_members", "holds", "stills",
                        "targets", "target_matches", "boxes", "tracklets", "source_ranges"})
    EXPECT_FALSE(check.columns(t).empty()) << t;
  for (const char* c : {"settings", "cut_path", "output_dir", "cut_signature", "joins", "rendered_joins",
                        "rendered_holds", "user_rating", "user_reasons", "duration_s", "created_at"})
    EXPECT_TRUE(check.columns("runs").contains(c)) << c;

  // Deleted ids are never handed out again: the forgotten thresholds rely on it.
  for (const char* table : {"labels", "targets"}) {
    // Each insert has to give a value for every column its table requires without a default, so a
    // new required column in the schema means a change here.
    std::string insert =
        std::string(table) == "labels"
            ? "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, created_at) VALUES ('h', '/v', 0, 1, 't')"
            : "INSERT INTO targets (file_hash, member_hash, t_ms, box, class, created_at) VALUES ('h', 'h', 0, '[]', "
              "'person', 't')";
    check.exec(insert);
    // The only row is deleted before the second insert. With a plain integer key SQLite would take
    // the largest id left plus one, so an emptied table would hand out 1 again after a first id of
    // 1; only a key that remembers its past ids gives 2 and passes.
    long long first = check.scalar(std::string("SELECT MAX(id) FROM ") + table);
    check.exec(std::string("DELETE FROM ") + table);
    check.exec(insert);
    EXPECT_GT(check.scalar(std::string("SELECT MAX(id) FROM ") + table), first) << table;
  }

  // The application's upserts name file_hash as their conflict target.
  check.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('h', 1, 2, 't') "
             "ON CONFLICT(file_hash) DO UPDATE SET start_ms = excluded.start_ms, end_ms = excluded.end_ms");
  // SQLite rejects ON CONFLICT(file_hash) unless that column has a unique key, so the first insert
  // already proves the key. This one meets the row of 'h' and changes it in place: start_ms goes
  // from 1 to 5 and the count stays 1.
  check.exec("INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('h', 5, 9, 't') "
             "ON CONFLICT(file_hash) DO UPDATE SET start_ms = excluded.start_ms, end_ms = excluded.end_ms");
  EXPECT_EQ(check.scalar("SELECT COUNT(*) FROM source_ranges"), 1);
  EXPECT_EQ(check.scalar("SELECT start_ms FROM source_ranges WHERE file_hash = 'h'"), 5);
  check.exec("INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) VALUES "
             "('h', '/a', 1.0, 't1', 't1') ON CONFLICT(file_hash) DO UPDATE SET last_opened_at = excluded.last_opened_at");
  check.exec("INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) VALUES "
             "('h', '/a', 1.0, 't2', 't2') ON CONFLICT(file_hash) DO UPDATE SET last_opened_at = excluded.last_opened_at");
  // The update names last_opened_at only, so the second insert must leave the first opening at
  // 't1' while the last one moves to 't2'.
  EXPECT_EQ(check.scalar("SELECT COUNT(*) FROM opened WHERE first_opened_at = 't1' AND last_opened_at = 't2'"), 1);
}

// Builds each older layout from its script, puts rows in, upgrades it, and compares the result
// with a library made directly from the schema.
TEST(LibraryDb, FixturesBuildTheOlderLayoutsAndUpgradeKeepsTheirRows) {
  using ::orvy::testing::Layout::BeforeCutEdits, ::orvy::testing::Layout::StillsWithoutUserAdded,
      ::orvy::testing::Layout::BeforeUserWindow, ::orvy::testing::Layout::WithoutHoldsOrReels;
  struct Case {
    ::orvy::testing::Layout layout;
    // What probe must answer before the upgrade. Without this check a script that already had the
    // newest layout would pass the test while proving nothing.
    Layout before;
  };
  // The flags don't simply grow from case to case: reels is true in the third and false in the
  // fourth, while source_ranges goes the other way. The upgrade therefore has to look at each
  // table and column by itself and can't work from a single version number.
  const Case cases[] = {
      {BeforeCutEdits, {false, false, false, false, false, false, false, false, false, false}},
      {StillsWithoutUserAdded, {true, false, false, false, false, false, false, false, false, false}},
      {BeforeUserWindow, {true, true, false, false, true, true, false, false, false, false}},
      {WithoutHoldsOrReels, {true, true, true, false, false, true, true, false, false, false}},
  };
  ScratchDir dir;
  // The reference for the comparison below: the schema run on an empty file, with no upgrade step
  // involved.
  Db fresh(dir.path() / "fresh.db");
  fresh.exec(std::string(library_schema_sql()));
  for (const auto& c : cases) {
    const std::string file = fixture(c.layout).filename().string();
    SCOPED_TRACE(file);
    fs::path path = dir.path() / (file + ".db");
    Db db(path);
    auto script = read_whole_file(fixture(c.layout));
    ASSERT_TRUE(script);
    db.exec(*script);
    EXPECT_EQ(probe(db), c.before);

    // The rows go in before the upgrade, because adding a column to a filled table is the harder
    // case: SQLite refuses a NOT NULL column there unless it has a default other than NULL. Both
    // inserts may name only columns that all four older layouts have.
    db.exec("INSERT INTO runs (file_hash, source_file, created_at, settings) VALUES ('h', '/v.mp4', 't', '{}')");
    db.exec("INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
            "VALUES (1, 'h', '/v.mp4', 0, 1000, 1, 't')");
    ASSERT_TRUE(upgrade_library(db.h)) << file;
    EXPECT_EQ(probe(db), kNewest);
    // probe samples only some columns, so the full sets are compared as well. A column that is
    // missing fails here, and so does one that the older layout had and the schema no longer
    // names.
    for (const char* t : {"runs", "segments", "stills", "labels", "proposals", "opened", "reels", "reel_members",
                          "holds", "source_ranges", "targets", "target_matches", "boxes", "tracklets"})
      EXPECT_EQ(db.columns(t), fresh.columns(t)) << t;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM segments WHERE run_id = 1 AND auto_selected = 1"), 1);
    if (!c.before.cut_edit) {  // a new flag column reads as its default on old rows
      EXPECT_EQ(db.scalar("SELECT user_added FROM segments WHERE run_id = 1"), 0);
    }
    // A second upgrade finds nothing to do.
    ASSERT_TRUE(upgrade_library(db.h));
  }
}

TEST(LibraryDb, OpeningAnOlderLibraryForWritingBringsItUpToDate) {
  ScratchDir dir;
  fs::path work = dir.path() / "work";
  fs::create_directories(work);
  {
    // With orvy.db already in place, open_library_for_writing skips make_library_whole and
    // upgrades this very file. The scope closes the connection before that happens.
    Db old(work / "orvy.db");
    old.exec(*read_whole_file(fixture(::orvy::testing::Layout::BeforeCutEdits)));
  }
  auto db = open_library_for_writing(work);
  ASSERT_TRUE(db) << db.error();
  Db check(work / "orvy.db");
  EXPECT_EQ(probe(check), kNewest);
}

// A worker killed while it makes the first library (here by a limit on
// the size of the files it may write, which ends it at its first write of
// the library) leaves no orvy.db without its tables; the next start makes
// it whole and clears what the killed one left.
TEST(LibraryDb, AWorkerKilledMakingTheLibraryLeavesNoneHalfMade) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  ::orvy::ProcessOptions limited;
  // The first argument after the script becomes $0, here the worker's path. exec keeps the shell's
  // process and its limit, so the signal that ends the worker is reported as such and not as an
  // exit code of the shell.
  limited.argv = {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" library", ORVY_WORKER_EXE};
  limited.env = ::orvy::current_environment();
  limited.env->push_back("ORVY_WORK_DIR=" + work.string());
  auto killed = ::orvy::run_captured(limited, std::chrono::minutes(1));
  ASSERT_TRUE(killed) << killed.error();
  // SIGXFSZ is what the system sends for a write past the file size limit. Any other ending would
  // mean the worker stopped for another reason, and the checks below would say nothing about a
  // kill.
  ASSERT_EQ(killed->status.signal, SIGXFSZ) << killed->err;
  // No library at all is a good result too. The existence check has to come first, since Db would
  // create an empty orvy.db and then find it without tables.
  if (fs::exists(work / "orvy.db")) {
    Db check(work / "orvy.db");
    EXPECT_EQ(probe(check), kNewest) << "a library was left without its tables";
  }

  // Runs without the limit on the same work folder, so it has to cope with whatever the killed
  // worker left there.
  auto again = testing::run_worker({"library"}, {"ORVY_WORK_DIR=" + work.string()});
  ASSERT_TRUE(again.status.success()) << again.err;
  Db check(work / "orvy.db");
  EXPECT_EQ(probe(check), kNewest);
  std::vector<std::string> scratch;
  std::error_code ec;
  // With an error code given, a missing scratch folder yields no entries and doesn't throw, so it
  // passes as empty.
  for (const auto& e : fs::directory_iterator(work / "cache" / "scratch", ec))
    if (e.path().filename() != ".lock") scratch.push_back(e.path().filename().string());
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(scratch.empty()) << scratch.front();
}

// A library file without a table (an empty one, left by a run killed
// before libraries were made whole first) is built when a run opens it.
TEST(LibraryDb, AnEmptyLibraryFileIsBuilt) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  { std::ofstream empty(work / "orvy.db"); }
  // The file exists, so make_library_whole is skipped. SQLite takes a file of zero bytes as an
  // empty database; upgrade_library then finds no columns for any table and lets the schema create
  // them all.
  auto db = open_library_for_writing(work);
  ASSERT_TRUE(db) << db.error();
  Db check(work / "orvy.db");
  EXPECT_EQ(probe(check), kNewest);
}

// A folder where the library should be, or a pipe where its journal should
// be, is named by its file with what to do.
TEST(LibraryDb, SomethingElseInPlaceOfItsFilesIsASentence) {
  // One name is the database itself and the other a companion file, since the check in
  // Connection::open has to cover both.
  for (const char* name : {"orvy.db", "orvy.db-wal"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    if (std::string_view(name) == "orvy.db") fs::create_directories(work / name);
    else ASSERT_EQ(::mkfifo((work / name).c_str(), 0600), 0);
    auto db = open_library_for_writing(work);
    ASSERT_FALSE(db);
    // The sentence has two parts: open_library_for_writing supplies the start with the path, and
    // the reason in brackets comes from Connection::open, which looks at the files before SQLite
    // touches them.
    EXPECT_TRUE(db.error().starts_with("Orvy could not open its library")) << db.error();
    EXPECT_TRUE(db.error().ends_with(fmt::format("(Something other than a file (a folder, a pipe or a device) stands "
                                                 "where Orvy keeps its file {}. Move it out of Orvy's folder, then try "
                                                 "again.)",
                                                 name)))
        << db.error();
  }
}

// A statement that meets a table of another layout (another program's file
// named like Orvy's, or a damaged one) answers a sentence naming the file,
// not SQLite's words.
TEST(LibraryDb, ATableOfAnotherLayoutIsASentence) {
  ScratchDir dir;
  {
    Db foreign(dir.path() / "orvy.db");
    foreign.exec("CREATE TABLE opened (path TEXT, seen INTEGER)");
  }
  // Connection::open leaves the layout alone. open_library_for_writing would run upgrade_library
  // first, which tries to add the missing columns to this table.
  auto db = Connection::open(dir.path() / "orvy.db", OpenMode::read_write);
  ASSERT_TRUE(db) << db.error();
  // The same sentence is expected for a missing column, met through exec, and for a missing table,
  // met through a prepared Statement, because the two report their errors by different paths.
  const std::string foreign =
      "Orvy's file orvy.db isn't laid out as Orvy keeps it: another program made it, or it was damaged. Move it out of "
      "Orvy's folder (keep it), and Orvy will start a new one.";
  auto inserted = db->exec("INSERT INTO opened (file_hash, source_file) VALUES ('aa', '/v/a.mp4')");
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error(), foreign);
  // The prepare fails in the constructor, which reports nothing; run() then answers false without
  // stepping, and error() fetches the reason from the connection.
  Statement missing(db->handle(), "SELECT verdict FROM proposals");
  EXPECT_FALSE(missing.run());
  EXPECT_EQ(missing.error(), foreign);
}

}  // namespace
}  // namespace orvy::worker
