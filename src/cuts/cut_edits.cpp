/*
 * These commands edit a highlight cut by changing `segments` rows, and each answers JSON or a
 * readable error. A call's arguments are read first, then the library is opened, then the SQL
 * runs. `add_to_cut` and `trim_in_cut` also map reel seconds to milliseconds inside one member
 * video, then read the kept neighbours and write the clamped window under one write lock. The
 * other commands take only an id and work on flags, trims or whole rows. Where a command opens a
 * transaction, every early return before `commit` leaves the library as it was.
 */
#include "cuts/cut_edits.h"

#include <fmt/format.h>

#include "core/time.h"
#include "cuts/cut_sql.h"
#include "library/reel_members.h"

namespace orvy::cuts {

namespace {

using library::Db;

// The rule and window of the cut-edit layout; the commands that need them
// refuse older layouts instead of falling back.
constexpr std::string_view kKept = "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";
// The user's trim wins over the cut's window, which wins over the row's own span. Each edge falls
// back separately: with start_ms 30000, cut_start_ms 29000 and no trim, the window starts at
// 29000.
constexpr std::string_view kWindowStart = "COALESCE(user_start_ms, cut_start_ms, start_ms)";
constexpr std::string_view kWindowEnd = "COALESCE(user_end_ms, cut_end_ms, end_ms)";
// Measured after clamping to the neighbours; a window of exactly 500 ms passes.
constexpr int64_t kShortestMs = 500;

bool has_trim_columns(const Db& db) { return library::has_user_window_columns(db); }

// The SQL for adding and trimming names `user_added` as well as the user window columns, so both
// groups must exist; SQLite refuses a statement that names an unknown column.
bool can_edit_windows(const Db& db) { return library::has_cut_edit_columns(db) && has_trim_columns(db); }

// The `id` argument, then the library.
struct IdEdit {
  int64_t id = 0;
  // The commands take their `db` from here, so the edit has to stay alive until their last
  // statement has run.
  library::LibraryOpen opened = library::LibraryOpen::no_database();
};
// A bad `id` is reported before the library is touched, so it hides any trouble with opening.
Result<IdEdit> read_id_and_open(host::CommandCall& call) {
  auto id = call.arg<int64_t>("id");
  if (!id) return fail(id.error());
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  return IdEdit{*id, std::move(*opened)};
}

// Drops the row count, so an id that matches no row answers null just like a real change.
Result<Json> null_or_error(const Result<int64_t>& changed) {
  if (!changed) return fail(changed.error());
  return Json(nullptr);
}

// A window edit: its `key` id (a run or a moment), the window in seconds,
// then the library, which must hold the cut-edit layout.
struct WindowEdit {
  int64_t id = 0;
  double start_s = 0;
  double end_s = 0;
  library::LibraryOpen opened = library::LibraryOpen::no_database();
};
// Errors come in a fixed order: id, startS, endS, opening, layout. A reversed window is not
// refused here; the callers' length check catches it.
Result<WindowEdit> read_window_and_open(host::CommandCall& call, std::string_view key) {
  auto id = call.arg<int64_t>(key);
  if (!id) return fail(id.error());
  auto start_s = call.arg<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.arg<double>("endS");
  if (!end_s) return fail(end_s.error());
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  if (!can_edit_windows(opened->db())) return fail(std::string(kOutOfDateText));
  return WindowEdit{*id, *start_s, *end_s, std::move(*opened)};
}

}  // namespace

// The requested start has to lie in free footage, while the end may run into the next kept moment
// and is cut back to it. With kept windows of 10 to 20 s and 29 to 40 s, asking for 26 to 35 s
// stores 26000 to 29000.
Result<Json> add_to_cut(host::CommandCall& call) {
  auto edit = read_window_and_open(call, "runId");
  if (!edit) return fail(edit.error());
  const int64_t run_id = edit->id;
  const double start_s = edit->start_s, end_s = edit->end_s;
  const Db& db = edit->opened.db();

  std::string run_hash, run_source;
  {
    auto stmt = prepare_bound(db, "SELECT file_hash, source_file FROM runs WHERE id = ?1", run_id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kNoRunText));
    // A column that cannot be read leaves its message in `r.error`, so one check after the takes
    // covers both.
    library::RowReader r;
    r.take(run_hash, stmt->text(0));
    r.take(run_source, stmt->text(1));
    if (!r.error.empty()) return fail(r.error);
  }
  auto members = library::load_reel_members(db, run_hash);
  if (!members) return fail(members.error());
  // The answer is in one member's own time: if the second member begins at 60 s, reel seconds 65
  // to 70 become 5000 to 10000 in that member. The queries below therefore match on the member's
  // hash, not the run's.
  library::MemberSpan span = library::reel_time_to_member(*members, seconds_to_ms(start_s), seconds_to_ms(end_s));
  std::string member_hash(span.file_hash);
  std::string source_file = span.source_file.empty() ? run_source : std::string(span.source_file);

  // The neighbours are read and the row written under one write lock, so two
  // additions cannot both claim the same free footage.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  // The window counts its start but not its end. With a kept moment of 10000 to 20000, a start at
  // 15000 is refused and one at exactly 20000 is free.
  auto inside = query_integer(
      db,
      fmt::format("SELECT id FROM segments WHERE run_id = ?1 AND file_hash = ?2 AND {} AND {} <= ?3 AND {} > ?3 LIMIT 1",
                  kKept, kWindowStart, kWindowEnd),
      run_id, member_hash, span.start_ms);
  if (!inside) return fail(inside.error());
  if (*inside) return fail("That moment is already in the highlight. Drag its edges to change it.");
  // MAX and MIN over no rows give NULL, which arrives as an empty optional and means no limit on
  // that side.
  auto previous_end = query_integer(
      db,
      fmt::format("SELECT MAX({0}) FROM segments WHERE run_id = ?1 AND file_hash = ?2 AND {1} AND {0} <= ?3",
                  kWindowEnd, kKept),
      run_id, member_hash, span.start_ms);
  if (!previous_end) return fail(previous_end.error());
  // Looking strictly after the start is enough: a kept window beginning exactly there was refused
  // above, unless it is empty.
  auto next_start = query_integer(
      db,
      fmt::format("SELECT MIN({0}) FROM segments WHERE run_id = ?1 AND file_hash = ?2 AND {1} AND {0} > ?3",
                  kWindowStart, kKept),
      run_id, member_hash, span.start_ms);
  if (!next_start) return fail(next_start.error());

  int64_t start = span.start_ms, end = span.end_ms;
  if (*previous_end) start = std::max(start, **previous_end);
  if (*next_start) end = std::min(end, **next_start);
  // This also refuses a reversed request, whose length is negative.
  if (end - start < kShortestMs) return fail("There isn't room for another moment there.");

  // The window is stored twice, as the row's own span and as the user's trim, so the span survives
  // when the trim is cleared. `user_added` alone puts the row in the cut, and `heuristic_score` is
  // left out because `unmark_in_cut` deletes only unscored rows.
  auto inserted = run_sql(db,
                          "INSERT INTO segments (run_id, source_file, file_hash, start_ms, end_ms, shortlisted, "
                          "auto_selected, user_added, user_start_ms, user_end_ms, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 1, ?4, ?5, ?6)",
                          run_id, source_file, member_hash, start, end, now_timestamp());
  if (!inserted) return fail(inserted.error());
  int64_t id = db.last_insert_id();
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(id);
}

// The moment may grow or shrink but never passes a kept neighbour. It need not be in the cut
// itself: the kept rule applies only to the neighbours.
Result<Json> trim_in_cut(host::CommandCall& call) {
  auto edit = read_window_and_open(call, "id");
  if (!edit) return fail(edit.error());
  const int64_t id = edit->id;
  const double start_s = edit->start_s, end_s = edit->end_s;
  const Db& db = edit->opened.db();

  int64_t run_id = 0;
  std::string moment_hash;
  {
    auto stmt = prepare_bound(db, "SELECT run_id, file_hash FROM segments WHERE id = ?1", id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kNoMomentText));
    library::RowReader r;
    r.take(run_id, stmt->integer(0));
    r.take(moment_hash, stmt->text(1));
    if (!r.error.empty()) return fail(r.error);
  }
  // The moment carries its member's hash, but reel members are listed under the run's hash, hence
  // the second lookup.
  std::string run_hash;
  {
    auto stmt = prepare_bound(db, "SELECT file_hash FROM runs WHERE id = ?1", run_id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kNoRunText));
    auto text = stmt->text(0);
    if (!text) return fail(text.error());
    run_hash = std::move(*text);
  }
  auto members = library::load_reel_members(db, run_hash);
  if (!members) return fail(members.error());
  auto offset = members->offsets.find(moment_hash);
  if (offset == members->offsets.end()) return fail("That moment is not part of this cut's footage.");
  library::MemberSpan span = library::reel_time_to_member(*members, seconds_to_ms(start_s), seconds_to_ms(end_s));
  // The requested times alone decide the member, so a window that maps into another video has to
  // be refused before its milliseconds are written to this row.
  if (span.file_hash != moment_hash) return fail("A moment cannot be trimmed into a different video.");

  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  // Read again under the lock, because the neighbours are chosen by where the moment starts now,
  // not by the requested start. Otherwise a far-off request could carry it over a neighbour.
  auto current_start = query_integer(db, fmt::format("SELECT {} FROM segments WHERE id = ?1", kWindowStart), id);
  if (!current_start) return fail(current_start.error());
  if (!*current_start) return fail(std::string(kNoMomentText));  // deleted since it was read
  // Picks by start rather than by end, so a kept moment that begins earlier but overlaps this one
  // still sets the limit.
  auto previous_end = query_integer(
      db,
      fmt::format("SELECT MAX({}) FROM segments WHERE run_id = ?1 AND file_hash = ?2 AND id != ?3 AND {} AND {} < ?4",
                  kWindowEnd, kKept, kWindowStart),
      run_id, moment_hash, id, **current_start);
  if (!previous_end) return fail(previous_end.error());
  auto next_start = query_integer(
      db,
      fmt::format("SELECT MIN({0}) FROM segments WHERE run_id = ?1 AND file_hash = ?2 AND id != ?3 AND {1} AND {0} > ?4",
                  kWindowStart, kKept),
      run_id, moment_hash, id, **current_start);
  if (!next_start) return fail(next_start.error());

  int64_t start = span.start_ms, end = span.end_ms;
  if (*previous_end) start = std::max(start, **previous_end);
  if (*next_start) end = std::min(end, **next_start);
  if (end - start < kShortestMs) return fail("A moment has to be at least half a second long.");
  // The row's own span stays untouched, which is what lets `untrim` go back to it.
  auto updated = run_sql(db, "UPDATE segments SET user_start_ms = ?1, user_end_ms = ?2 WHERE id = ?3", start, end, id);
  if (!updated) return fail(updated.error());
  if (auto c = tx->commit(); !c) return fail(c.error());

  Json out = Json::object();
  // Answers the clamped window, not the requested one. The offset is in milliseconds, so it is
  // added before dividing: 5000 in a member at 60000 gives 65.0.
  out["start_s"] = static_cast<double>(start + offset->second) / 1000.0;
  out["end_s"] = static_cast<double>(end + offset->second) / 1000.0;
  return out;
}

Result<Json> untrim(host::CommandCall& call) {
  auto edit = read_id_and_open(call);
  if (!edit) return fail(edit.error());
  const Db& db = edit->opened.db();
  if (!has_trim_columns(db)) return Json(nullptr);
  return null_or_error(run_sql(db, "UPDATE segments SET user_start_ms = NULL, user_end_ms = NULL WHERE id = ?1", edit->id));
}

// Only a flag changes: a `user_kept` of 0 overrules both `auto_selected` and `user_added` in the
// kept rule, and the row stays for `restore_to_cut`.
Result<Json> remove_from_cut(host::CommandCall& call) {
  auto edit = read_id_and_open(call);
  if (!edit) return fail(edit.error());
  return null_or_error(run_sql(edit->opened.db(), "UPDATE segments SET user_kept = 0 WHERE id = ?1", edit->id));
}

// The row is not deleted. With both user flags cleared, `auto_selected` alone decides whether it
// is in the cut.
Result<Json> undo_add(host::CommandCall& call) {
  auto edit = read_id_and_open(call);
  if (!edit) return fail(edit.error());
  const Db& db = edit->opened.db();
  // A library from before cut edits has no additions to take back.
  if (!library::has_cut_edit_columns(db)) return fail(std::string(kOutOfDateText));
  std::string_view clear_trim = has_trim_columns(db) ? ", user_start_ms = NULL, user_end_ms = NULL" : "";
  return null_or_error(
      run_sql(db, fmt::format("UPDATE segments SET user_added = 0, user_kept = NULL{} WHERE id = ?1", clear_trim), edit->id));
}

Result<Json> restore_to_cut(host::CommandCall& call) {
  auto edit = read_id_and_open(call);
  if (!edit) return fail(edit.error());
  const Db& db = edit->opened.db();
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  if (library::has_cut_edit_columns(db)) {
    // Overlap is judged on start_ms and end_ms, and spans that only touch do not count. Restoring
    // 10000 to 20000 takes out an addition at 12000 to 18000 but not one at 60000. For an unknown
    // id the subqueries give NULL and no row matches.
    auto unadded = run_sql(
        db,
        "UPDATE segments SET user_added = 0, user_kept = NULL WHERE user_added = 1 "
        "AND run_id = (SELECT run_id FROM segments WHERE id = ?1) "
        "AND file_hash = (SELECT file_hash FROM segments WHERE id = ?1) AND id != ?1 "
        "AND start_ms < (SELECT end_ms FROM segments WHERE id = ?1) "
        "AND end_ms > (SELECT start_ms FROM segments WHERE id = ?1)",
        edit->id);
    if (!unadded) return fail(unadded.error());
  }
  auto restored = run_sql(db, "UPDATE segments SET user_kept = NULL WHERE id = ?1", edit->id);
  if (!restored) return fail(restored.error());
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(nullptr);
}

Result<Json> unmark_in_cut(host::CommandCall& call) {
  auto edit = read_id_and_open(call);
  if (!edit) return fail(edit.error());
  const Db& db = edit->opened.db();
  if (!library::has_cut_edit_columns(db)) return fail(std::string(kOutOfDateText));
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  // A library without holds has none to delete.
  if (library::table_exists(db, "holds")) {
    auto holds = run_sql(db, "DELETE FROM holds WHERE segment_id = ?1", edit->id);
    if (!holds) return fail(holds.error());
  }
  // The conditions sit in the DELETE itself, so checking and deleting are one step. Zero rows
  // means the id is unknown, or the moment is not the user's, has a score, or is used by a still.
  auto deleted = run_sql(db,
                         "DELETE FROM segments WHERE id = ?1 AND user_added = 1 AND heuristic_score IS NULL "
                         "AND NOT EXISTS (SELECT 1 FROM stills WHERE segment_id = ?1)",
                         edit->id);
  if (!deleted) return fail(deleted.error());
  if (*deleted == 0) return fail("Only a moment you marked can be taken out like that.");  // rolls back: the holds stay
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(nullptr);
}

}  // namespace orvy::cuts
