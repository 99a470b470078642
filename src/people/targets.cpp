/*
 * Keeps the user's picks as rows of the library's `targets`. add_target turns a paused time and a
 * box id into the nearest matching box in the caches of the members around that time, checks that
 * it may be featured, and then inserts a row or revives an old one. Taking a pick back does not
 * delete it: remove_target and restore_target just flip `current`, and current_targets reads the
 * rows where it is 1. Commands must see targets_tables_present succeed before they touch these
 * tables, because an older library may lack them.
 */
#include "people/targets.h"

#include <cmath>

#include "core/time.h"
#include "people/people_cache.h"
#include "people/scans.h"
#include "review/reel_clock.h"

namespace orvy::people {

using library::LibraryOpen;

namespace {

constexpr const char* kFrameUnreadable = "That frame could not be read. Pause again and pick them.";
constexpr const char* kNotReady = "Orvy is still getting this video ready. Try picking them again in a moment.";
// Answered when the library itself can be read but lacks one of the target tables or a column of
// them.
constexpr const char* kOutOfDate = "Make a highlight once to bring Orvy up to date, then try again.";
constexpr const char* kBoxGone = "That box is no longer there. Pause on the frame again and pick them.";
constexpr const char* kCameraCarrier =
    "Orvy leaves out whoever is carrying the camera \u2014 they are in every frame, so featuring them would change "
    "nothing.";
constexpr const char* kNotPeople = "Orvy can only feature people and animals.";
constexpr const char* kNoSuchPick = "Orvy has no record of that pick.";

// The best candidate so far while add_target goes through the members. `t_ms` is on the member's
// own clock, `distance` is measured on the reel clock.
struct PickedBox {
  std::string member_hash;
  int64_t distance = 0;
  int64_t t_ms = 0;
  BoxCorners box{};
  std::string cls;
  int64_t self = 0;
};

// Shared body of remove_target and restore_target. Without a database or without the tables there
// is no pick to change, so both answer null as if done; a database that fails to open is an error.
Result<Json> set_current(host::CommandCall& call, int64_t value) {
  auto id = call.arg<int64_t>("id");
  if (!id) return fail(id.error());
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json(nullptr);
  const library::Db& db = opened.db();
  if (!targets_tables_present(db)) return Json(nullptr);
  auto stmt = db.prepare("UPDATE targets SET current = ?1 WHERE id = ?2");
  if (!stmt) return fail(stmt.error());
  // Both binds run while the list is built; the loop then reports the first that failed.
  for (auto b : {stmt->bind(1, value), stmt->bind(2, *id)})
    if (!b) return fail(b.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // SQLite counts the rows an UPDATE matches, even when the value stays the same. Restoring a pick
  // that is already current therefore succeeds, and zero means that no row has this id.
  if (db.changes() == 0) return fail(kNoSuchPick);
  return Json(nullptr);
}

}  // namespace

// SQLite resolves table and column names while preparing, so a missing one already fails there and
// no row has to be read.
bool targets_tables_present(const library::Db& db) {
  return db.prepares("SELECT id, file_hash, member_hash, t_ms, box, class, box_id, current, created_at FROM targets LIMIT 0") &&
         db.prepares(
             "SELECT id, target_id, member_hash, tracklet, box_id, t_ms, box, round, rank, score, verdict, created_at "
             "FROM target_matches LIMIT 0");
}

Result<std::vector<TargetRow>> current_targets(const library::Db& db, const std::string& file_hash) {
  auto stmt = db.prepare(
      "SELECT id, member_hash, t_ms, box, class, box_id FROM targets WHERE file_hash = ?1 AND current = 1 ORDER BY id");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, std::string_view(file_hash)); !b) return fail(b.error());
  std::vector<TargetRow> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    TargetRow t;
    library::RowReader r;
    r.take(t.id, stmt->integer(0));
    r.take(t.member_hash, stmt->text(1));
    r.take(t.t_ms, stmt->integer(2));
    r.take(t.box, stmt->text(3));
    r.take(t.cls, stmt->text(4));
    r.take(t.box_id, stmt->opt_integer(5));
    // Errors of the takes above collect in `r`, so one check covers the row. It must come before
    // the push, or a half-read row would be returned.
    if (!r.error.empty()) return fail(r.error);
    out.push_back(std::move(t));
  }
  return out;
}

// Scales, rounds and scales back: 0.123456 becomes 1234.56, then 1235, and is written 0.1235.
// Dumping through Json keeps whole numbers as decimals, so 1 is written 1.0.
std::string box_text(const BoxCorners& box) {
  std::string out = "[";
  for (size_t i = 0; i < box.size(); ++i) {
    if (i) out += ",";
    out += Json(std::round(box[i] * 10000.0) / 10000.0).dump();
  }
  return out + "]";
}

Result<Json> add_target(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto t_s = call.arg<double>("tS");
  if (!t_s) return fail(t_s.error());
  auto box_id = call.arg<int64_t>("boxId");
  if (!box_id) return fail(box_id.error());
  // Refused before the conversion to milliseconds, since NaN or infinity names no frame.
  if (!std::isfinite(*t_s)) return fail(kFrameUnreadable);
  const int64_t t = review::clamped_seconds_to_ms(*t_s);
  auto resolved = resolve_members(*hash);
  if (!resolved) return fail(resolved.error());
  if (!resolved->library) return fail(kNotReady);
  const library::Db& db = *resolved->library;
  // Read first: a library that cannot be read now is not an old one.
  if (auto read = library::read_layout(db); !read) return fail(read.error());
  if (!targets_tables_present(db)) return fail(kOutOfDate);

  std::optional<PickedBox> best;
  // The same box id can occur in the caches of several members, so each nearby member is asked and
  // the closest box wins. Members without a cache or without that id are passed over; if none is
  // left, the answer is kBoxGone.
  for (const auto& member : members_near_time(resolved->members, t)) {
    auto cache = open_people_cache(member.file_hash);
    if (!cache) continue;
    auto stmt = cache->prepare("SELECT t_ms, x0, y0, x1, y1, class, self FROM boxes WHERE id = ?1");
    if (!stmt) return fail(cache_failure_text(stmt.error()));
    if (auto b = stmt->bind(1, *box_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(cache_failure_text(row.error()));
    if (!*row) continue;
    PickedBox p;
    library::RowReader r;
    r.take(p.t_ms, stmt->integer(0));
    r.take(p.box[0], stmt->number(1));
    r.take(p.box[1], stmt->number(2));
    r.take(p.box[2], stmt->number(3));
    r.take(p.box[3], stmt->number(4));
    r.take(p.cls, stmt->text(5));
    r.take(p.self, stmt->integer(6));
    if (!r.error.empty()) return fail(cache_failure_text(r.error));
    p.member_hash = member.file_hash;
    // Adding the member's offset puts the box on the reel clock. With t = 10,000, a box at 100 in
    // a member starting at 10,000 is 100 ms away, and one at 9,800 in the first member is 200 ms
    // away.
    p.distance = std::llabs(member.offset_ms + p.t_ms - t);
    // Exactly 260 ms still counts. The strict comparison keeps the earlier member when two are
    // equally far.
    if (p.distance <= 260 && (!best || p.distance < best->distance)) best = std::move(p);
  }
  if (!best) return fail(kBoxGone);
  // These checks come after the choice: when the nearest box is refused, a box with the same id in
  // a farther member is not taken in its place.
  if (best->self != 0) return fail(kCameraCarrier);
  if (best->cls != "person" && best->cls != "dog") return fail(kNotPeople);

  // The look-up and the write go together, so two picks of one box at once
  // make one row.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  // Should several rows match, a current one comes first, then the lowest id, so a removed row is
  // not revived beside one that is already current.
  auto existing = db.prepare(
      "SELECT id, current FROM targets WHERE file_hash = ?1 AND member_hash = ?2 AND t_ms = ?3 AND box_id = ?4 "
      "ORDER BY current DESC, id LIMIT 1");
  if (!existing) return fail(existing.error());
  for (auto b : {existing->bind(1, std::string_view(*hash)), existing->bind(2, std::string_view(best->member_hash)),
                 existing->bind(3, best->t_ms), existing->bind(4, *box_id)})
    if (!b) return fail(b.error());
  auto row = existing->step();
  if (!row) return fail(row.error());
  int64_t id = 0;
  if (*row) {
    auto found = existing->integer(0);
    auto current = existing->integer(1);
    if (!found) return fail(found.error());
    if (!current) return fail(current.error());
    id = *found;
    // A removed pick is revived in place and keeps its id, which rows of `target_matches` refer
    // to. A pick that is already current is left unwritten.
    if (*current == 0) {
      auto up = db.prepare("UPDATE targets SET current = 1 WHERE id = ?1");
      if (!up) return fail(up.error());
      if (auto b = up->bind(1, id); !b) return fail(b.error());
      if (auto ran = up->run(); !ran) return fail(ran.error());
    }
  } else {
    auto ins = db.prepare(
        "INSERT INTO targets (file_hash, member_hash, t_ms, box, class, box_id, current, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)");
    if (!ins) return fail(ins.error());
    // The binds below take string views, so both texts need names that live until the insert has
    // run.
    const std::string text = box_text(best->box), now = now_timestamp();
    for (auto b : {ins->bind(1, std::string_view(*hash)), ins->bind(2, std::string_view(best->member_hash)),
                   ins->bind(3, best->t_ms), ins->bind(4, std::string_view(text)),
                   ins->bind(5, std::string_view(best->cls)), ins->bind(6, *box_id), ins->bind(7, std::string_view(now))})
      if (!b) return fail(b.error());
    if (auto ran = ins->run(); !ran) return fail(ran.error());
    // SQLite keeps this id per connection, so it is read before another insert on the connection
    // can replace it.
    id = db.last_insert_id();
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(id);
}

// The row and its matches stay in the library, which is what lets restore_target bring the pick
// back under the same id.
Result<Json> remove_target(host::CommandCall& call) { return set_current(call, 0); }
Result<Json> restore_target(host::CommandCall& call) { return set_current(call, 1); }

}  // namespace orvy::people
