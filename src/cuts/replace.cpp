/*
 * Swaps one moment of a cut for the highest ranked moment of the same run that is still free. The
 * command reads the moment to be replaced, builds a ranking from the run's target settings,
 * searches the shortlisted moments and then all of them, and writes the swap. Reads and updates
 * share one transaction, which is committed only after each update has succeeded. Columns that
 * some libraries lack are probed before SQL names them.
 */
#include "cuts/replace.h"

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"

namespace orvy::cuts {

namespace {

constexpr std::string_view kKept = "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";

// Pieces of SQL for the search, written for segments under the alias s. presence_filter is either
// empty or a condition that brings its own AND.
struct Ranking {
  std::string score = "COALESCE(s.llm_score, s.heuristic_score)";
  std::string presence_filter;
};

// Keeps the plain score unless the presence column exists and the run has a targets mode.
// Otherwise the score is weighted: presence 0.5 and facing 0 give 0.6 + 0.4 * 0.5 * 0.5 = 0.7, so
// 80 counts as 56. A missing presence counts as 0, a missing facing as 1.
Ranking choose_ranking(const library::Db& db, int64_t run_id) {
  Ranking out;
  if (!db.prepares("SELECT target_presence FROM segments LIMIT 0")) return out;
  auto mode = run_targets_mode(db, run_id);
  if (!mode) return out;
  std::string facing;
  if (db.prepares("SELECT target_facing FROM segments LIMIT 0"))
    facing = fmt::format(" * ({} + {} * COALESCE(s.target_facing, 1))", "0.5", "0.5");
  out.score = fmt::format("COALESCE(s.llm_score, s.heuristic_score) * ({} + {} * COALESCE(s.target_presence, 0){})",
                          "0.6", "0.4", facing);
  if (*mode == "only") out.presence_filter = fmt::format("AND COALESCE(s.target_presence, 0) >= {}", "0.5");
  return out;
}

}  // namespace

// Settings that aren't valid JSON make the step fail, which ends as no mode, just like an unknown
// mode.
std::optional<std::string> run_targets_mode(const library::Db& db, int64_t run_id) {
  auto stmt = prepare_bound(db, "SELECT json_extract(settings, '$.targets.mode') FROM runs WHERE id = ?1", run_id);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto mode = stmt->opt_text(0);
  if (!mode || !*mode) return std::nullopt;
  if (**mode == "mostly" || **mode == "only") return **mode;
  return std::nullopt;
}

Result<Json> replace_in_cut(host::CommandCall& call) {
  auto id = call.arg<int64_t>("id");
  if (!id) return fail(id.error());
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  const library::Db& db = opened->db();
  if (!library::has_cut_edit_columns(db)) return fail(std::string(kOutOfDateText));

  // The choice and the swap happen under one write lock, so the candidate is
  // still free when it is brought in.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  int64_t run_id = 0, start_ms = 0, end_ms = 0;
  std::string file_hash;
  {
    auto stmt = prepare_bound(db, "SELECT run_id, file_hash, start_ms, end_ms FROM segments WHERE id = ?1", *id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(std::string(kNoMomentText));
    library::RowReader r;
    r.take(run_id, stmt->integer(0));
    r.take(file_hash, stmt->text(1));
    r.take(start_ms, stmt->integer(2));
    r.take(end_ms, stmt->integer(3));
    if (!r.error.empty()) return fail(r.error);
  }

  Ranking ranking = choose_ranking(db, run_id);
  std::optional<int64_t> chosen;
  // The second pass drops the shortlist condition, and its result is used only when the first pass
  // found nothing.
  for (std::string_view shortlist : {std::string_view("AND s.shortlisted = 1"), std::string_view()}) {
    // Spans that merely touch don't overlap: beside a moment of 2000 to 3000, a candidate starting
    // at 3000 passes and one starting at 2999 does not. The bare column names in kKept bind to m,
    // the innermost table.
    std::string sql = fmt::format(
        "SELECT s.id FROM segments s WHERE s.run_id = ?1 AND s.id != ?2 AND s.user_kept IS NULL "
        "AND s.auto_selected = 0 AND (s.user_added IS NULL OR s.user_added = 0) {} {} "
        "AND NOT (s.file_hash = ?3 AND s.start_ms < ?5 AND s.end_ms > ?4) "
        "AND NOT EXISTS ( SELECT 1 FROM segments m WHERE m.run_id = s.run_id AND m.file_hash = s.file_hash "
        "AND m.id != ?2 AND {} AND m.start_ms < s.end_ms AND m.end_ms > s.start_ms ) "
        "ORDER BY {} DESC LIMIT 1",
        shortlist, ranking.presence_filter, kKept, ranking.score);
    auto found = query_integer(db, sql, run_id, *id, file_hash, start_ms, end_ms);
    if (!found) return fail(found.error());
    if (!chosen) chosen = *found;
  }
  if (!chosen) return fail("Orvy has nothing else worth putting here. You can remove the moment instead.");

  bool holds = holds_supported(db);
  std::string_view clear_trim = library::has_user_window_columns(db) ? ", user_start_ms = NULL, user_end_ms = NULL" : "";
  // The 0 also keeps this moment out of later searches, which accept only a NULL user_kept.
  if (auto r = run_sql(db, "UPDATE segments SET user_kept = 0 WHERE id = ?1", *id); !r) return fail(r.error());
  if (auto r = run_sql(db, fmt::format("UPDATE segments SET user_added = 1, user_kept = NULL{} WHERE id = ?1", clear_trim),
                       *chosen);
      !r)
    return fail(r.error());
  // Holds left on the incoming moment are switched off, just as its old trim is cleared above.
  if (holds)
    if (auto r = run_sql(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1", *chosen); !r) return fail(r.error());
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(*chosen);
}

}  // namespace orvy::cuts
