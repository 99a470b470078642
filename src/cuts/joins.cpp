/*
 * Saves how a run's moments are joined, checking the style before it opens the library so that a
 * wrong word is reported even when there is no library.
 */
#include "cuts/joins.h"

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"

namespace orvy::cuts {

Result<Json> set_joins(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto style = call.arg<std::string>("style");
  if (!style) return fail(style.error());
  if (*style != "cut" && *style != "fade")
    return fail(fmt::format("{} is not a way Orvy joins moments. It can use straight cuts or quick fades.", *style));
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  const library::Db& db = opened->db();
  if (!holds_supported(db)) return fail(std::string(kOutOfDateText));
  auto changed = run_sql(db, "UPDATE runs SET joins = ?1 WHERE id = ?2", *style, *run_id);
  if (!changed) return fail(changed.error());
  // An UPDATE that matches no row is not an SQL error, so the count is what reveals an unknown
  // run.
  if (*changed == 0) return fail(std::string(kNoRunText));
  return Json(nullptr);
}

}  // namespace orvy::cuts
