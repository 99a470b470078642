/*
 * Runs up to four comparisons of a run's stored rows with its last render and stops at the first
 * difference. The moment and trim tests wait for the edit-column probe and the join and hold tests
 * for the hold probe, so no statement names a column before its probe has passed. kept_signature
 * supplies both sides of the moment test when no signature was stored.
 */
#include "cuts/recut_rule.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"
#include "cuts/render_state.h"

namespace orvy::cuts {

namespace {

// The cut rule in its edit-layout form: every test below is guarded by the
// probe that makes its columns certain.
constexpr std::string_view kKept = "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";
// Expects the holds table under the alias h. A hold without a quality fails the IN test, since
// NULL matches no list entry.
constexpr std::string_view kGoodHold = "h.current = 1 AND h.status = 'ready' AND h.quality IN ('held','partly')";

// Test 1: the kept moments against the rendered ones.
bool moments_differ(const library::Db& db, int64_t run_id) {
  std::optional<std::string> reference;
  if (auto stmt = prepare_bound(db, "SELECT cut_signature FROM runs WHERE id = ?1", run_id)) {
    if (auto row = stmt->step(); row && *row)
      if (auto text = stmt->opt_text(0); text && *text) reference = std::move(**text);
  }
  auto now = kept_signature(db, run_id, kKept);
  if (!now) return false;
  // Without a stored signature the worker's own choice stands in: with 3, 8 and 12 auto-selected
  // and 12 removed by the user, "3,8" is compared with "3,8,12". An empty stored text is still a
  // signature and doesn't reach this branch.
  if (!reference) {
    auto chosen = kept_signature(db, run_id, "auto_selected = 1");
    if (!chosen) return false;
    reference = std::move(*chosen);
  }
  return *now != *reference;
}

// Test 2: a kept moment whose user trim moved a side.
bool trims_differ(const library::Db& db, int64_t run_id) {
  if (!library::has_user_window_columns(db)) return false;
  // Both sides must be set for a trim to count. With a cut window of 100 to 900, a user window of
  // 200 to 900 counts, while 100 to 900 does not.
  auto count = query_integer(
      db,
      fmt::format("SELECT COUNT(*) FROM segments WHERE run_id = ?1 AND {} AND user_start_ms IS NOT NULL AND "
                  "user_end_ms IS NOT NULL AND (user_start_ms != {} OR user_end_ms != {})",
                  kKept, "COALESCE(cut_start_ms, start_ms)", "COALESCE(cut_end_ms, end_ms)"),
      run_id);
  return count && *count && **count > 0;
}

// Test 4: the current good holds of kept moments against the rendered ones.
bool holds_differ(const library::Db& db, int64_t run_id, std::vector<int64_t> rendered) {
  auto stmt = prepare_bound(db,
                            fmt::format("SELECT h.id FROM holds h JOIN segments s ON s.id = h.segment_id WHERE "
                                        "s.run_id = ?1 AND {} AND {} ORDER BY h.id",
                                        kKept, kGoodHold),
                            run_id);
  if (!stmt) return false;
  std::vector<int64_t> current;
  for (;;) {
    auto row = stmt->step();
    if (!row) return false;
    if (!*row) break;
    auto id = stmt->integer(0);
    if (!id) return false;
    current.push_back(*id);
  }
  // The query returns ids ascending, so the rendered list is brought to the same form first: 9, 4,
  // 9 becomes 4, 9.
  std::sort(rendered.begin(), rendered.end());
  rendered.erase(std::unique(rendered.begin(), rendered.end()), rendered.end());
  return current != rendered;
}

}  // namespace

// `rule` becomes part of the SQL after an AND, so it must be a fixed condition, with its own
// parentheses around a top-level OR. The ordering lets equal sets of moments be compared as equal
// texts.
Result<std::string> kept_signature(const library::Db& db, int64_t run_id, std::string_view rule) {
  auto stmt = prepare_bound(db, fmt::format("SELECT id FROM segments WHERE run_id = ?1 AND {} ORDER BY id", rule), run_id);
  if (!stmt) return fail(stmt.error());
  std::string out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->integer(0);
    if (!id) return fail(id.error());
    if (!out.empty()) out += ',';
    out += std::to_string(*id);
  }
  return out;
}

bool needs_recut(const library::Db& db, int64_t run_id) {
  if (library::has_cut_edit_columns(db)) {
    if (moments_differ(db, run_id)) return true;
    if (trims_differ(db, run_id)) return true;
  }
  if (!holds_supported(db)) return false;
  auto state = read_render_state(db, run_id);
  if (!state) return false;
  if (state->joins != state->rendered_joins) return true;
  return holds_differ(db, run_id, std::move(state->rendered_holds));
}

}  // namespace orvy::cuts
