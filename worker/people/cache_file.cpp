#include "people/cache_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

namespace orvy::worker {

namespace {

constexpr const char* kLayout =
    "PRAGMA journal_mode = WAL;"
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE frames (t_ms INTEGER PRIMARY KEY);"
    "CREATE TABLE boxes (id INTEGER PRIMARY KEY, t_ms INTEGER NOT NULL, x0 REAL NOT NULL, y0 REAL NOT NULL,"
    " x1 REAL NOT NULL, y1 REAL NOT NULL, class TEXT NOT NULL, score REAL NOT NULL, self INTEGER NOT NULL DEFAULT 0,"
    " facing INTEGER NOT NULL DEFAULT 0, tracklet INTEGER);"
    "CREATE INDEX boxes_by_frame ON boxes (t_ms);"
    "CREATE INDEX boxes_by_tracklet ON boxes (tracklet, t_ms);"
    "CREATE TABLE tracklets (id INTEGER PRIMARY KEY, class TEXT NOT NULL, start_ms INTEGER NOT NULL,"
    " end_ms INTEGER NOT NULL, thumb BLOB, look BLOB);"
    "CREATE TABLE gallery (tracklet INTEGER PRIMARY KEY, class TEXT NOT NULL, box_id INTEGER NOT NULL,"
    " t_ms INTEGER NOT NULL, seconds REAL NOT NULL, height REAL NOT NULL, key REAL NOT NULL, rank INTEGER NOT NULL,"
    " thumb BLOB);";

struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt& i(int k, int64_t v) {
    sqlite3_bind_int64(st, k, v);
    return *this;
  }
  Stmt& d(int k, double v) {
    sqlite3_bind_double(st, k, v);
    return *this;
  }
  Stmt& t(int k, std::string_view v) {
    sqlite3_bind_text(st, k, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& b(int k, const void* p, size_t n) {
    if (n == 0) sqlite3_bind_null(st, k);
    else sqlite3_bind_blob(st, k, p, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  bool run() { return st && sqlite3_step(st) == SQLITE_DONE; }
  bool row() { return st && sqlite3_step(st) == SQLITE_ROW; }
  int64_t col_i(int c) const { return sqlite3_column_int64(st, c); }
  double col_d(int c) const { return sqlite3_column_double(st, c); }
  std::string col_t(int c) const {
    const auto* p = sqlite3_column_text(st, c);
    return p ? reinterpret_cast<const char*>(p) : "";
  }
  Appearance col_look(int c) const {
    const void* p = sqlite3_column_blob(st, c);
    const int n = sqlite3_column_bytes(st, c);
    Appearance out(static_cast<size_t>(n) / sizeof(float));
    if (p && !out.empty()) std::memcpy(out.data(), p, out.size() * sizeof(float));
    return out;
  }
};

bool is_lower_hex32(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

CachedBox read_box_row(const Stmt& q) {
  CachedBox b;
  b.id = q.col_i(0);
  b.t_ms = q.col_i(1);
  b.box = {q.col_d(2), q.col_d(3), q.col_d(4), q.col_d(5)};
  b.score = q.col_d(6);
  b.facing = q.col_i(7) != 0;
  b.tracklet = q.col_i(8);
  b.cls = q.col_t(9);
  return b;
}

}  // namespace

std::optional<fs::path> people_cache_path(const fs::path& work, std::string_view file_hash) {
  if (!is_lower_hex32(file_hash)) return std::nullopt;
  return work / "cache" / "people" / (std::string(file_hash) + ".sqlite");
}

PeopleCache::PeopleCache(PeopleCache&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
PeopleCache& PeopleCache::operator=(PeopleCache&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}
PeopleCache::~PeopleCache() { sqlite3_close_v2(db_); }

Result<void> PeopleCache::exec(const char* sql) const {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string text = err ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return fail(text);
}

Result<PeopleCache> PeopleCache::create(const fs::path& path, int64_t duration_ms, int width, int height,
                                        int64_t expected_frames) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(path.string() + tail, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return fail(fmt::format("Orvy could not write its list of people at {}. ({})", path.string(), why));
  }
  PeopleCache cache(db);
  sqlite3_busy_timeout(db, 5000);
  if (auto r = cache.exec(kLayout); !r)
    return fail(fmt::format("Orvy could not write its list of people at {}. ({})", path.string(), r.error()));
  (void)cache.exec("PRAGMA synchronous = NORMAL");
  Stmt put(db, "INSERT INTO meta (key, value) VALUES (?1, ?2)");
  for (auto [key, value] : {std::pair<const char*, std::string>{"version", "2"},
                            {"state", "detecting"},
                            {"frames", std::to_string(expected_frames)},
                            {"duration_ms", std::to_string(duration_ms)},
                            {"width", std::to_string(width)},
                            {"height", std::to_string(height)}}) {
    sqlite3_reset(put.st);
    if (!put.t(1, key).t(2, value).run()) return fail(sqlite3_errmsg(db));
  }
  return cache;
}

Result<PeopleCache> PeopleCache::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("no people cache");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return fail("the people cache cannot be opened");
  }
  PeopleCache cache(db);
  sqlite3_busy_timeout(db, 5000);
  Stmt v(db, "SELECT value FROM meta WHERE key = 'version'");
  if (!v.row() || sqlite3_column_type(v.st, 0) != SQLITE_TEXT || v.col_t(0) != "2")
    return fail("the people cache is of another kind");
  for (const char* probe : {"SELECT t_ms FROM frames LIMIT 0",
                            "SELECT id, t_ms, x0, y0, x1, y1, class, score, self, facing, tracklet FROM boxes LIMIT 0",
                            "SELECT id, class, start_ms, end_ms, thumb, look FROM tracklets LIMIT 0",
                            "SELECT tracklet, class, box_id, t_ms, seconds, height, key, rank, thumb FROM gallery LIMIT 0"}) {
    Stmt p(db, probe);
    if (!p.st) return fail("the people cache is of another kind");
  }
  return cache;
}

std::optional<std::string> PeopleCache::meta(std::string_view key) const {
  Stmt q(db_, "SELECT value FROM meta WHERE key = ?1");
  q.t(1, key);
  if (!q.row() || sqlite3_column_type(q.st, 0) != SQLITE_TEXT) return std::nullopt;
  return q.col_t(0);
}

Result<void> PeopleCache::set_state(std::string_view state) {
  Stmt q(db_, "INSERT INTO meta (key, value) VALUES ('state', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!q.t(1, state).run()) return fail(sqlite3_errmsg(db_));
  return {};
}

void PeopleCache::leave_wal() {
  sqlite3_busy_timeout(db_, 0);
  (void)exec("PRAGMA journal_mode = DELETE");
  sqlite3_busy_timeout(db_, 5000);
}

Result<void> PeopleCache::add_frame(int64_t t_ms, const std::vector<CachedBox>& boxes,
                                    const std::vector<CachedTracklet>& touched) {
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  auto rollback = [&]() -> Result<void> {
    std::string why = sqlite3_errmsg(db_);
    (void)exec("ROLLBACK");
    return fail(why);
  };
  {
    Stmt f(db_, "INSERT OR IGNORE INTO frames (t_ms) VALUES (?1)");
    if (!f.i(1, t_ms).run()) return rollback();
    Stmt b(db_,
           "INSERT INTO boxes (id, t_ms, x0, y0, x1, y1, class, score, self, facing, tracklet) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?10, ?7, 0, ?8, ?9)");
    for (const auto& box : boxes) {
      sqlite3_reset(b.st);
      b.i(1, box.id).i(2, box.t_ms).d(3, box.box[0]).d(4, box.box[1]).d(5, box.box[2]).d(6, box.box[3]).t(10, box.cls);
      if (!b.d(7, box.score).i(8, box.facing ? 1 : 0).i(9, box.tracklet).run()) return rollback();
    }
    Stmt t(db_,
           "INSERT INTO tracklets (id, class, start_ms, end_ms) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT(id) DO UPDATE SET start_ms = MIN(start_ms, excluded.start_ms), end_ms = MAX(end_ms, excluded.end_ms)");
    for (const auto& tr : touched) {
      sqlite3_reset(t.st);
      if (!t.i(1, tr.id).t(2, tr.cls).i(3, tr.start_ms).i(4, tr.end_ms).run()) return rollback();
    }
  }
  if (auto r = exec("COMMIT"); !r) return rollback();
  return {};
}

Result<void> PeopleCache::write_gallery(const std::vector<CachedTracklet>& tracklets,
                                        const std::vector<GalleryRow>& gallery) {
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  auto rollback = [&]() -> Result<void> {
    std::string why = sqlite3_errmsg(db_);
    (void)exec("ROLLBACK");
    return fail(why);
  };
  {
    std::map<int64_t, const GalleryRow*> by_tracklet;
    for (const auto& g : gallery) by_tracklet[g.tracklet] = &g;
    Stmt t(db_, "UPDATE tracklets SET look = ?1, thumb = ?2 WHERE id = ?3");
    for (const auto& tr : tracklets) {
      sqlite3_reset(t.st);
      auto g = by_tracklet.find(tr.id);
      const std::string* thumb = g == by_tracklet.end() ? nullptr : &g->second->thumb;
      t.b(1, tr.look.data(), tr.look.size() * sizeof(float));
      t.b(2, thumb ? thumb->data() : nullptr, thumb ? thumb->size() : 0);
      if (!t.i(3, tr.id).run()) return rollback();
    }
    if (!exec("DELETE FROM gallery")) return rollback();
    Stmt g(db_,
           "INSERT INTO gallery (tracklet, class, box_id, t_ms, seconds, height, key, rank, thumb) "
           "VALUES (?1, ?9, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& row : gallery) {
      sqlite3_reset(g.st);
      g.t(9, row.cls).i(1, row.tracklet).i(2, row.box_id).i(3, row.t_ms).d(4, row.seconds).d(5, row.height_px).d(6, row.key);
      if (!g.i(7, row.rank).b(8, row.thumb.data(), row.thumb.size()).run()) return rollback();
    }
  }
  if (auto r = exec("COMMIT"); !r) return rollback();
  return {};
}

Result<void> PeopleCache::drop_tracklets(const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  for (const char* sql : {"DELETE FROM boxes WHERE tracklet = ?1", "DELETE FROM gallery WHERE tracklet = ?1",
                          "DELETE FROM tracklets WHERE id = ?1"}) {
    Stmt q(db_, sql);
    for (int64_t id : ids) {
      sqlite3_reset(q.st);
      if (!q.i(1, id).run()) {
        std::string why = sqlite3_errmsg(db_);
        (void)exec("ROLLBACK");
        return fail(why);
      }
    }
  }
  return exec("COMMIT");
}

Result<std::vector<CachedTracklet>> PeopleCache::tracklets() const {
  Stmt q(db_,
         "SELECT t.id, t.class, t.start_ms, t.end_ms, t.look, "
         "COALESCE(g.box_id, (SELECT id FROM boxes b WHERE b.tracklet = t.id ORDER BY t_ms LIMIT 1)) AS box "
         "FROM tracklets t LEFT JOIN gallery g ON g.tracklet = t.id "
         "WHERE t.class IN ('person', 'dog') ORDER BY t.id");
  if (!q.st) return fail(sqlite3_errmsg(db_));
  std::vector<CachedTracklet> out;
  while (q.row()) {
    CachedTracklet t;
    t.id = q.col_i(0);
    t.cls = q.col_t(1);
    t.start_ms = q.col_i(2);
    t.end_ms = q.col_i(3);
    t.look = q.col_look(4);
    t.box_id = q.col_i(5);
    out.push_back(std::move(t));
  }
  Stmt b(db_, "SELECT t_ms, x0, y0, x1, y1 FROM boxes WHERE id = ?1");
  for (auto& t : out) {
    sqlite3_reset(b.st);
    b.i(1, t.box_id);
    if (b.row()) {
      t.t_ms = b.col_i(0);
      t.box = {b.col_d(1), b.col_d(2), b.col_d(3), b.col_d(4)};
    }
  }
  return out;
}

Result<std::vector<CachedBox>> PeopleCache::tracklet_boxes(int64_t tracklet) const {
  Stmt q(db_, "SELECT id, t_ms, x0, y0, x1, y1, score, facing, tracklet, class FROM boxes WHERE tracklet = ?1 ORDER BY t_ms");
  if (!q.st) return fail(sqlite3_errmsg(db_));
  q.i(1, tracklet);
  std::vector<CachedBox> out;
  while (q.row()) out.push_back(read_box_row(q));
  return out;
}

Result<std::vector<CachedBox>> PeopleCache::boxes_between(int64_t from_ms, int64_t to_ms) const {
  Stmt q(db_,
         "SELECT id, t_ms, x0, y0, x1, y1, score, facing, COALESCE(tracklet, 0), class FROM boxes "
         "WHERE t_ms BETWEEN ?1 AND ?2 AND self = 0 AND class IN ('person', 'dog') ORDER BY t_ms, id");
  if (!q.st) return fail(sqlite3_errmsg(db_));
  q.i(1, from_ms).i(2, to_ms);
  std::vector<CachedBox> out;
  while (q.row()) out.push_back(read_box_row(q));
  return out;
}

Result<int64_t> PeopleCache::frames_between(int64_t from_ms, int64_t to_ms) const {
  Stmt q(db_, "SELECT COUNT(*) FROM frames WHERE t_ms BETWEEN ?1 AND ?2");
  if (!q.st) return fail(sqlite3_errmsg(db_));
  q.i(1, from_ms).i(2, to_ms);
  return q.row() ? q.col_i(0) : 0;
}

Result<std::vector<int64_t>> PeopleCache::frame_times(int64_t from_ms, int64_t to_ms) const {
  Stmt q(db_, "SELECT t_ms FROM frames WHERE t_ms BETWEEN ?1 AND ?2 ORDER BY t_ms");
  if (!q.st) return fail(sqlite3_errmsg(db_));
  q.i(1, from_ms).i(2, to_ms);
  std::vector<int64_t> out;
  while (q.row()) out.push_back(q.col_i(0));
  return out;
}

std::optional<int64_t> PeopleCache::tracklet_of_box(int64_t box_id) const {
  Stmt q(db_, "SELECT tracklet FROM boxes WHERE id = ?1 AND tracklet IS NOT NULL");
  q.i(1, box_id);
  if (!q.row()) return std::nullopt;
  return q.col_i(0);
}

}  // namespace orvy::worker
