/*
 * Moves a hold through its life as a database row: inserted as tracking, then ended as ready or
 * failed. The row id from start_hold is what the two ending functions take. The "current" flag is
 * shared by all holds of a segment, and each ending settles it in the same transaction as the
 * status.
 */
#include "store/hold_rows.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "store/statement.h"

namespace orvy::worker {

namespace {

// Takes the newest switched-on hold older than ?2 that ended well.
constexpr const char* kEarlierGoodHold =
    "SELECT id FROM holds WHERE segment_id = ?1 AND id < ?2 AND current = 1 AND status = 'ready' "
    "AND quality IN ('held','partly') ORDER BY id DESC LIMIT 1";

}  // namespace

Result<HoldMoment> read_hold_moment(sqlite3* db, int64_t segment_id) {
  // Start and end each fall back separately from the user's value to the cut's to the original.
  // With no user start, a cut start of 1200 and a start of 1000, the result is 1200.
  Statement q(db,
              "SELECT run_id, file_hash, source_file, COALESCE(user_start_ms, cut_start_ms, start_ms), "
              "COALESCE(user_end_ms, cut_end_ms, end_ms) FROM segments WHERE id = ?1");
  q.integer(1, segment_id);
  if (q.row())
    return HoldMoment{q.column_integer(0), q.column_text(1), q.column_text(2), q.column_integer(3),
                      q.column_integer(4)};
  // row() is false both for no match and for an error; failed() separates the two.
  if (!q.failed()) return fail(fmt::format("Orvy has no record of moment {}.", segment_id));
  return fail(fmt::format("Orvy could not read its library. ({})", q.error()));
}

Result<int64_t> start_hold(sqlite3* db, int64_t segment_id, const HoldMoment& moment, const std::string& seeds_json,
                           double fps) {
  Statement q(db,
              "INSERT INTO holds (segment_id, run_id, file_hash, seeds, t0_ms, fps, status, current) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'tracking', 1)");
  q.integer(1, segment_id).integer(2, moment.run_id).text(3, moment.file_hash).text(4, seeds_json);
  q.integer(5, moment.start_ms).real(6, fps);
  if (!q.run()) return fail(q.error());
  // Read at once, before another insert on this connection replaces it.
  return last_insert_id(db);
}

namespace {

// Runs `q` once; fails with SQLite's text.
Result<void> run(Statement& q) {
  if (!q.run()) return fail(q.error());
  return {};
}

}  // namespace

Result<void> finish_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, int64_t t0_ms, const std::string& track_json,
                         const std::string& framing_json, const std::string& quality) {
  return in_transaction(db, [&]() -> Result<void> {
    Statement done(
        db,
        "UPDATE holds SET status = 'ready', quality = ?1, track = ?2, framing = ?3, t0_ms = ?4, detail = NULL, "
        "current = 1 WHERE id = ?5");
    done.text(1, quality).text(2, track_json).text(3, framing_json).integer(4, t0_ms).integer(5, hold_id);
    if (auto r = run(done); !r) return r;
    // Matches on "not this id", so later holds go off as well as earlier ones.
    Statement others(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id != ?2");
    others.integer(1, segment_id).integer(2, hold_id);
    return run(others);
  });
}

Result<void> fail_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, const std::string& detail) {
  return in_transaction(db, [&]() -> Result<void> {
    Statement failed(db, "UPDATE holds SET status = 'failed', detail = ?1 WHERE id = ?2");
    failed.text(1, detail).integer(2, hold_id);
    if (auto r = run(failed); !r) return r;
    Statement earlier(db, kEarlierGoodHold);
    earlier.integer(1, segment_id).integer(2, hold_id);
    if (earlier.row()) {
      const int64_t previous = earlier.column_integer(0);
      // With 4 good and 6 still tracking, a failure of 7 switches off 6 and 7 and leaves 4 on.
      Statement off(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id <= ?2 AND id != ?3");
      off.integer(1, segment_id).integer(2, hold_id).integer(3, previous);
      return run(off);
    }
    if (earlier.failed()) return fail(earlier.error());
    // The failed hold isn't touched here; it stays on through the flag start_hold gave it.
    Statement off(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id < ?2");
    off.integer(1, segment_id).integer(2, hold_id);
    return run(off);
  });
}

}  // namespace orvy::worker
