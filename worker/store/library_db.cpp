#include "store/library_db.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include <sqlite3.h>

#include "core/paths.h"
#include "folders.h"
#include "store/leftovers.h"

namespace orvy::worker {

extern const char* const kLibrarySchemaSql;  // generated from schema.sql by the build

std::string_view library_schema_sql() { return kLibrarySchemaSql; }

fs::path library_db_path(const fs::path& work) { return work / "orvy.db"; }

namespace {

struct Column {
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_sql;
};

std::string sql_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

Result<std::vector<std::string>> table_names(sqlite3* db) {
  Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  if (!q.prepared()) return fail(q.error());
  std::vector<std::string> names;
  while (q.row()) names.push_back(q.column_text(0));
  return names;
}

// Columns in declaration order; empty when the table is missing.
Result<std::vector<std::pair<std::string, Column>>> columns_of(sqlite3* db, const std::string& table) {
  // pragma_table_info takes the name as a bound value: nothing is spliced.
  Statement q(db, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)");
  if (!q.prepared()) return fail(q.error());
  q.text(1, table);
  std::vector<std::pair<std::string, Column>> cols;
  while (q.row()) {
    Column c;
    c.type = q.column_text(1);
    c.not_null = q.column_integer(2) != 0;
    if (!q.column_null(3)) c.default_sql = q.column_text(3);
    cols.emplace_back(q.column_text(0), std::move(c));
  }
  if (q.failed()) return fail(q.error());
  return cols;
}

// A new library is made whole under a name of its own in the run's scratch
// folder and only then linked in as <work>/orvy.db: no reader ever sees a
// library without its tables, and a run killed while making it leaves only
// scratch, which the next start clears. The link never replaces a library
// another run made meanwhile. False when it could not be made so (a library
// outside this run's work folder, the scratch folder on another disk).
bool make_library_whole(const fs::path& work, const fs::path& path) {
  if (!same_components(work, resolve_work_dir())) return false;
  auto scratch = run_scratch_folder();
  if (!scratch) return false;
  const fs::path part = *scratch / "orvy.db";
  std::error_code ec;
  fs::remove(part, ec);
  {
    auto db = Connection::open(part, OpenMode::create_one_thread);
    if (!db || !upgrade_library(db->handle())) return false;
  }
  const bool linked = ::link(part.c_str(), path.c_str()) == 0 || errno == EEXIST;
  fs::remove(part, ec);
  return linked;
}

}  // namespace

Result<void> upgrade_library(sqlite3* db) {
  // The newest layout, built in memory, is the reference to compare with.
  auto newest = Connection::open(":memory:", OpenMode::read_write);
  if (!newest) return fail("could not open a scratch database");
  sqlite3* ref = newest->handle();
  if (auto r = newest->exec(library_schema_sql()); !r)
    return fail(fmt::format("the schema does not load: {}", r.error()));
  auto tables = table_names(ref);
  if (!tables) return fail(tables.error());

  if (auto r = exec_sql(db, "BEGIN IMMEDIATE"); !r) return fail(r.error());
  auto fail_back = [&](std::string msg) -> Result<void> {
    (void)exec_sql(db, "ROLLBACK");
    return fail(std::move(msg));
  };
  for (const auto& table : *tables) {
    auto have = columns_of(db, table);
    if (!have) return fail_back(have.error());
    if (have->empty()) continue;  // a missing table comes whole from the schema below
    auto want = columns_of(ref, table);
    if (!want) return fail_back(want.error());
    for (const auto& [name, col] : *want) {
      bool present = std::any_of(have->begin(), have->end(), [&](const auto& h) { return h.first == name; });
      if (present) continue;
      std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", sql_name(table), sql_name(name), col.type);
      if (col.not_null) sql += " NOT NULL";
      if (col.default_sql) sql += " DEFAULT " + *col.default_sql;
      if (auto r = exec_sql(db, sql); !r) return fail_back(fmt::format("could not add {}.{}: {}", table, name, r.error()));
    }
  }
  if (auto r = exec_sql(db, library_schema_sql()); !r) return fail_back(r.error());
  if (auto r = exec_sql(db, "COMMIT"); !r) return fail_back(r.error());
  return {};
}

Result<LibraryDb> open_library_for_writing(const fs::path& work) {
  std::error_code ec;
  fs::create_directories(work, ec);
  fs::path path = library_db_path(work);
  // Where it cannot be made whole first, it is made in place: its layout
  // then comes in the one transaction below.
  if (!fs::exists(path, ec)) (void)make_library_whole(work, path);
  auto db = Connection::open(path, OpenMode::create_one_thread);
  if (!db) return fail(fmt::format("Orvy could not open its library {}. ({})", path_text(path), db.error()));
  sqlite3_extended_result_codes(db->handle(), 1);
  db->wait_when_busy(5000);
  // Write-ahead logging lets the application read while a run writes.
  (void)db->exec("PRAGMA journal_mode = WAL");
  if (auto r = db->exec("PRAGMA foreign_keys = ON"); !r)
    return fail(fmt::format("Orvy could not open its library {}. ({})", path_text(path), r.error()));
  if (auto r = upgrade_library(db->handle()); !r)
    return fail(fmt::format("Orvy could not bring its library up to date. ({})", r.error()));
  return db;
}

}  // namespace orvy::worker
