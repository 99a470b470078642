#include "store/library_db.h"

#include <map>
#include <vector>

#include "core/paths.h"

namespace orvy::worker {

extern const char* const kLibrarySchemaSql;  // generated from schema.sql by the build

std::string_view library_schema_sql() { return kLibrarySchemaSql; }

LibraryDb& LibraryDb::operator=(LibraryDb&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

LibraryDb::~LibraryDb() {
  if (db_) sqlite3_close_v2(db_);
}

namespace {
Result<void> exec_sql(sqlite3* db, std::string_view sql) {
  char* err = nullptr;
  std::string text(sql);
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}
}  // namespace

Result<void> LibraryDb::exec(std::string_view sql) { return exec_sql(db_, sql); }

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
  sqlite3_stmt* st = nullptr;
  const char* sql = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  std::vector<std::string> names;
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  return names;
}

// Columns in declaration order; empty when the table is missing.
Result<std::vector<std::pair<std::string, Column>>> columns_of(sqlite3* db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  // pragma_table_info takes the name as a bound value: nothing is spliced.
  const char* sql = "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?1)";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::pair<std::string, Column>> cols;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Column c;
    auto text = [&](int i) {
      const unsigned char* t = sqlite3_column_text(st, i);
      return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    c.type = text(1);
    c.not_null = sqlite3_column_int(st, 2) != 0;
    if (sqlite3_column_type(st, 3) != SQLITE_NULL) c.default_sql = text(3);
    cols.emplace_back(text(0), std::move(c));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return cols;
}

}  // namespace

Result<void> upgrade_library(sqlite3* db) {
  // The newest layout, built in memory, is the reference to compare with.
  sqlite3* ref = nullptr;
  if (sqlite3_open_v2(":memory:", &ref, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(ref);
    return fail("could not open a scratch database");
  }
  LibraryDb newest(ref);
  if (auto r = newest.exec(library_schema_sql()); !r) return fail(fmt::format("the schema does not load: {}", r.error()));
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
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  LibraryDb db(raw);
  if (rc != SQLITE_OK)
    return fail(fmt::format("Orvy could not open its library {}. ({})", path_text(path),
                            raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // Write-ahead logging lets the application read while a run writes.
  (void)db.exec("PRAGMA journal_mode = WAL");
  if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r)
    return fail(fmt::format("Orvy could not open its library {}. ({})", path_text(path), r.error()));
  if (auto r = upgrade_library(raw); !r)
    return fail(fmt::format("Orvy could not bring its library up to date. ({})", r.error()));
  return db;
}

}  // namespace orvy::worker
