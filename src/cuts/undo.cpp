/*
 * Restores a run's joins and its set of current holds from what was recorded at the last render.
 * The recorded state is read inside the same immediate transaction that writes, so no other writer
 * can change it in between. Without a library or hold support the command answers null before
 * looking for the run.
 */
#include "cuts/undo.h"

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"
#include "cuts/render_state.h"

namespace orvy::cuts {

Result<Json> undo_finish(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto opened = open_or_nothing();
  if (!opened) return fail(opened.error());
  if (!*opened) return Json(nullptr);
  const library::Db& db = (*opened)->db();
  if (!holds_supported(db)) return Json(nullptr);

  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  auto state = read_render_state(db, *run_id);
  if (!state) return fail(std::string(kNoRunText));
  if (auto r = run_sql(db, "UPDATE runs SET joins = rendered_joins WHERE id = ?1", *run_id); !r) return fail(r.error());
  // Must come before the recorded holds are switched on, or it would clear them again.
  if (auto r = run_sql(db, "UPDATE holds SET current = 0 WHERE run_id = ?1", *run_id); !r) return fail(r.error());
  if (!state->rendered_holds.empty()) {
    // Placeholders start at 2 because ?1 is the run: three ids take ?2 to ?4.
    auto stmt = db.prepare(fmt::format("UPDATE holds SET current = 1 WHERE run_id = ?1 AND id IN ({})",
                                       library::sql_placeholders(state->rendered_holds.size(), 2)));
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, *run_id); !b) return fail(b.error());
    if (auto b = library::bind_list(*stmt, state->rendered_holds, 2); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(nullptr);
}

}  // namespace orvy::cuts
