/*
 * Checks how the library database is opened, probed, queried and read, against real SQLite files
 * in temporary work folders. Most tests build a database file with a fixture, open it through the
 * library's own entry points and compare states, values or exact text. Fixtures go in before the
 * library is opened, because opening creates nothing. Where a fixture stays alive beside the
 * opened connection, it is a second connection to the same file, which the transaction test uses
 * to see what was really committed.
 */
#include "library/library_db.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "cuts/hold_support.h"
#include "library/reel_members.h"
#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;

using Work = testing::WorkInTemp;

TEST(OpenLibraryDb, MissingFileIsNoDatabaseAndStaysMissing) {
  Work w;
  EXPECT_EQ(open_library_db().state(), LibraryOpen::State::NoDatabase);
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
  EXPECT_EQ(library_db_path(), w.dir / "orvy.db");
}

// A folder where the library should be, or a pipe where its journal
// should be, is named by its file with what to do, not as a path and the
// system's words.
TEST(OpenLibraryDb, SomethingElseInPlaceOfItsFilesFails) {
  struct Case {
    const char* name;
    // An ASSERT inside such a function leaves only that function, which must return void for it to
    // compile; the test body then goes on.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"orvy.db", [](const fs::path& p) { fs::create_directories(p); }},
      {"orvy.db-wal", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Work w;
    // As the whole body of the `if`, the fixture is destroyed at once and leaves its file behind.
    // The pipe case needs that database in place, so that the companion is the only thing wrong;
    // the folder case needs the name free.
    if (std::string_view(c.name) != "orvy.db") FixtureDb db(w.dir / "orvy.db");
    c.make(w.dir / c.name);
    LibraryOpen opened = open_library_db();
    // Stops here on another state, since error() may only be read when the state is Failed.
    ASSERT_EQ(opened.state(), LibraryOpen::State::Failed);
    EXPECT_EQ(opened.error(), fmt::format("Something other than a file (a folder, a pipe or a device) stands where Orvy "
                                          "keeps its file {}. Move it out of Orvy's folder, then try again.",
                                          c.name));
  }
}

TEST(OpenLibraryDb, ConnectsWithBusyTimeoutAndWritableConnection) {
  Work w;
  { FixtureDb db(w.dir / "orvy.db"); }
  LibraryOpen opened = open_library_db();
  ASSERT_EQ(opened.state(), LibraryOpen::State::Connected);
  // A write is the proof that the connection is not read-only: SQLite would refuse the INSERT on a
  // read-only one.
  EXPECT_TRUE(opened.db().exec("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, created_at) "
                               "VALUES ('aa', '/v.mp4', 0, 10, 't')"));
  auto timeout = opened.db().prepare("PRAGMA busy_timeout");
  ASSERT_TRUE(timeout);
  ASSERT_TRUE(*timeout->step());
  EXPECT_EQ(*timeout->integer(0), 5000);
}

TEST(OpenLibraryDb, FileRemovedAfterTheLookIsNotCreatedAgain) {
  // Opening never creates: a library that vanished does not come back empty.
  Work w;
  { FixtureDb db(w.dir / "orvy.db"); }
  fs::remove(w.dir / "orvy.db");
  // Goes by the given path rather than the work folder's, so both entry points are held to
  // creating nothing.
  LibraryOpen opened = open_library_db_at(w.dir / "orvy.db");
  EXPECT_EQ(opened.state(), LibraryOpen::State::NoDatabase);
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
}

// A library file without a table (left empty by a first run stopped while
// the worker made it) reads as no library: the listings answer as they do
// with no file, never with a missing table.
TEST(OpenLibraryDb, AFileWithoutTablesReadsAsNone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"an empty file", [](const fs::path& p) { testing::write_file(p, ""); }},
      {"a layout with no table, in write-ahead mode",
       [](const fs::path& p) {
         // SQLite refuses a DELETE on sqlite_master unless writable_schema is on. VACUUM then
         // rebuilds the file from the emptied schema, and the WAL mode is recorded in the file
         // itself, so it outlasts this connection. The result has content but no table, unlike the
         // empty file of the first case.
         FixtureDb db(p);
         db.exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_master; PRAGMA writable_schema = OFF; VACUUM; "
                 "PRAGMA journal_mode = WAL;");
       }},
  };
  // The answers given with no database file at all, by command; each case below must repeat them
  // exactly.
  std::map<std::string, std::string> answers;
  {
    Work w;
    testing::TestApp t;
    for (const char* command : {"library", "cuts_made"}) {
      auto r = t.call(command);
      ASSERT_TRUE(r.ok()) << command << ": " << r.error_text();
      // A reply carries either a value or raw bytes; both become a string here so that one
      // comparison serves the two commands.
      answers[command] = r.value ? r.value->dump() : std::string(r.bytes->begin(), r.bytes->end());
    }
  }
  for (const auto& c : cases) {
    Work w;
    c.make(w.dir / "orvy.db");
    EXPECT_EQ(open_library_db().state(), LibraryOpen::State::NoDatabase) << c.what;
    testing::TestApp t;
    for (const char* command : {"library", "cuts_made"}) {
      auto r = t.call(command);
      ASSERT_TRUE(r.ok()) << c.what << ", " << command << ": " << r.error_text();
      EXPECT_EQ(r.value ? r.value->dump() : std::string(r.bytes->begin(), r.bytes->end()), answers[command])
          << c.what << ", " << command;
    }
  }
}

TEST(TableExists, ExactTablesOnlyNotViews) {
  Work w;
  FixtureDb fixture(w.dir / "orvy.db", Layout::BeforeCutEdits);
  // The view needs a name no table of this layout has, or CREATE VIEW would fail.
  fixture.exec("CREATE VIEW opened AS SELECT 1 AS file_hash");
  LibraryOpen opened = open_library_db();
  ASSERT_EQ(opened.state(), LibraryOpen::State::Connected);
  EXPECT_TRUE(table_exists(opened.db(), "runs"));
  // SQLite's own queries ignore the case of table names, so the probe is stricter than a SELECT
  // from the table would be.
  EXPECT_FALSE(table_exists(opened.db(), "Runs"));
  EXPECT_FALSE(table_exists(opened.db(), "opened"));  // a view of that name
  // The name has to be compared as a plain value. Pasted between quotes into the query, this one
  // would make the condition true for any row.
  EXPECT_FALSE(table_exists(opened.db(), "runs' OR '1'='1"));
}

TEST(Probes, TellTheLayoutsApart) {
  struct Case {
    Layout layout;
    // The first three are what the column probes answer, the next two what choose_cut_forms makes
    // of them, the last two the probes for reels and holds.
    bool cut_edit, stills_user_added, user_window, cut_edit_layout, user_window_layout, reels, holds;
  };
  // The cut-edit layout holds only where both the cut-edit columns and stills.user_added exist:
  // the second row has the former alone and gets false. Reels cannot be inferred from the user
  // window either, as the third row has reels without it and the fourth the reverse.
  const Case cases[] = {
      {Layout::BeforeCutEdits, false, false, false, false, false, false, false},
      {Layout::StillsWithoutUserAdded, true, false, false, false, false, false, false},
      {Layout::BeforeUserWindow, true, true, false, true, false, true, false},
      {Layout::WithoutHoldsOrReels, true, true, true, true, true, false, false},
      {Layout::Newest, true, true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    Work w;
    { FixtureDb fixture(w.dir / "orvy.db", c.layout); }
    LibraryOpen opened = open_library_db();
    ASSERT_EQ(opened.state(), LibraryOpen::State::Connected);
    const Db& db = opened.db();
    SCOPED_TRACE(testing::layout_script(c.layout).filename().string());
    EXPECT_EQ(has_cut_edit_columns(db), c.cut_edit);
    EXPECT_EQ(stills_have_user_added(db), c.stills_user_added);
    EXPECT_EQ(has_user_window_columns(db), c.user_window);
    CutForms forms = choose_cut_forms(db);
    EXPECT_EQ(forms.cut_edit, c.cut_edit_layout);
    EXPECT_EQ(forms.user_window, c.user_window_layout);
    EXPECT_EQ(forms.kept, kept_segment_rule(c.cut_edit_layout));
    EXPECT_EQ(forms.written, still_written_rule(c.cut_edit_layout));
    EXPECT_EQ(forms.window.start, segment_window(c.user_window_layout).start);
    EXPECT_EQ(reels_tables_exist(db), c.reels);
    EXPECT_EQ(cuts::holds_supported(db), c.holds);
  }
}

TEST(Fragments, QuotedExactly) {
  EXPECT_EQ(kept_segment_rule(true),
            "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)");
  EXPECT_EQ(kept_segment_rule(false), "auto_selected = 1");
  // COALESCE takes the first value that is not NULL, so the user's end goes before the cut's, and
  // that before the segment's own. With user_end_ms NULL, cut_end_ms 900 and end_ms 1000 the
  // moment ends at 900.
  EXPECT_EQ(segment_window(true).end, "COALESCE(user_end_ms, cut_end_ms, end_ms)");
  EXPECT_EQ(segment_window(false).start, "COALESCE(cut_start_ms, start_ms)");
  EXPECT_EQ(still_written_rule(false), "chosen = 1 AND output_path IS NOT NULL");
  // A file hash missing from the JSON makes the subquery NULL, which becomes 0, so runs with an id
  // above 0 pass.
  EXPECT_EQ(forgotten_filter("r"),
            "r.id > COALESCE((SELECT f.value FROM json_each(:forgotten) f WHERE f.key = r.file_hash), 0)");
}

TEST(ForgottenFilter, ThresholdsFromTheSettings) {
  Work w;
  EXPECT_EQ(forgotten_filter_json(), "{}");
  settings::Settings s;
  // Entered before "aa" although the expected text lists "aa" first: the order comes from the
  // keys, not from insertion.
  s.forgotten["bb"] = {.runs_through = 7};
  // labels_through differs from runs_through so that the expected 3 shows which of the two is
  // read.
  s.forgotten["aa"] = {.runs_through = 3, .labels_through = 9};
  ASSERT_TRUE(settings::write_settings(s));
  EXPECT_EQ(forgotten_filter_json(), R"({"aa":3,"bb":7})");

  // A run at the threshold is forgotten, one above it is not; other files pass.
  FixtureDb fixture(w.dir / "orvy.db");
  // In the new table these runs get ids 1 to 4, and the 'cc' run after them gets 5. With 'aa' at
  // 3, ids 1 to 3 drop out, 4 passes as 4 > 3, and 5 passes as 'cc' has no threshold.
  for (int i = 0; i < 4; ++i)
    fixture.exec("INSERT INTO runs (file_hash, source_file, created_at) VALUES ('aa', '/a.mp4', 't')");
  fixture.exec("INSERT INTO runs (file_hash, source_file, created_at) VALUES ('cc', '/c.mp4', 't')");
  LibraryOpen opened = open_library_db();
  auto stmt = opened.db().prepare("SELECT group_concat(r.id) FROM runs r WHERE " + forgotten_filter("r"));
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(":forgotten", forgotten_filter_json()));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "4,5");
}

TEST(ColumnReaders, RefuseTheWrongType) {
  Work w;
  FixtureDb fixture(w.dir / "orvy.db");
  LibraryOpen opened = open_library_db();
  // The alias matters: the readers put the column's name in their error text.
  auto stmt = opened.db().prepare("SELECT NULL AS source_file, 2.5 AS x, 3 AS y");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0).error(), "Invalid column type Null at index: 0, name: source_file");
  // 2.5 is refused, not cut to 2, while number() below does accept the INTEGER 3.
  EXPECT_FALSE(stmt->integer(1));
  EXPECT_EQ(*stmt->number(1), 2.5);
  EXPECT_EQ(*stmt->number(2), 3.0);
  EXPECT_EQ(stmt->opt_text(0)->has_value(), false);
}

// Each reader's answer as text: its value, or its error.
// `backwards`: the columns are read last first.
template <class Row>
std::vector<std::string> read_every_way(const Row& row, int columns, bool backwards = false) {
  // Picks the wording by the type read. The optional string must be told apart before the last
  // branch, which formats what remains: the optional numbers.
  auto shown = [](const auto& r) -> std::string {
    if (!r) return "error: " + r.error();
    using V = std::decay_t<decltype(*r)>;
    if constexpr (std::is_same_v<V, std::string>) return "text " + *r;
    else if constexpr (std::is_same_v<V, std::optional<std::string>>) return *r ? "text " + **r : "none";
    else if constexpr (std::is_arithmetic_v<V>) return fmt::format("{}", *r);
    else return *r ? fmt::format("{}", **r) : "none";
  };
  // Seven slots per column, one for each reader: the text reader of column 3 lands at 3 * 7 + 2 =
  // 23.
  std::vector<std::string> out(static_cast<size_t>(columns) * 7);
  for (int i = 0; i < columns; ++i) {
    const int c = backwards ? columns - 1 - i : i;
    // Placed by column, not by reading order, so a backwards pass gives the same list as a forward
    // one and the two can be compared.
    auto at = out.begin() + c * 7;
    at[0] = shown(row.integer(c));
    at[1] = shown(row.number(c));
    at[2] = shown(row.text(c));
    at[3] = shown(row.opt_integer(c));
    at[4] = shown(row.opt_number(c));
    at[5] = shown(row.opt_text(c));
    at[6] = row.is_null(c) ? "null" : "value";
  }
  return out;
}

// A kept row reads as the statement read it when it was kept: values, types,
// nulls, and the errors with the column's name, whatever the order the
// columns are read in.
TEST(ColumnReaders, KeptRowsReadAsTheStatementDid) {
  Work w;
  FixtureDb fixture(w.dir / "orvy.db");
  LibraryOpen opened = open_library_db();
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an integer passed through one
  // would come back changed. The second row gives most columns another type than the first, so a
  // kept row must record types per value, not per column.
  const std::string sql =
      "SELECT 7 AS n, -2.5 AS x, 'caf\xc3\xa9' AS t, NULL AS gone, '' AS empty, x'00ff' AS b, 9007199254740993 AS big "
      "UNION ALL SELECT NULL, 3, '12', 4.0, 'x', NULL, -1";
  constexpr int kColumns = 7;
  auto stmt = opened.db().prepare(sql);
  ASSERT_TRUE(stmt);
  std::vector<std::vector<std::string>> read_live;
  StoredRows kept;
  while (*stmt->step()) {
    // Must come before the next step, as it copies the row the statement holds at that moment.
    kept.keep(*stmt);
    read_live.push_back(read_every_way(*stmt, kColumns));
  }
  // Compresses the rows still open, and so has to follow the last keep and precede the reader.
  kept.finish();
  ASSERT_EQ(read_live.size(), 2u);
  EXPECT_EQ(read_live[0][3 * 7 + 2], "error: Invalid column type Null at index: 3, name: gone");
  EXPECT_EQ(read_live[0][6 * 7], "9007199254740993");

  StoredRows::Reader reader(kept);
  for (const auto& live : read_live) {
    auto row = reader.next();
    ASSERT_TRUE(row);
    EXPECT_EQ(read_every_way(*row, kColumns), live);
    // Same row object again: its remembered column position stands late in the row after the
    // forward pass, and reading backwards asks for earlier columns each time.
    EXPECT_EQ(read_every_way(*row, kColumns, true), live);
  }
  EXPECT_FALSE(reader.next());
}

TEST(Transaction, RolledBackUnlessCommitted) {
  Work w;
  FixtureDb fixture(w.dir / "orvy.db");
  LibraryOpen opened = open_library_db();
  const Db& db = opened.db();
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    // The insert goes through the connection, not through `tx`; a transaction covers whatever its
    // connection runs until it ends.
    ASSERT_TRUE(db.exec("INSERT INTO runs (file_hash, source_file, created_at) VALUES ('a', '/a', 't')"));
  }
  EXPECT_EQ(fixture.scalar("SELECT COUNT(*) FROM runs"), "0");
  {
    // SQLite refuses a BEGIN inside an open transaction, so this also depends on the rollback
    // above having ended the first one.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO runs (file_hash, source_file, created_at) VALUES ('a', '/a', 't')"));
    // Has to run before the block closes, since the destructor rolls back what is not committed.
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(fixture.scalar("SELECT COUNT(*) FROM runs"), "1");
}

}  // namespace
}  // namespace orvy::library
