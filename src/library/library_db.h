// The library database orvy.db as the application sees it: where it lies, how
// a command opens it, the layout probes and the SQL fragments several queries
// share. The worker creates and owns the file; the application never creates,
// alters or migrates anything in it.
#pragma once
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvy::library {

class Statement;

// One connection to orvy.db, owned by one command and closed when dropped.
class Db {
 public:
  explicit Db(sqlite3* handle) : handle_(handle) {}
  ~Db();
  Db(Db&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() const { return handle_; }
  // Fails with the database library's error text.
  Result<Statement> prepare(std::string_view sql) const;
  // Runs SQL that answers no rows and takes no parameters.
  Result<void> exec(std::string_view sql) const;
  // True when `sql` prepares (it is never run). Never fails.
  bool prepares(std::string_view sql) const;
  // The database library's text for the connection's last error.
  std::string error_text() const;
  // Rows changed by the connection's last INSERT, UPDATE or DELETE. Never fails.
  int64_t changes() const;
  // The rowid of the connection's last inserted row (0 before any). Never fails.
  int64_t last_insert_id() const;
  // Hands back the memory of the connection's page cache that no statement
  // holds, for a connection kept open between uses. Never fails.
  void release_memory() const;

 private:
  sqlite3* handle_;
};

// The column readers of a row, the same for a statement's current row and a
// kept one. Column indexes start at 0. Each reader fails with "Invalid column
// type {type} at index: {i}, name: {name}" when the stored value has another
// type. Integers are read from INTEGER values only; numbers from INTEGER or
// REAL values; the opt_ readers answer nothing for NULL.
//
// REQUIRES: `Row` derives from ColumnReaders<Row> and tells it of a column:
// column_type (a database type code), integer_value, number_value and
// text_value (each asked only of a value of its own type) and column_name.
template <class Row>
class ColumnReaders {
 public:
  Result<int64_t> integer(int col) const;
  Result<double> number(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<int64_t>> opt_integer(int col) const;
  Result<std::optional<double>> opt_number(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  bool is_null(int col) const;

 private:
  const Row& row() const { return static_cast<const Row&>(*this); }
  std::string type_error(int col) const;
};

// A prepared statement. Binding indexes start at 1; column indexes at 0.
class Statement : public ColumnReaders<Statement> {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind_null(int index);
  // Binds a named parameter such as ":forgotten" as text.
  Result<void> bind(std::string_view name, std::string_view text);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }

  // True when a row is ready, false when the statement is done. Fails with the
  // database library's text.
  Result<bool> step();
  // Steps to the end, for statements that answer no rows.
  Result<void> run();

  // The bytes of a blob value; nothing for a value of any other type.
  std::optional<std::string> blob(int col) const;

 private:
  friend class StoredRows;
  friend class ColumnReaders<Statement>;
  int column_type(int col) const;
  int64_t integer_value(int col) const;
  double number_value(int col) const;
  std::string_view text_value(int col) const;
  std::string_view column_name(int col) const;
  std::string error_text() const;
  sqlite3_stmt* stmt_;
};

// Rows a statement answered, copied out of the database into memory, to be
// read again later, in their order, with the readers (and the errors) of the
// statement that answered them. They are held compressed, a block of rows at
// a time: a listing's paths and names repeat much of each other.
class StoredRows {
 public:
  StoredRows() = default;
  StoredRows(StoredRows&&) noexcept = default;
  StoredRows& operator=(StoredRows&&) noexcept = default;

  // Keeps the row `stmt` holds (after a step that answered one); the first
  // row kept sets the column names. Never fails.
  void keep(const Statement& stmt);
  // Compresses the last rows kept; call once every row is kept. Never fails.
  void finish();
  size_t size() const { return rows_; }
  // Memory held, in bytes. Never fails.
  size_t bytes() const;

  // One kept row, read as Statement reads the row it holds. Valid until the
  // reader that gave it moves on. Columns are found fastest in their order.
  class Row : public ColumnReaders<Row> {
   private:
    friend class StoredRows;
    friend class ColumnReaders<Row>;
    Row(const std::vector<std::string>& names, const std::string& data, size_t start)
        : names_(names), data_(data), start_(start) {}
    // The column's type (a database type code) and where its value starts.
    std::pair<int, size_t> find(int col) const;
    int column_type(int col) const { return find(col).first; }
    int64_t integer_value(int col) const;
    double number_value(int col) const;
    std::string_view text_value(int col) const;
    std::string_view column_name(int col) const;
    const std::vector<std::string>& names_;
    const std::string& data_;
    size_t start_;
    mutable int at_col_ = 0;        // the column `at_` points to
    mutable size_t at_ = SIZE_MAX;  // set at the first look
  };

  // Reads the rows in their order, one block in memory at a time. Several
  // readers may read the same rows at once.
  class Reader {
   public:
    explicit Reader(const StoredRows& rows) : rows_(rows) {}
    // The next row; nothing after the last. Never fails.
    std::optional<Row> next();

   private:
    const StoredRows& rows_;
    size_t block_ = 0;    // the next block to open
    std::string data_;    // the open block's rows
    size_t at_ = 0;       // the next row's start in data_
  };

 private:
  void seal();
  struct Block {
    std::string bytes;  // compressed, or as kept when `raw`
    size_t size = 0;    // of the rows as kept
    bool raw = false;
  };
  std::vector<std::string> names_;
  std::vector<Block> blocks_;
  std::string open_;  // rows kept since the last block was sealed
  size_t rows_ = 0;
};

extern template class ColumnReaders<Statement>;
extern template class ColumnReaders<StoredRows::Row>;

// Reads several columns of a row and keeps the first error:
//   RowReader r; r.take(id, row.integer(0)); r.take(name, row.text(1));
//   if (!r.error.empty()) return fail(r.error);
struct RowReader {
  std::string error;
  template <class T, class R>
  void take(T& target, R&& read) {
    if (!read) {
      if (error.empty()) error = read.error();
      return;
    }
    target = std::move(*read);
  }
};

// --- the shapes of statement every query is written with.

// Binds `values` to ?1, ?2, … in order.
template <class... A>
Result<void> bind_all(Statement& stmt, const A&... values) {
  int index = 0;
  Result<void> out;
  auto one = [&](const auto& v) {
    ++index;
    if (!out) return;
    out = stmt.bind(index, v);
  };
  (one(values), ...);
  (void)one;  // a statement without values
  return out;
}

// Binds each of `values` to ?first, ?first+1, … in order (an IN list).
template <class T>
Result<void> bind_list(Statement& stmt, const std::vector<T>& values, int first = 1) {
  for (size_t i = 0; i < values.size(); ++i)
    if (auto b = stmt.bind(first + static_cast<int>(i), values[i]); !b) return b;
  return {};
}

// "?1, ?2, …, ?n" numbered from `first`; "" for n = 0. Never fails.
std::string sql_placeholders(size_t n, int first = 1);

// Prepares `sql` and binds `values` to ?1, ?2, …
template <class... A>
Result<Statement> prepare_bound(const Db& db, std::string_view sql, const A&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, values...); !b) return fail(b.error());
  return stmt;
}

// Runs a statement that answers no rows; answers how many rows it changed.
template <class... A>
Result<int64_t> run_sql(const Db& db, std::string_view sql, const A&... values) {
  auto stmt = prepare_bound(db, sql, values...);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  return db.changes();
}

// The integer in the first column of the first row; nothing for no row or NULL.
template <class... A>
Result<std::optional<int64_t>> query_integer(const Db& db, std::string_view sql, const A&... values) {
  auto stmt = prepare_bound(db, sql, values...);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<int64_t>{};
  return stmt->opt_integer(0);
}

// A deferred transaction on a connection: rolled back when dropped without commit.
class Transaction {
 public:
  static Result<Transaction> begin(const Db& db);
  // BEGIN IMMEDIATE: takes the write lock at once, so an edit that reads and
  // then writes never meets another writer half-way.
  static Result<Transaction> begin_immediate(const Db& db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Result<void> commit();

 private:
  explicit Transaction(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_;  // nullptr once committed or rolled back
};

// Sets the database library up for this process; call it once, before any
// connection is opened (later it changes nothing). It keeps no memory
// statistics: those take a lock shared by the whole process on every
// allocation a query makes, which costs a large listing several percent of
// its time, and nothing here reads them. Never fails.
void configure_database_library();

// <work>/orvy.db, resolved afresh on every call. Never fails.
std::filesystem::path library_db_path();

// What opening the library gave.
class LibraryOpen {
 public:
  enum class State { Connected, NoDatabase, Failed };
  static LibraryOpen connected(Db db) { return LibraryOpen(State::Connected, std::move(db), {}); }
  static LibraryOpen no_database() { return LibraryOpen(State::NoDatabase, std::nullopt, {}); }
  static LibraryOpen failed(std::string text) { return LibraryOpen(State::Failed, std::nullopt, std::move(text)); }

  State state() const { return state_; }
  // REQUIRES: state() == Connected.
  Db& db() { return *db_; }
  // "cannot open {path}: {cause}". REQUIRES: state() == Failed.
  const std::string& error() const { return error_; }

 private:
  LibraryOpen(State s, std::optional<Db> db, std::string error)
      : state_(s), db_(std::move(db)), error_(std::move(error)) {}
  State state_;
  std::optional<Db> db_;
  std::string error_;
};

// Opens the library for one command: NoDatabase when the file cannot be looked
// at (nothing is created, so a library that vanished does not come back
// empty) or holds no table at all; Failed when it cannot be opened or it or a companion file is not a
// regular file; else a read-write connection with
// extended result codes and a busy timeout of 5,000 ms.
LibraryOpen open_library_db();
// The same for a given file (tests, benchmarks).
LibraryOpen open_library_db_at(const std::filesystem::path& path);

// Another database file the worker writes (such as a people cache), opened
// read-only; a busy writer is waited for up to `busy_timeout_ms`. Nothing when
// it cannot be opened, or when it or its -wal, -shm or -journal companion is
// there but not a regular file (a FIFO would hold the open forever). Never
// fails.
std::optional<Db> open_read_only_db(const std::filesystem::path& path, int busy_timeout_ms);

// An empty database in memory, for queries that need a connection but no
// file. Fails with the database library's text.
Result<Db> open_memory_db();

// Reads the database's layout (its list of tables). Fails with the database's
// sentence when it cannot (a full or failing disk, a busy, damaged or foreign
// file), so that a probe that answers false after it means a missing table
// or column, not a failure.
Result<void> read_layout(const Db& db);

// --- probes: each is false on any failure and never reports one.

// True when a table of exactly that name exists (a view does not count).
bool table_exists(const Db& db, std::string_view table);
// segments.user_added and runs.cut_signature exist.
bool has_cut_edit_columns(const Db& db);
// stills.user_added exists.
bool stills_have_user_added(const Db& db);
// segments.user_start_ms and user_end_ms exist.
bool has_user_window_columns(const Db& db);

// --- shared SQL fragments.

// The moments that make up a cut; column names unqualified (they resolve to
// the segments row of the enclosing subquery).
std::string_view kept_segment_rule(bool cut_edit_layout);
// The span a kept moment covers: {start, end} expressions.
struct SegmentWindow {
  std::string_view start;
  std::string_view end;
};
SegmentWindow segment_window(bool user_window_layout);
// The stills that were written out.
std::string_view still_written_rule(bool cut_edit_layout);
// The user has not dropped the still.
inline constexpr std::string_view kStillKeptRule = "(user_kept IS NULL OR user_kept != 0)";
// True for a row of `alias` (a runs alias) that is not forgotten; reads :forgotten.
std::string forgotten_filter(std::string_view alias);

// The fragment forms a cut query uses, chosen by probing the layout.
struct CutForms {
  bool cut_edit = false;     // the cut-edit layout holds
  bool user_window = false;  // the user-window layout holds
  std::string_view kept;
  SegmentWindow window;
  std::string_view written;
};
CutForms choose_cut_forms(const Db& db);

// The value bound to :forgotten: a compact JSON object from each forgotten
// file hash to its runs_through, keys in ascending byte order ("{}" for none).
std::string forgotten_filter_json(const std::map<std::string, int64_t>& runs_through);
// The same from the settings' forgotten map (unreadable settings: "{}").
std::string forgotten_filter_json();

}  // namespace orvy::library
