/*
 * Keeps what a scan saw in one video in an SQLite file: the times looked at, the boxes found, the
 * tracklets that join boxes over time, and a gallery of chosen ones. A scan starts with `create`,
 * which wipes any earlier file, then commits through `add_frame` one picture at a time;
 * `write_gallery` afterwards adds looks and thumbnails to tracklets that are already stored.
 * Readers come in through `open`, which turns down a file of another layout before any query
 * relies on it. Writes that touch several tables run in one transaction, so another connection
 * sees a whole picture or none of it.
 */
#include "people/cache_file.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/file_hash_text.h"

namespace orvy::worker {

namespace {

// Pictures have their own table because one with nothing in it leaves no row in `boxes`, yet still
// counts as looked at. No foreign keys tie the tables together, so the methods below keep them in
// step. A change here also has to reach the version text in `create` and `open`, and the probes in
// `open`.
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

// Looks are stored as raw floats, so the length comes from the byte count: 512 bytes give 128
// floats, and a stray tail shorter than one float is dropped. An empty blob gives an empty look.
Appearance column_look(const Statement& q, int c) {
  const std::string bytes = q.column_blob(c);
  Appearance out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Reads columns by position, so every SELECT handed to it must list id, t_ms, the four sides,
// score, facing, tracklet and class in just that order.
CachedBox read_box_row(const Statement& q) {
  CachedBox b;
  b.id = q.column_integer(0);
  b.t_ms = q.column_integer(1);
  b.box = {q.column_real(2), q.column_real(3), q.column_real(4), q.column_real(5)};
  b.score = q.column_real(6);
  b.facing = q.column_integer(7) != 0;
  b.tracklet = q.column_integer(8);
  b.cls = q.column_text(9);
  return b;
}

}  // namespace

// The hash becomes a file name under `work`, so text that `is_file_hash` turns down gives no path
// at all.
std::optional<fs::path> people_cache_path(const fs::path& work, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return std::nullopt;
  return work / "cache" / "people" / (std::string(file_hash) + ".sqlite");
}

PeopleCache::PeopleCache(PeopleCache&& o) noexcept = default;
PeopleCache& PeopleCache::operator=(PeopleCache&& o) noexcept = default;
PeopleCache::~PeopleCache() = default;

Result<void> PeopleCache::exec(const char* sql) const { return db_.exec(sql); }

Result<PeopleCache> PeopleCache::create(const fs::path& path, int64_t duration_ms, int width, int height,
                                        int64_t expected_frames) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The -wal and -shm files belong to the old database and have to go with it. Errors are ignored
  // because the files are usually absent; an old cache that stayed would make the plain CREATE
  // TABLE statements fail instead of mixing two scans.
  for (const char* tail : {"", "-wal", "-shm"}) fs::remove(path.string() + tail, ec);
  auto opened = Connection::open(path, OpenMode::create);
  if (!opened)
    return fail(fmt::format("Orvy could not write its list of people at {}. ({})", path.string(), opened.error()));
  PeopleCache cache(std::move(*opened));
  sqlite3* db = cache.db_.handle();
  cache.db_.wait_when_busy(5000);
  if (auto r = cache.exec(kLayout); !r)
    return fail(fmt::format("Orvy could not write its list of people at {}. ({})", path.string(), r.error()));
  (void)cache.exec("PRAGMA synchronous = NORMAL");
  // All values are stored as text, numbers too. `state` starts as "detecting" and stays so until
  // `set_state` replaces it.
  Statement put(db, "INSERT INTO meta (key, value) VALUES (?1, ?2)");
  for (auto [key, value] : {std::pair<const char*, std::string>{"version", "2"},
                            {"state", "detecting"},
                            {"frames", std::to_string(expected_frames)},
                            {"duration_ms", std::to_string(duration_ms)},
                            {"width", std::to_string(width)},
                            {"height", std::to_string(height)}}) {
    if (!put.reset().text(1, key).text(2, value).run()) return fail(put.error());
  }
  return cache;
}

Result<PeopleCache> PeopleCache::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("no people cache");
  auto opened = Connection::open(path, OpenMode::read_write);
  if (!opened) return fail("the people cache cannot be opened");
  PeopleCache cache(std::move(*opened));
  sqlite3* db = cache.db_.handle();
  cache.db_.wait_when_busy(5000);
  Statement v(db, "SELECT value FROM meta WHERE key = 'version'");
  if (!v.row() || v.column_if_text(0) != "2") return fail("the people cache is of another kind");
  // Preparing a statement is enough to make SQLite check that each table and column exists; the
  // probes are not run and read no rows. This catches a file whose version matches but whose
  // tables do not.
  for (const char* probe : {"SELECT t_ms FROM frames LIMIT 0",
                            "SELECT id, t_ms, x0, y0, x1, y1, class, score, self, facing, tracklet FROM boxes LIMIT 0",
                            "SELECT id, class, start_ms, end_ms, thumb, look FROM tracklets LIMIT 0",
                            "SELECT tracklet, class, box_id, t_ms, seconds, height, key, rank, thumb FROM gallery LIMIT 0"}) {
    Statement p(db, probe);
    if (!p.prepared()) return fail("the people cache is of another kind");
  }
  return cache;
}

// A key that was never written gives nullopt.
std::optional<std::string> PeopleCache::meta(std::string_view key) const {
  Statement q(db_.handle(), "SELECT value FROM meta WHERE key = ?1");
  q.text(1, key);
  if (!q.row()) return std::nullopt;
  return q.column_if_text(0);
}

Result<void> PeopleCache::set_state(std::string_view state) {
  Statement q(
      db_.handle(),
      "INSERT INTO meta (key, value) VALUES ('state', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!q.text(1, state).run()) return fail(q.error());
  return {};
}

// SQLite can leave WAL mode only when no other connection has the file open. With no waiting, the
// attempt gives up at once if someone is reading, and the cache simply stays in WAL mode, which is
// why the result is ignored. The usual wait is then put back.
void PeopleCache::leave_wal() {
  db_.wait_when_busy(0);
  (void)exec("PRAGMA journal_mode = DELETE");
  db_.wait_when_busy(5000);
}

Result<void> PeopleCache::add_frame(int64_t t_ms, const std::vector<CachedBox>& boxes,
                                    const std::vector<CachedTracklet>& touched) {
  // IMMEDIATE takes the write lock at the start, so a busy database shows up here, before anything
  // has been written.
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  auto rollback = [&]() -> Result<void> {
    // The message is copied first because ROLLBACK would replace the connection's last error.
    std::string why = db_.error();
    (void)exec("ROLLBACK");
    return fail(why);
  };
  {
    // A time already recorded is left as it is, so `frames` holds each time once.
    Statement f(db_.handle(), "INSERT OR IGNORE INTO frames (t_ms) VALUES (?1)");
    if (!f.integer(1, t_ms).run()) return rollback();
    // The parameter numbers do not follow the column order: class is ?10, though it stands
    // seventh. The bindings below go by these numbers.
    Statement b(db_.handle(),
                "INSERT INTO boxes (id, t_ms, x0, y0, x1, y1, class, score, self, facing, tracklet) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?10, ?7, 0, ?8, ?9)");
    // Box ids come from the caller. One already in the table breaks the primary key and undoes the
    // whole picture, its `frames` row included.
    for (const auto& box : boxes) {
      b.reset();
      b.integer(1, box.id)
          .integer(2, box.t_ms)
          .real(3, box.box[0])
          .real(4, box.box[1])
          .real(5, box.box[2])
          .real(6, box.box[3])
          .text(10, box.cls);
      if (!b.real(7, box.score).integer(8, box.facing ? 1 : 0).integer(9, box.tracklet).run()) return rollback();
    }
    // A known tracklet only grows: one stored as 1000 to 2000 and touched with 1500 to 2500
    // becomes 1000 to 2500. Its class, look and thumbnail are left alone.
    Statement t(db_.handle(),
                "INSERT INTO tracklets (id, class, start_ms, end_ms) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(id) DO UPDATE SET start_ms = MIN(start_ms, excluded.start_ms), end_ms = MAX(end_ms, "
                "excluded.end_ms)");
    for (const auto& tr : touched) {
      t.reset();
      if (!t.integer(1, tr.id).text(2, tr.cls).integer(3, tr.start_ms).integer(4, tr.end_ms).run()) return rollback();
    }
  }
  // A COMMIT that fails can leave the transaction open, which would make the next BEGIN fail, so
  // it is rolled back too.
  if (auto r = exec("COMMIT"); !r) return rollback();
  return {};
}

Result<void> PeopleCache::write_gallery(const std::vector<CachedTracklet>& tracklets,
                                        const std::vector<GalleryRow>& gallery) {
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  auto rollback = [&]() -> Result<void> {
    std::string why = db_.error();
    (void)exec("ROLLBACK");
    return fail(why);
  };
  {
    // Points into `gallery` rather than copying the thumbnails, so that vector must stay unchanged
    // while the map is in use.
    std::map<int64_t, const GalleryRow*> by_tracklet;
    for (const auto& g : gallery) by_tracklet[g.tracklet] = &g;
    // Only updates: a tracklet that `add_frame` never stored matches no row and is passed over
    // without an error.
    Statement t(db_.handle(), "UPDATE tracklets SET look = ?1, thumb = ?2 WHERE id = ?3");
    for (const auto& tr : tracklets) {
      t.reset();
      auto g = by_tracklet.find(tr.id);
      // A tracklet without a gallery row gets a null thumbnail, which also replaces one left by an
      // earlier call.
      const std::string* thumb = g == by_tracklet.end() ? nullptr : &g->second->thumb;
      t.blob(1, tr.look.data(), tr.look.size() * sizeof(float));
      t.blob(2, thumb ? thumb->data() : nullptr, thumb ? thumb->size() : 0);
      if (!t.integer(3, tr.id).run()) return rollback();
    }
    // The gallery is replaced as a whole, so a second call leaves no rows from the first. A
    // failure further down brings the old rows back.
    if (!exec("DELETE FROM gallery")) return rollback();
    Statement g(db_.handle(),
                "INSERT INTO gallery (tracklet, class, box_id, t_ms, seconds, height, key, rank, thumb) "
                "VALUES (?1, ?9, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const auto& row : gallery) {
      g.reset();
      g.text(9, row.cls)
          .integer(1, row.tracklet)
          .integer(2, row.box_id)
          .integer(3, row.t_ms)
          .real(4, row.seconds)
          .real(5, row.height_px)
          .real(6, row.key);
      if (!g.integer(7, row.rank).blob(8, row.thumb.data(), row.thumb.size()).run()) return rollback();
    }
  }
  if (auto r = exec("COMMIT"); !r) return rollback();
  return {};
}

// Removes the tracklets with their boxes and gallery rows, or nothing if a delete fails. The
// `frames` rows stay, since those pictures were still looked at. Ids that match nothing do no
// harm.
Result<void> PeopleCache::drop_tracklets(const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
  for (const char* sql : {"DELETE FROM boxes WHERE tracklet = ?1", "DELETE FROM gallery WHERE tracklet = ?1",
                          "DELETE FROM tracklets WHERE id = ?1"}) {
    Statement q(db_.handle(), sql);
    for (int64_t id : ids) {
      q.reset();
      if (!q.integer(1, id).run()) {
        std::string why = db_.error();
        (void)exec("ROLLBACK");
        return fail(why);
      }
    }
  }
  return exec("COMMIT");
}

// Each tracklet is shown by its gallery box, or by its earliest box when it has no gallery row, so
// this also works before `write_gallery` has run.
Result<std::vector<CachedTracklet>> PeopleCache::tracklets() const {
  Statement q(db_.handle(),
              "SELECT t.id, t.class, t.start_ms, t.end_ms, t.look, "
              "COALESCE(g.box_id, (SELECT id FROM boxes b WHERE b.tracklet = t.id ORDER BY t_ms LIMIT 1)) AS box "
              "FROM tracklets t LEFT JOIN gallery g ON g.tracklet = t.id "
              "WHERE t.class IN ('person', 'dog') ORDER BY t.id");
  if (!q.prepared()) return fail(q.error());
  std::vector<CachedTracklet> out;
  while (q.row()) {
    CachedTracklet t;
    t.id = q.column_integer(0);
    t.cls = q.column_text(1);
    t.start_ms = q.column_integer(2);
    t.end_ms = q.column_integer(3);
    t.look = column_look(q, 4);
    t.box_id = q.column_integer(5);
    out.push_back(std::move(t));
  }
  // A second pass fetches the time and place of the chosen box. If that box is not found, `t_ms`
  // and `box` keep their initial values.
  Statement b(db_.handle(), "SELECT t_ms, x0, y0, x1, y1 FROM boxes WHERE id = ?1");
  for (auto& t : out) {
    b.reset();
    b.integer(1, t.box_id);
    if (b.row()) {
      t.t_ms = b.column_integer(0);
      t.box = {b.column_real(1), b.column_real(2), b.column_real(3), b.column_real(4)};
    }
  }
  return out;
}

Result<std::vector<CachedBox>> PeopleCache::tracklet_boxes(int64_t tracklet) const {
  Statement q(db_.handle(),
              "SELECT id, t_ms, x0, y0, x1, y1, score, facing, tracklet, class FROM boxes WHERE tracklet = ?1 "
              "ORDER BY t_ms");
  if (!q.prepared()) return fail(q.error());
  q.integer(1, tracklet);
  std::vector<CachedBox> out;
  while (q.row()) out.push_back(read_box_row(q));
  return out;
}

// Both ends count, so a box at 4000 is in 0 to 4000 and again in 4000 to 8000. A box without a
// tracklet reports 0, and boxes marked `self` are left out. Ordering by id within a time keeps the
// result the same from call to call.
Result<std::vector<CachedBox>> PeopleCache::boxes_between(int64_t from_ms, int64_t to_ms) const {
  Statement q(db_.handle(),
              "SELECT id, t_ms, x0, y0, x1, y1, score, facing, COALESCE(tracklet, 0), class FROM boxes "
              "WHERE t_ms BETWEEN ?1 AND ?2 AND self = 0 AND class IN ('person', 'dog') ORDER BY t_ms, id");
  if (!q.prepared()) return fail(q.error());
  q.integer(1, from_ms).integer(2, to_ms);
  std::vector<CachedBox> out;
  while (q.row()) out.push_back(read_box_row(q));
  return out;
}

// Counts pictures looked at, both ends included, whether or not they held a box.
Result<int64_t> PeopleCache::frames_between(int64_t from_ms, int64_t to_ms) const {
  Statement q(db_.handle(), "SELECT COUNT(*) FROM frames WHERE t_ms BETWEEN ?1 AND ?2");
  if (!q.prepared()) return fail(q.error());
  q.integer(1, from_ms).integer(2, to_ms);
  return q.row() ? q.column_integer(0) : 0;
}

Result<std::vector<int64_t>> PeopleCache::frame_times(int64_t from_ms, int64_t to_ms) const {
  Statement q(db_.handle(), "SELECT t_ms FROM frames WHERE t_ms BETWEEN ?1 AND ?2 ORDER BY t_ms");
  if (!q.prepared()) return fail(q.error());
  q.integer(1, from_ms).integer(2, to_ms);
  std::vector<int64_t> out;
  while (q.row()) out.push_back(q.column_integer(0));
  return out;
}

// Gives nullopt both for an unknown box and for one that belongs to no tracklet.
std::optional<int64_t> PeopleCache::tracklet_of_box(int64_t box_id) const {
  Statement q(db_.handle(), "SELECT tracklet FROM boxes WHERE id = ?1 AND tracklet IS NOT NULL");
  q.integer(1, box_id);
  if (!q.row()) return std::nullopt;
  return q.column_integer(0);
}

}  // namespace orvy::worker
