/*
 * Wraps SQLite for the library: opening orvy.db, running statements, keeping rows in compressed
 * memory, and the SQL fragments that fit the layout found. A Db makes Statements, which are
 * stepped and then read through ColumnReaders; StoredRows copies stepped rows so the same readers
 * work after the statement is gone. Failures travel as Result values whose text comes from one
 * function, which reads the connection's last error and so must run before the handle is closed or
 * used again. Opening tells a missing library from a broken one. The layout probes run before a
 * query is built, because older files lack some columns.
 */
#include "library/library_db.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/failure_text.h"
#include "places/work_dir.h"
#include "settings/settings.h"

namespace orvy::library {

namespace {
// How long a statement keeps retrying while another connection holds the lock, five seconds,
// before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// The connection's last error: its sentence when the user can act on it (a
// full disk, a disk error, a busy, read-only or damaged file, a layout Orvy
// did not write), else the database library's text.
std::string text_of(sqlite3* handle, int code) {
  // `code` matters only without a handle; otherwise the connection's own extended code is the more
  // precise one.
  const int last = handle ? sqlite3_extended_errcode(handle) : code;
  const char* file = handle ? sqlite3_db_filename(handle, "main") : nullptr;
  // An in-memory database has no file name, so messages about it fall back to "orvy.db".
  const std::string name = file && *file ? std::filesystem::path(file).filename().string() : std::string("orvy.db");
  // The code is tried first and the message second, since a layout problem shows in SQLite's
  // wording rather than in a code of its own.
  if (auto sentence = database_failure_sentence(last, name)) return *sentence;
  if (!handle) return sqlite3_errstr(code);
  const char* message = sqlite3_errmsg(handle);
  if (auto sentence = database_layout_sentence(message, name)) return *sentence;
  return message;
}
}  // namespace

// --- Db ------------------------------------------------------------------

Db::~Db() {
  // The v2 close lets a Statement outlive its Db: SQLite keeps the connection until the last
  // statement is finalized, where the plain close would refuse.
  if (handle_) sqlite3_close_v2(handle_);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed first, or it would leak. The other side is then emptied
    // so that its destructor does not close the same handle.
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::string Db::error_text() const { return text_of(handle_, SQLITE_MISUSE); }

int64_t Db::changes() const { return sqlite3_changes64(handle_); }

int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(handle_); }

// Frees what it can of this connection's page cache; the connection stays usable and later reads
// go back to the file.
void Db::release_memory() const { sqlite3_db_release_memory(handle_); }

Result<Statement> Db::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement in the text is compiled; whatever follows it is ignored.
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(error_text());
  }
  return Statement(stmt);
}

// Runs a single statement to its end and throws away any rows it returns.
Result<void> Db::exec(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

// Compiles without running. SQLite resolves table and column names at this point, so a missing
// column makes it false, which is what the layout probes rely on. Text that holds no statement
// also gives false.
bool Db::prepares(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (stmt) sqlite3_finalize(stmt);
  return rc == SQLITE_OK && stmt != nullptr;
}

// --- Statement -------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::error_text() const { return text_of(sqlite3_db_handle(stmt_), SQLITE_MISUSE); }

Result<void> Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the caller's text may go away before the
  // statement is stepped.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail(error_text());
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<void> Statement::bind(std::string_view name, std::string_view text) {
  // The name includes its prefix, as in ":forgotten". SQLite numbers parameters from 1 and answers
  // 0 for a name the statement does not use.
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0) return fail(fmt::format("Invalid parameter name: {}", name));
  return bind(index, text);
}

// True means a row is ready to read and false means the statement has finished. A failure is a
// third outcome, so callers must test the Result before the bool.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_text());
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

std::optional<std::string> Statement::blob(int col) const {
  // The type is checked before the value is fetched, because fetching can convert it. Anything but
  // a blob gives nothing, while an empty blob gives an empty string.
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::nullopt;
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return std::string();
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

// No type check here: SQLite would quietly convert text to a number. ColumnReaders looks at the
// type first and refuses a mismatch.
int64_t Statement::integer_value(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::number_value(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::text_value(int col) const {
  // The text is fetched before its length, so that the length counts the UTF-8 bytes. The view
  // points into SQLite's memory and ends with the next step or with the statement.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string_view();
}

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "";
}

// --- StoredRows ------------------------------------------------------------
//
// Each value is its type code (one byte), then an integer or a number as 8
// bytes, or a text or blob as its length (4 bytes) and its bytes; a null is
// the code alone.

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

template <class T>
void put(std::string& out, const T& v) {
  // Copies the value in the machine's own byte order, which is enough because the rows are only
  // read back in this process.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <class T>
T got(const std::string& in, size_t at) {
  T v;
  // Copied rather than cast: values follow one-byte type codes and are seldom aligned.
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

}  // namespace

// Rows are compressed this many bytes at a time: large enough for the
// compressor to find what they repeat, small enough that a reader holds
// little of them at once.
constexpr size_t kBlockBytes = 64 * 1024;

// Appends the statement's current row to the open block. The row (7, "ab", NULL) takes 9 + 7 + 1 =
// 17 bytes: a code with 8 bytes, a code with a 4-byte length and 2 bytes, and a lone code.
void StoredRows::keep(const Statement& stmt) {
  sqlite3_stmt* s = stmt.stmt_;
  const int columns = sqlite3_column_count(s);
  // Names are taken with the first row only, so rows kept together must come from statements with
  // the same columns.
  if (rows_ == 0 && names_.empty())
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(s, c);
      names_.emplace_back(name ? name : "");
    }
  for (int c = 0; c < columns; ++c) {
    const int type = sqlite3_column_type(s, c);
    // SQLite's type codes run from 1 to 5, so one byte holds them.
    open_ += static_cast<char>(type);
    switch (type) {
      case SQLITE_INTEGER: put(open_, static_cast<int64_t>(sqlite3_column_int64(s, c))); break;
      case SQLITE_FLOAT: put(open_, sqlite3_column_double(s, c)); break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, c)) : sqlite3_column_blob(s, c);
        const auto n = static_cast<uint32_t>(sqlite3_column_bytes(s, c));
        put(open_, n);
        if (n) open_.append(static_cast<const char*>(p), n);
        break;
      }
      default: break;
    }
  }
  ++rows_;
  // Sealing happens only after a whole row, so no row is split between two blocks and a block can
  // be somewhat larger than kBlockBytes. Reader::next depends on this.
  if (open_.size() >= kBlockBytes) seal();
}

void StoredRows::seal() {
  if (open_.empty()) return;
  Block block;
  // The size before compression is kept because the reader needs it to make room and to check the
  // result.
  block.size = open_.size();
  // n first holds the room available and, after compression, the bytes used. It is 0 when the size
  // is too large for the encoder, and the block is then stored raw.
  size_t n = BrotliEncoderMaxCompressedSize(open_.size());
  block.bytes.resize(n);
  // The fastest setting: the rows are compressed while a listing waits.
  if (n && BrotliEncoderCompress(1, 18, BROTLI_MODE_GENERIC, open_.size(), reinterpret_cast<const uint8_t*>(open_.data()),
                                 &n, reinterpret_cast<uint8_t*>(block.bytes.data())) &&
      n < open_.size()) {
    block.bytes.resize(n);
    block.bytes.shrink_to_fit();
  } else {
    // Used when compression fails or saves nothing; the flag tells the reader to copy rather than
    // decompress.
    block.bytes = open_;
    block.raw = true;
  }
  blocks_.push_back(std::move(block));
  open_.clear();
}

// Call once after the last keep(). It seals the rest and gives back spare capacity, which matters
// for rows held a long time.
void StoredRows::finish() {
  seal();
  open_.shrink_to_fit();
  blocks_.shrink_to_fit();
}

size_t StoredRows::bytes() const {
  // Counts allocated capacity rather than used size, since that is what the rows cost in memory.
  // Column names are left out.
  size_t n = open_.capacity();
  for (const auto& b : blocks_) n += b.bytes.capacity();
  return n;
}

std::optional<StoredRows::Row> StoredRows::Reader::next() {
  // Loads the next block once the current one is used up: sealed blocks in order, then any rows
  // still open, then nothing.
  while (at_ >= data_.size()) {
    if (block_ < rows_.blocks_.size()) {
      const Block& b = rows_.blocks_[block_++];
      if (b.raw) {
        data_ = b.bytes;
      } else {
        data_.resize(b.size);
        size_t n = b.size;
        if (BrotliDecoderDecompress(b.bytes.size(), reinterpret_cast<const uint8_t*>(b.bytes.data()), &n,
                                    reinterpret_cast<uint8_t*>(data_.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
            n != b.size)
          return std::nullopt;  // cannot happen with what seal() wrote
      }
    } else if (block_ == rows_.blocks_.size() && !rows_.open_.empty()) {
      // Moves the counter past the block count, so the open rows are handed out once and the
      // following call ends.
      ++block_;
      data_ = rows_.open_;  // rows kept after the last seal (finish() not called)
    } else {
      return std::nullopt;
    }
    at_ = 0;
  }
  Row row(rows_.names_, data_, at_);
  // Moves past the row: one look at its last column.
  const int columns = static_cast<int>(rows_.names_.size());
  if (columns == 0) {
    at_ = data_.size();
    return row;
  }
  // A row stores no length of its own, so its end is found from the last column. In the 17-byte
  // row above, find(2) gives the NULL code with value offset 17, and the next row starts there.
  auto [type, value] = row.find(columns - 1);
  size_t end = value;
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) end += 8;
  else if (type == SQLITE_TEXT || type == SQLITE_BLOB) end += 4 + got<uint32_t>(data_, value);
  at_ = end;
  // SIZE_MAX marks the remembered position as unset, because finding the last column has moved it
  // to the row's end.
  row.at_ = SIZE_MAX;  // the caller reads from the first column
  row.at_col_ = 0;
  return row;
}

// Returns a column's type code and the offset of its value. The position is remembered, so reading
// columns from left to right walks the row once, while going back restarts at the row's start.
// `col` must be below the column count, as the walk has no bound of its own.
std::pair<int, size_t> StoredRows::Row::find(int col) const {
  const std::string& d = data_;
  if (at_ == SIZE_MAX || col < at_col_) {
    at_ = start_;
    at_col_ = 0;
  }
  while (at_col_ < col) {
    const int type = static_cast<unsigned char>(d[at_]);
    size_t next = at_ + 1;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) next += 8;
    else if (type == SQLITE_TEXT || type == SQLITE_BLOB) next += 4 + got<uint32_t>(d, next);
    at_ = next;
    ++at_col_;
  }
  return {static_cast<unsigned char>(d[at_]), at_ + 1};
}

// The 8 bytes are taken as they are, so the column must already be known to be an integer;
// ColumnReaders checks that before calling.
int64_t StoredRows::Row::integer_value(int col) const { return got<int64_t>(data_, find(col).second); }

double StoredRows::Row::number_value(int col) const { return got<double>(data_, find(col).second); }

std::string_view StoredRows::Row::text_value(int col) const {
  const size_t at = find(col).second;
  // Skips the 4-byte length to reach the text. The view points into the row's block and is not a
  // copy.
  return std::string_view(data_.data() + at + 4, got<uint32_t>(data_, at));
}

std::string_view StoredRows::Row::column_name(int col) const {
  const size_t i = static_cast<size_t>(col);
  return i < names_.size() ? std::string_view(names_[i]) : std::string_view();
}

// --- ColumnReaders -----------------------------------------------------------
//
// Defined here, beside the rows they read, and made for the two kinds of row
// only: the readers and what they call stay together in this file.

template <class Row>
std::string ColumnReaders<Row>::type_error(int col) const {
  // A text in column 1 named n reads "Invalid column type Text at index: 1, name: n".
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(row().column_type(col)), col,
                     row().column_name(col));
}

template <class Row>
bool ColumnReaders<Row>::is_null(int col) const {
  return row().column_type(col) == SQLITE_NULL;
}

template <class Row>
Result<int64_t> ColumnReaders<Row>::integer(int col) const {
  // Strict on purpose of type: a stored 3.0 is a real and is refused here, while number() accepts
  // both kinds.
  if (row().column_type(col) != SQLITE_INTEGER) return fail(type_error(col));
  return row().integer_value(col);
}

template <class Row>
Result<double> ColumnReaders<Row>::number(int col) const {
  const int type = row().column_type(col);
  // SQLite may hold a whole number as an integer where a real is wanted, so a stored 3 is read as
  // 3.0.
  if (type == SQLITE_INTEGER) return static_cast<double>(row().integer_value(col));
  if (type == SQLITE_FLOAT) return row().number_value(col);
  return fail(type_error(col));
}

template <class Row>
Result<std::string> ColumnReaders<Row>::text(int col) const {
  if (row().column_type(col) != SQLITE_TEXT) return fail(type_error(col));
  return std::string(row().text_value(col));
}

template <class Row>
Result<std::optional<int64_t>> ColumnReaders<Row>::opt_integer(int col) const {
  // NULL is a success with no value. A value of the wrong type still fails, so callers can tell an
  // absent value from a bad one; the other optional readers do the same.
  if (is_null(col)) return std::optional<int64_t>{};
  auto v = integer(col);
  if (!v) return fail(v.error());
  return std::optional<int64_t>(*v);
}

template <class Row>
Result<std::optional<double>> ColumnReaders<Row>::opt_number(int col) const {
  if (is_null(col)) return std::optional<double>{};
  auto v = number(col);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

template <class Row>
Result<std::optional<std::string>> ColumnReaders<Row>::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  auto v = text(col);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

// The templates' bodies are visible only here, so other code links against these two instances. A
// further kind of row needs its own line.
template class ColumnReaders<Statement>;
template class ColumnReaders<StoredRows::Row>;

// Builds numbered parameters for an IN list: n = 3 and first = 2 give "?2, ?3, ?4", and n = 0
// gives an empty text.
std::string sql_placeholders(size_t n, int first) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += fmt::format("?{}", first + static_cast<int>(i));
  }
  return out;
}

// --- Transaction -----------------------------------------------------------

Result<Transaction> Transaction::begin(const Db& db) {
  // Deferred takes no lock until the first statement that needs one, so a later write can still
  // fail as busy.
  if (auto r = db.exec("BEGIN DEFERRED"); !r) return fail(r.error());
  return Transaction(db.handle());
}

Result<Transaction> Transaction::begin_immediate(const Db& db) {
  // Takes the write lock at once, so a busy library shows here, before any work is done, rather
  // than halfway through.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
  return Transaction(db.handle());
}

Transaction::~Transaction() {
  // Leaving scope without a successful commit undoes the changes, early returns included. The
  // result is ignored because a destructor has no way to report it.
  if (handle_) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  // A second commit after a successful one does nothing and succeeds.
  if (!handle_) return {};
  if (int rc = sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    std::string text = text_of(handle_, rc);
    return fail(text);  // the destructor rolls back
  }
  // Cleared only on success, which is what stops the destructor from rolling back.
  handle_ = nullptr;
  return {};
}

// --- opening -----------------------------------------------------------------

std::filesystem::path library_db_path() { return places::resolve_work_dir() / "orvy.db"; }

// Turns off SQLite's count of memory in use. It has to be called before the first connection is
// opened.
void configure_database_library() {
  // SQLITE_MISUSE once the library has started: then it stays as it is.
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

namespace {

// SQLite opens a database and its companions with a plain open(), which waits
// forever on a FIFO and reads a device without end: each must be a regular
// file or absent. Links are followed, as SQLite follows them.
bool regular_or_absent(const std::string& path) {
  struct stat st;
  // Only "does not exist" counts as absent. Another failure, such as a folder that may not be
  // searched, is treated as irregular.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

// The first of the database's files that is there as anything but a
// regular file; nothing when each is a regular file or absent.
std::optional<std::filesystem::path> irregular_file(const std::filesystem::path& path) {
  const std::string p = path.string();
  // The database itself, then its write-ahead log, shared memory and rollback journal, each named
  // by adding to the full name, as in "orvy.db-wal".
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (!regular_or_absent(p + suffix)) return std::filesystem::path(p + suffix);
  return std::nullopt;
}

}  // namespace

namespace {

// True when the file's layout reads and has no table; a layout that cannot
// be read is not judged here.
bool holds_no_tables(const Db& db) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && !*row;
}

}  // namespace

LibraryOpen open_library_db() { return open_library_db_at(library_db_path()); }

LibraryOpen open_library_db_at(const std::filesystem::path& path) {
  struct stat st;
  // Checked first so that a missing file reads as no library rather than as a failure to open.
  if (::stat(path.c_str(), &st) != 0) return LibraryOpen::no_database();
  if (auto odd = irregular_file(path)) return LibraryOpen::failed(not_a_regular_file_sentence(odd->filename().string()));
  // Never SQLITE_OPEN_CREATE: a library that vanished since the look above must
  // not come back as an empty file.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, kFlags, nullptr);
  if (rc != SQLITE_OK) {
    // The cause is read before closing. SQLite usually hands back a handle even when opening
    // fails, and it must still be closed.
    std::string cause = text_of(handle, rc);
    if (handle) sqlite3_close_v2(handle);
    return LibraryOpen::failed(fmt::format("cannot open {}: {}", path.string(), cause));
  }
  // From here the Db owns the handle, so each return below closes it or passes it on.
  Db db(handle);
  // Extended codes tell kinds of one error apart, which text_of uses to choose its sentence.
  if (sqlite3_extended_result_codes(handle, 1) != SQLITE_OK || sqlite3_busy_timeout(handle, kBusyTimeoutMs) != SQLITE_OK)
    return LibraryOpen::failed(fmt::format("cannot open {}: {}", path.string(), db.error_text()));
  // A file without a single table (an empty one, left by a first run stopped
  // while the worker made it) holds nothing yet: it reads as no library
  // until the worker builds it, never as a missing table.
  if (holds_no_tables(db)) return LibraryOpen::no_database();
  return LibraryOpen::connected(std::move(db));
}

// Gives nothing for whatever reason it cannot open, without a message. An absent file passes the
// first check and then fails to open, as read-only mode creates none.
std::optional<Db> open_read_only_db(const std::filesystem::path& path, int busy_timeout_ms) {
  if (irregular_file(path)) return std::nullopt;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(handle);
    return std::nullopt;
  }
  sqlite3_busy_timeout(handle, busy_timeout_ms);
  return Db(handle);
}

Result<Db> open_memory_db() {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Takes ownership before the code is checked, so a failed open is closed as well; the error text
  // is made while the handle is still open.
  Db db(handle);
  if (rc != SQLITE_OK) return fail(text_of(handle, rc));
  return db;
}

// --- probes ----------------------------------------------------------------

Result<void> read_layout(const Db& db) {
  // Opening a database does not yet read its contents. This query makes SQLite read the layout, so
  // a damaged file or one that is no database fails here.
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master");
  if (!stmt) return fail(stmt.error());
  if (auto row = stmt->step(); !row) return fail(row.error());
  return {};
}

bool table_exists(const Db& db, std::string_view table) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  // A failure at any step reads as false, so callers treat a table that cannot be checked as
  // missing. Views do not count, and the name is compared exactly.
  if (!stmt || !stmt->bind(1, table)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto count = stmt->integer(0);
  return count && *count == 1;
}

// Both columns must be there; a file with only one of them is handled as the older layout.
bool has_cut_edit_columns(const Db& db) {
  return db.prepares("SELECT user_added FROM segments LIMIT 0") &&
         db.prepares("SELECT cut_signature FROM runs LIMIT 0");
}

bool stills_have_user_added(const Db& db) { return db.prepares("SELECT user_added FROM stills LIMIT 0"); }

bool has_user_window_columns(const Db& db) {
  return db.prepares("SELECT user_start_ms, user_end_ms FROM segments LIMIT 0");
}

// --- fragments ---------------------------------------------------------------

std::string_view kept_segment_rule(bool cut_edit_layout) {
  // A NULL user_kept means no decision, and the segment stays. With auto_selected 0 and user_added
  // 1 it is kept while user_kept is NULL or 1 and dropped when it is 0.
  return cut_edit_layout ? "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)"
                         : "auto_selected = 1";
}

// Each bound takes the first value that is set: the user's, then the cut's, then the segment's
// own. With user_start_ms NULL, cut_start_ms 1200 and start_ms 1000 the start is 1200. Start and
// end are chosen separately.
SegmentWindow segment_window(bool user_window_layout) {
  if (user_window_layout)
    return {"COALESCE(user_start_ms, cut_start_ms, start_ms)", "COALESCE(user_end_ms, cut_end_ms, end_ms)"};
  return {"COALESCE(cut_start_ms, start_ms)", "COALESCE(cut_end_ms, end_ms)"};
}

std::string_view still_written_rule(bool cut_edit_layout) {
  return cut_edit_layout ? "(chosen = 1 OR user_added = 1) AND output_path IS NOT NULL"
                         : "chosen = 1 AND output_path IS NOT NULL";
}

// Hides runs up to the number stored for their video. With {"aa":5}, runs 1 to 5 of aa are left
// out and run 6 stays; a video not listed is compared with 0. The query must bind :forgotten to a
// JSON object, and `alias` must name a table with id and file_hash.
std::string forgotten_filter(std::string_view alias) {
  return fmt::format(
      "{0}.id > COALESCE((SELECT f.value FROM json_each(:forgotten) f WHERE f.key = {0}.file_hash), 0)", alias);
}

CutForms choose_cut_forms(const Db& db) {
  CutForms forms;
  // Segments, runs and stills must all have the newer columns before any newer form is used, so
  // the fragments agree with each other.
  forms.cut_edit = has_cut_edit_columns(db) && stills_have_user_added(db);
  // The user's window is used only along with the cut edits, even when its columns are there.
  forms.user_window = forms.cut_edit && has_user_window_columns(db);
  forms.kept = kept_segment_rule(forms.cut_edit);
  forms.window = segment_window(forms.user_window);
  forms.written = still_written_rule(forms.cut_edit);
  return forms;
}

std::string forgotten_filter_json(const std::map<std::string, int64_t>& runs_through) {
  nlohmann::json object = nlohmann::json::object();  // std::map: keys in byte order
  for (const auto& [hash, through] : runs_through) object[hash] = through;
  // Invalid UTF-8 in a hash is replaced; the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Loads the settings on each call, so the text reflects what has been forgotten up to now.
std::string forgotten_filter_json() {
  std::map<std::string, int64_t> runs_through;
  for (const auto& [hash, forgotten] : settings::load_settings().forgotten) runs_through[hash] = forgotten.runs_through;
  return forgotten_filter_json(runs_through);
}

}  // namespace orvy::library
