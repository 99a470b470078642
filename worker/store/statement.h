// The worker's SQL toolkit: prepared statements, reading rows, running plain
// SQL, transactions, and what the last write changed. Every SQLite call of the
// worker goes through here (and store/library_db.h, which opens orvy.db).
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvy::worker {

// How a database file is opened.
enum class OpenMode {
  read_only,
  read_write,         // the file must exist
  create,             // made when missing
  create_one_thread,  // made when missing; the connection is only ever used by one thread at a time
};

// An open connection; closes it when dropped.
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the database at `path`. Fails with SQLite's text, or with "{path}
  // is not a regular file" when it or a companion (-wal, -shm, -journal) is
  // there as anything but a regular file.
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  sqlite3* handle() const { return db_; }

  // Runs one or more statements without results. Fails with SQLite's text.
  Result<void> exec(std::string_view sql) const;
  // SQLite's text for the connection's last error.
  std::string error() const;
  // How long a statement waits for another connection's lock before it
  // fails as busy; 0 fails at once.
  void wait_when_busy(int ms);

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement that is finalised when dropped. Binds take SQLite's
// 1-based parameter numbers and return *this; binding to a statement that
// did not prepare does nothing (it then never runs: see failed()).
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // False when the SQL did not prepare (error() says why).
  bool prepared() const { return st_ != nullptr; }

  Statement& text(int i, std::string_view v);
  Statement& opt_text(int i, const std::optional<std::string>& v);  // NULL when absent
  Statement& integer(int i, int64_t v);
  Statement& real(int i, double v);
  Statement& real(int i, std::optional<double> v);  // NULL when absent
  Statement& null(int i);
  // `n` bytes at `p` as a blob; NULL when there are none.
  Statement& blob(int i, const void* p, size_t n);

  // Back to the start, to run again; the bound values stay.
  Statement& reset();

  // True when a row is ready; false when done or failed (see failed()).
  bool row();
  // Steps once: true when it succeeded (done, or a row ready).
  bool run();
  // True when the statement did not prepare or its last step failed.
  bool failed() const { return !st_ || failed_; }
  // SQLite's text for the connection's last error.
  std::string error() const;

  // Columns of the current row, counted from 0.
  int64_t column_integer(int c) const;
  double column_real(int c) const;
  std::string column_text(int c) const;  // "" for NULL
  std::string column_blob(int c) const;  // the bytes; "" for NULL
  bool column_null(int c) const;
  std::optional<int64_t> column_opt_integer(int c) const;  // nothing for NULL
  // The value only when it is stored as that type (a number read as text,
  // or text as a number, answers nothing).
  std::optional<std::string> column_if_text(int c) const;
  std::optional<int64_t> column_if_integer(int c) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  bool failed_ = false;
};

// Runs one or more statements without results. Fails with SQLite's text.
Result<void> exec_sql(sqlite3* db, std::string_view sql);

// SQLite's text for the connection's last error.
std::string last_error(sqlite3* db);

// The rowid of the connection's last successful INSERT.
int64_t last_insert_id(sqlite3* db);

// The rows the connection's last INSERT, UPDATE or DELETE changed.
int64_t changes(sqlite3* db);

// Runs `steps` (a callable answering Result<void>) between BEGIN IMMEDIATE
// and COMMIT; when a step or the commit fails, rolls back and answers that
// failure.
template <class Steps>
Result<void> in_transaction(sqlite3* db, Steps&& steps) {
  if (auto r = exec_sql(db, "BEGIN IMMEDIATE"); !r) return r;
  Result<void> r = steps();
  if (r) r = exec_sql(db, "COMMIT");
  if (!r) (void)exec_sql(db, "ROLLBACK");
  return r;
}

}  // namespace orvy::worker
