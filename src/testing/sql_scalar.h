// Test support shared by the application's and the worker's tests: one value
// read from a database, as a test checks what was written.
#pragma once
#include <sqlite3.h>

#include <string>

namespace orvy::testing {

// The first column of the first row of `sql` on `db` as text; "" when there
// is no row or the value is NULL.
inline std::string sql_scalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

}  // namespace orvy::testing
