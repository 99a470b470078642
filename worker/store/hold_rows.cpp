#include "store/hold_rows.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace orvy::worker {

namespace {

// A statement with its parameters bound in order (integers, reals, texts).
class Query {
 public:
  Query(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Query() { sqlite3_finalize(st_); }
  Query& bind(int64_t v) {
    if (ok()) sqlite3_bind_int64(st_, ++index_, v);
    return *this;
  }
  Query& bind(double v) {
    if (ok()) sqlite3_bind_double(st_, ++index_, v);
    return *this;
  }
  Query& bind(const std::string& v) {
    if (ok()) sqlite3_bind_text(st_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() {
    if (!ok()) return rc_;
    rc_ = sqlite3_step(st_);
    return rc_;
  }
  Result<void> run() {
    int rc = step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return fail(sqlite3_errmsg(db_));
    return {};
  }
  int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
  std::string text(int col) const {
    auto p = sqlite3_column_text(st_, col);
    return p ? reinterpret_cast<const char*>(p) : "";
  }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW; }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
  int index_ = 0;
};

Result<void> exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    return fail(text);
  }
  return {};
}

// Runs `steps` inside BEGIN IMMEDIATE … COMMIT; anything failing rolls back.
template <class F>
Result<void> in_transaction(sqlite3* db, F&& steps) {
  if (auto r = exec(db, "BEGIN IMMEDIATE"); !r) return r;
  auto r = steps();
  if (r) r = exec(db, "COMMIT");
  if (!r) (void)exec(db, "ROLLBACK");
  return r;
}

constexpr const char* kEarlierGoodHold =
    "SELECT id FROM holds WHERE segment_id = ?1 AND id < ?2 AND current = 1 AND status = 'ready' "
    "AND quality IN ('held','partly') ORDER BY id DESC LIMIT 1";

}  // namespace

Result<HoldMoment> read_hold_moment(sqlite3* db, int64_t segment_id) {
  Query q(db,
          "SELECT run_id, file_hash, source_file, COALESCE(user_start_ms, cut_start_ms, start_ms), "
          "COALESCE(user_end_ms, cut_end_ms, end_ms) FROM segments WHERE id = ?1");
  q.bind(segment_id);
  int rc = q.step();
  if (rc == SQLITE_DONE) return fail(fmt::format("Orvy has no record of moment {}.", segment_id));
  if (rc != SQLITE_ROW) return fail(fmt::format("Orvy could not read its library. ({})", q.error()));
  return HoldMoment{q.integer(0), q.text(1), q.text(2), q.integer(3), q.integer(4)};
}

Result<int64_t> start_hold(sqlite3* db, int64_t segment_id, const HoldMoment& moment, const std::string& seeds_json,
                           double fps) {
  Query q(db,
          "INSERT INTO holds (segment_id, run_id, file_hash, seeds, t0_ms, fps, status, current) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'tracking', 1)");
  q.bind(segment_id).bind(moment.run_id).bind(moment.file_hash).bind(seeds_json).bind(moment.start_ms).bind(fps);
  if (auto r = q.run(); !r) return fail(r.error());
  return sqlite3_last_insert_rowid(db);
}

Result<void> finish_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, int64_t t0_ms, const std::string& track_json,
                         const std::string& framing_json, const std::string& quality) {
  return in_transaction(db, [&]() -> Result<void> {
    Query done(db,
               "UPDATE holds SET status = 'ready', quality = ?1, track = ?2, framing = ?3, t0_ms = ?4, detail = NULL, "
               "current = 1 WHERE id = ?5");
    done.bind(quality).bind(track_json).bind(framing_json).bind(t0_ms).bind(hold_id);
    if (auto r = done.run(); !r) return r;
    Query others(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id != ?2");
    others.bind(segment_id).bind(hold_id);
    return others.run();
  });
}

Result<void> fail_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, const std::string& detail) {
  return in_transaction(db, [&]() -> Result<void> {
    Query failed(db, "UPDATE holds SET status = 'failed', detail = ?1 WHERE id = ?2");
    failed.bind(detail).bind(hold_id);
    if (auto r = failed.run(); !r) return r;
    Query earlier(db, kEarlierGoodHold);
    earlier.bind(segment_id).bind(hold_id);
    int rc = earlier.step();
    if (rc == SQLITE_ROW) {
      int64_t previous = earlier.integer(0);
      Query off(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id <= ?2 AND id != ?3");
      off.bind(segment_id).bind(hold_id).bind(previous);
      return off.run();
    }
    if (rc != SQLITE_DONE) return fail(earlier.error());
    Query off(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id < ?2");
    off.bind(segment_id).bind(hold_id);
    return off.run();
  });
}

}  // namespace orvy::worker
