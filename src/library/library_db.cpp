#include "library/library_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/failure_text.h"
#include "places/work_dir.h"
#include "settings/settings.h"

namespace orvy::library {

namespace {
constexpr int kBusyTimeoutMs = 5000;

// The connection's last error: its sentence when the user can act on it (a
// full disk, a disk error, a busy, read-only or damaged file), else the
// database library's text.
std::string text_of(sqlite3* handle, int code) {
  const int last = handle ? sqlite3_extended_errcode(handle) : code;
  const char* file = handle ? sqlite3_db_filename(handle, "main") : nullptr;
  if (auto sentence = database_failure_sentence(last, file && *file ? std::filesystem::path(file).filename().string()
                                                                     : std::string("orvy.db")))
    return *sentence;
  if (handle) return sqlite3_errmsg(handle);
  return sqlite3_errstr(code);
}
}  // namespace

// --- Db ------------------------------------------------------------------

Db::~Db() {
  if (handle_) sqlite3_close_v2(handle_);
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

std::string Db::error_text() const { return text_of(handle_, SQLITE_MISUSE); }

int64_t Db::changes() const { return sqlite3_changes64(handle_); }

int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(handle_); }

Result<Statement> Db::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(error_text());
  }
  return Statement(stmt);
}

Result<void> Db::exec(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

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
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail(error_text());
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return fail(error_text());
  return {};
}

Result<void> Statement::bind(std::string_view name, std::string_view text) {
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0) return fail(fmt::format("Invalid parameter name: {}", name));
  return bind(index, text);
}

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

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::optional<std::string> Statement::blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::nullopt;
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return std::string();
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

std::string Statement::type_error(int col) const {
  const char* type = "Null";
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: type = "Integer"; break;
    case SQLITE_FLOAT: type = "Real"; break;
    case SQLITE_TEXT: type = "Text"; break;
    case SQLITE_BLOB: type = "Blob"; break;
    default: break;
  }
  const char* name = sqlite3_column_name(stmt_, col);
  return fmt::format("Invalid column type {} at index: {}, name: {}", type, col, name ? name : "");
}

Result<int64_t> Statement::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return fail(type_error(col));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<double> Statement::number(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  return fail(type_error(col));
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return fail(type_error(col));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::optional<int64_t>> Statement::opt_integer(int col) const {
  if (is_null(col)) return std::optional<int64_t>{};
  auto v = integer(col);
  if (!v) return fail(v.error());
  return std::optional<int64_t>(*v);
}

Result<std::optional<double>> Statement::opt_number(int col) const {
  if (is_null(col)) return std::optional<double>{};
  auto v = number(col);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  auto v = text(col);
  if (!v) return fail(v.error());
  return std::optional<std::string>(std::move(*v));
}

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
  if (auto r = db.exec("BEGIN DEFERRED"); !r) return fail(r.error());
  return Transaction(db.handle());
}

Result<Transaction> Transaction::begin_immediate(const Db& db) {
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return fail(r.error());
  return Transaction(db.handle());
}

Transaction::~Transaction() {
  if (handle_) sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  if (!handle_) return {};
  if (int rc = sqlite3_exec(handle_, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    std::string text = text_of(handle_, rc);
    return fail(text);  // the destructor rolls back
  }
  handle_ = nullptr;
  return {};
}

// --- opening -----------------------------------------------------------------

std::filesystem::path library_db_path() { return places::resolve_work_dir() / "orvy.db"; }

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
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

bool only_regular_files(const std::filesystem::path& path) {
  const std::string p = path.string();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (!regular_or_absent(p + suffix)) return false;
  return true;
}

}  // namespace

LibraryOpen open_library_db() { return open_library_db_at(library_db_path()); }

LibraryOpen open_library_db_at(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LibraryOpen::no_database();
  if (!only_regular_files(path))
    return LibraryOpen::failed(fmt::format("cannot open {}: not a regular file", path.string()));
  // Never SQLITE_OPEN_CREATE: a library that vanished since the look above must
  // not come back as an empty file.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, kFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string cause = text_of(handle, rc);
    if (handle) sqlite3_close_v2(handle);
    return LibraryOpen::failed(fmt::format("cannot open {}: {}", path.string(), cause));
  }
  Db db(handle);
  if (sqlite3_extended_result_codes(handle, 1) != SQLITE_OK || sqlite3_busy_timeout(handle, kBusyTimeoutMs) != SQLITE_OK)
    return LibraryOpen::failed(fmt::format("cannot open {}: {}", path.string(), db.error_text()));
  return LibraryOpen::connected(std::move(db));
}

std::optional<Db> open_read_only_db(const std::filesystem::path& path, int busy_timeout_ms) {
  if (!only_regular_files(path)) return std::nullopt;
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
  Db db(handle);
  if (rc != SQLITE_OK) return fail(text_of(handle, rc));
  return db;
}

// --- probes ----------------------------------------------------------------

Result<void> read_layout(const Db& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master");
  if (!stmt) return fail(stmt.error());
  if (auto row = stmt->step(); !row) return fail(row.error());
  return {};
}

bool table_exists(const Db& db, std::string_view table) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind(1, table)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto count = stmt->integer(0);
  return count && *count == 1;
}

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
  return cut_edit_layout ? "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)"
                         : "auto_selected = 1";
}

SegmentWindow segment_window(bool user_window_layout) {
  if (user_window_layout)
    return {"COALESCE(user_start_ms, cut_start_ms, start_ms)", "COALESCE(user_end_ms, cut_end_ms, end_ms)"};
  return {"COALESCE(cut_start_ms, start_ms)", "COALESCE(cut_end_ms, end_ms)"};
}

std::string_view still_written_rule(bool cut_edit_layout) {
  return cut_edit_layout ? "(chosen = 1 OR user_added = 1) AND output_path IS NOT NULL"
                         : "chosen = 1 AND output_path IS NOT NULL";
}

std::string forgotten_filter(std::string_view alias) {
  return fmt::format(
      "{0}.id > COALESCE((SELECT f.value FROM json_each(:forgotten) f WHERE f.key = {0}.file_hash), 0)", alias);
}

CutForms choose_cut_forms(const Db& db) {
  CutForms forms;
  forms.cut_edit = has_cut_edit_columns(db) && stills_have_user_added(db);
  forms.user_window = forms.cut_edit && has_user_window_columns(db);
  forms.kept = kept_segment_rule(forms.cut_edit);
  forms.window = segment_window(forms.user_window);
  forms.written = still_written_rule(forms.cut_edit);
  return forms;
}

std::string forgotten_filter_json(const std::map<std::string, int64_t>& runs_through) {
  nlohmann::json object = nlohmann::json::object();  // std::map: keys in byte order
  for (const auto& [hash, through] : runs_through) object[hash] = through;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string forgotten_filter_json() {
  std::map<std::string, int64_t> runs_through;
  for (const auto& [hash, forgotten] : settings::load_settings().forgotten) runs_through[hash] = forgotten.runs_through;
  return forgotten_filter_json(runs_through);
}

}  // namespace orvy::library
