// A prepared statement of the library, finalised when dropped.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace orvy::worker {

// A prepared statement that is finalised when dropped; binds return *this.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& text(int i, std::string_view v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Statement& real(int i, double v) {
    sqlite3_bind_double(st_, i, v);
    return *this;
  }
  // True when a row is ready; false when done or failed (see failed()).
  bool row() {
    if (!st_) return false;
    int rc = sqlite3_step(st_);
    failed_ = rc != SQLITE_ROW && rc != SQLITE_DONE;
    return rc == SQLITE_ROW;
  }
  bool run() { return st_ && (row(), !failed_); }
  bool failed() const { return !st_ || failed_; }
  int64_t column_integer(int c) const { return sqlite3_column_int64(st_, c); }
  bool column_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  std::optional<int64_t> column_opt_integer(int c) const {
    return column_null(c) ? std::nullopt : std::optional<int64_t>(column_integer(c));
  }
  double column_real(int c) const { return sqlite3_column_double(st_, c); }
  std::string column_text(int c) const {
    const auto* p = sqlite3_column_text(st_, c);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c))) : std::string();
  }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  bool failed_ = false;
};

}  // namespace orvy::worker
