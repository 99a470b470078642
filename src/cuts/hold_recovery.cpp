/*
 * Marks holds left in 'tracking' as failed and then settles which hold of each affected moment
 * stays switched on. The ids are gathered first and passed one by one to the repair step, all
 * inside one transaction that is committed only after the last succeeds. Several holds of a moment
 * can be switched on at once, and the repair relies on that: an older good hold is found again by
 * its flag.
 */
#include "cuts/hold_recovery.h"

#include <vector>

namespace orvy::cuts {

namespace {
// A hold that is switched on, finished, and kept the subject in frame.
constexpr std::string_view kGoodHoldRule = "h.current = 1 AND h.status = 'ready' AND h.quality IN ('held','partly')";

// The status changes before the flag is looked at, so a hold that is not current is still marked
// failed and the function then stops.
Result<void> recover_one(const library::Db& db, int64_t hold) {
  auto mark = db.prepare("UPDATE holds SET status = 'failed', detail = 'interrupted' WHERE id = ?1");
  if (!mark) return fail(mark.error());
  if (auto r = mark->bind(1, hold); !r) return r;
  if (auto r = mark->run(); !r) return r;

  auto look = db.prepare(
      fmt::format("SELECT h.segment_id, h.current, COALESCE(({}), 0) FROM holds h WHERE h.id = ?1", kGoodHoldRule));
  if (!look) return fail(look.error());
  if (auto r = look->bind(1, hold); !r) return r;
  auto row = look->step();
  if (!row) return fail(row.error());
  if (!*row) return {};
  auto segment = look->integer(0);
  if (!segment) return fail(segment.error());
  auto current = look->integer(1);
  if (!current) return fail(current.error());
  if (*current != 1) return {};

  // A hold that was switched off is not brought back, since the rule asks for current = 1. With 7
  // held, 8 lost and 9 interrupted, all current, this finds 7 and the update below clears 8 and 9.
  auto earlier = db.prepare(fmt::format(
      "SELECT h.id FROM holds h WHERE h.segment_id = ?1 AND h.id < ?2 AND {} ORDER BY h.id DESC LIMIT 1",
      kGoodHoldRule));
  if (!earlier) return fail(earlier.error());
  if (auto r = earlier->bind(1, *segment); !r) return r;
  if (auto r = earlier->bind(2, hold); !r) return r;
  auto found = earlier->step();
  if (!found) return fail(found.error());
  if (*found) {
    auto previous = earlier->integer(0);
    if (!previous) return fail(previous.error());
    auto off = db.prepare("UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id <= ?2 AND id != ?3");
    if (!off) return fail(off.error());
    if (auto r = off->bind(1, *segment); !r) return r;
    if (auto r = off->bind(2, hold); !r) return r;
    if (auto r = off->bind(3, *previous); !r) return r;
    return off->run();
  }
  auto off = db.prepare("UPDATE holds SET current = 0 WHERE segment_id = ?1 AND id < ?2");
  if (!off) return fail(off.error());
  if (auto r = off->bind(1, *segment); !r) return r;
  if (auto r = off->bind(2, hold); !r) return r;
  return off->run();
}
}  // namespace

Result<void> recover_interrupted_holds(const library::Db& db, std::optional<int64_t> segment_id) {
  auto tx = library::Transaction::begin(db);
  if (!tx) return fail(tx.error());
  std::vector<int64_t> ids;
  {
    // A null ?1 turns the moment filter off. Collecting the ids first keeps the updates from
    // changing the table while this query is still stepping through it.
    auto stmt = db.prepare("SELECT id FROM holds WHERE status = 'tracking' AND (?1 IS NULL OR segment_id = ?1) ORDER BY id");
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->bind(1, segment_id); !r) return r;
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = stmt->integer(0);
      if (!id) return fail(id.error());
      ids.push_back(*id);
    }
  }
  for (int64_t id : ids)
    if (auto r = recover_one(db, id); !r) return r;
  return tx->commit();
}

}  // namespace orvy::cuts
