// Test fixtures: real orvy.db files built from the worker's schema (the newest
// layout) or from the small scripts of the older layouts (testing/layouts.h).
#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "testing/layouts.h"

namespace orvy::testing {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An open connection to a test database; runs fixture SQL and fails the test
// program loudly when a script is wrong.
class FixtureDb {
 public:
  // Creates `path` (its folder must exist) with the tables of `layout`.
  FixtureDb(const std::filesystem::path& path, Layout layout = Layout::Newest) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create " + path.string());
    exec("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");  // speed; the files are thrown away
    exec(read_text_file(layout_script(layout)));
  }
  ~FixtureDb() { sqlite3_close_v2(db_); }
  FixtureDb(const FixtureDb&) = delete;
  FixtureDb& operator=(const FixtureDb&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "unknown error";
      sqlite3_free(error);
      throw std::runtime_error("fixture SQL failed: " + text + "\n" + sql);
    }
  }
  // The first column of the first row as text ("" for none or NULL).
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("fixture query failed: ") + sqlite3_errmsg(db_));
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace orvy::testing
