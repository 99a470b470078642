/*
 * Wraps SQLite's C handles: a Connection owns a database handle, and a Statement owns one prepared
 * statement on a handle it only borrows. Statements don't throw or return SQLite's codes: a failed
 * prepare leaves a null statement, on which row() and run() answer false. The reason is read
 * afterwards from the connection, which remembers only its latest error, so error() must be called
 * before anything else uses that connection. SQLite's codes and messages become sentences where
 * one is known for them.
 */
#include "store/statement.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/failure_text.h"

namespace orvy::worker {

namespace {

// SQLite opens a database and its companions with a plain open(), which
// waits forever on a FIFO and reads a device without end: each must be a
// regular file or absent.
// The first such file that is there as anything else, by name; nothing
// when each is a regular file or absent.
std::optional<std::string> irregular_file(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    struct stat st;
    const std::string one = path + suffix;
    // stat follows links, so a link to a regular file passes and a dangling one counts as absent.
    // A stat that fails for any reason but ENOENT is reported too.
    if (::stat(one.c_str(), &st) != 0 ? errno != ENOENT : !S_ISREG(st.st_mode))
      return std::filesystem::path(one).filename().string();
  }
  return std::nullopt;
}

// The name of the database's file, for a sentence about it.
std::string file_name_of(sqlite3* db) {
  // A database in memory has no file name, so the library's usual name stands in.
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  return file && *file ? std::filesystem::path(file).filename().string() : "orvy.db";
}

}  // namespace

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The handle held so far is closed before the other is taken over, or it would leak; the
    // self-assignment check keeps that from closing the handle being moved.
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  int flags = SQLITE_OPEN_READWRITE;
  switch (mode) {
    case OpenMode::read_only:
      flags = SQLITE_OPEN_READONLY;
      break;
    case OpenMode::read_write:
      break;
    case OpenMode::create:
      flags |= SQLITE_OPEN_CREATE;
      break;
    case OpenMode::create_one_thread:
      // NOMUTEX drops SQLite's own locking, so such a connection must never be used by two threads
      // at once.
      flags |= SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
      break;
  }
  if (path != ":memory:")
    if (auto odd = irregular_file(path.string())) return fail(not_a_regular_file_sentence(*odd));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. Wrapping it before the check
  // closes it on that path too, after its message has been copied.
  Connection db(raw);
  if (rc != SQLITE_OK) return fail(raw ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc)));
  return db;
}

Result<void> Connection::exec(std::string_view sql) const { return exec_sql(db_, sql); }

std::string Connection::error() const { return last_error(db_); }

void Connection::wait_when_busy(int ms) { sqlite3_busy_timeout(db_, ms); }

Statement::Statement(sqlite3* db, const char* sql) : db_(db) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }

Statement::~Statement() { sqlite3_finalize(st_); }

Statement& Statement::text(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // statement runs. Parameters count from 1, columns from 0.
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::opt_text(int i, const std::optional<std::string>& v) { return v ? text(i, *v) : null(i); }

Statement& Statement::integer(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}

Statement& Statement::real(int i, double v) {
  sqlite3_bind_double(st_, i, v);
  return *this;
}

Statement& Statement::real(int i, std::optional<double> v) { return v ? real(i, *v) : null(i); }

Statement& Statement::null(int i) {
  sqlite3_bind_null(st_, i);
  return *this;
}

Statement& Statement::blob(int i, const void* p, size_t n) {
  // An empty blob is stored as NULL; column_blob gives an empty string for both.
  if (n == 0) return null(i);
  sqlite3_bind_blob(st_, i, p, static_cast<int>(n), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::reset() {
  // Bound values survive a reset, so a parameter that isn't bound again keeps its last value.
  sqlite3_reset(st_);
  failed_ = false;
  return *this;
}

bool Statement::row() {
  if (!st_) return false;
  const int rc = sqlite3_step(st_);
  // A loop over row() ends alike on the last row and on an error; only failed_ tells them apart.
  failed_ = rc != SQLITE_ROW && rc != SQLITE_DONE;
  return rc == SQLITE_ROW;
}

// Steps once; a statement that yields a row counts as a success too.
bool Statement::run() { return st_ && (row(), !failed_); }

std::string Statement::error() const { return last_error(db_); }

int64_t Statement::column_integer(int c) const { return sqlite3_column_int64(st_, c); }

double Statement::column_real(int c) const { return sqlite3_column_double(st_, c); }

std::string Statement::column_text(int c) const {
  const auto* p = sqlite3_column_text(st_, c);
  // The text is fetched before its length, as fetching may convert the value and change the byte
  // count. Using the length keeps any zero bytes inside the text.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)))
           : std::string();
}

std::string Statement::column_blob(int c) const {
  const void* p = sqlite3_column_blob(st_, c);
  const int n = sqlite3_column_bytes(st_, c);
  return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

bool Statement::column_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }

std::optional<int64_t> Statement::column_opt_integer(int c) const {
  return column_null(c) ? std::nullopt : std::optional<int64_t>(column_integer(c));
}

std::optional<std::string> Statement::column_if_text(int c) const {
  // Checked before reading, because column_text would convert: a stored number 5 gives nothing
  // here, not "5".
  if (sqlite3_column_type(st_, c) != SQLITE_TEXT) return std::nullopt;
  return column_text(c);
}

std::optional<int64_t> Statement::column_if_integer(int c) const {
  if (sqlite3_column_type(st_, c) != SQLITE_INTEGER) return std::nullopt;
  return column_integer(c);
}

Result<void> exec_sql(sqlite3* db, std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a terminated string, which a string_view doesn't promise.
  const std::string text(sql);
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    // The error code is tried first, then the wording of the message; SQLite's own text remains
    // when neither has a sentence.
    if (auto sentence = database_failure_sentence(sqlite3_extended_errcode(db), file_name_of(db))) msg = *sentence;
    else if (auto layout = database_layout_sentence(msg, file_name_of(db))) msg = *layout;
    return fail(msg);
  }
  return {};
}

std::string last_error(sqlite3* db) {
  if (auto sentence = database_failure_sentence(sqlite3_extended_errcode(db), file_name_of(db))) return *sentence;
  const char* message = sqlite3_errmsg(db);
  if (auto sentence = database_layout_sentence(message, file_name_of(db))) return *sentence;
  return message;
}

int64_t last_insert_id(sqlite3* db) { return sqlite3_last_insert_rowid(db); }

int64_t changes(sqlite3* db) { return sqlite3_changes64(db); }

}  // namespace orvy::worker
