// The settings of a run's cut that the user changes after it was made: how
// moments are joined, which subject holds are on, and the user's rating; and
// the state the worker last rendered, to compare them with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::cuts {

// What a run chose and what its last render used.
struct RenderState {
  std::string joins;           // "cut" when unset
  std::string rendered_joins;  // "cut" when unset
  std::vector<int64_t> rendered_holds;
};

// The run's render state; nothing when the run is missing or the columns
// cannot be read. Never fails.
std::optional<RenderState> read_render_state(const library::Db& db, int64_t run_id);

// The hold ids of a rendered_holds text: pieces between commas, trimmed,
// kept when they read as a signed 64-bit integer; order kept. Pure.
std::vector<int64_t> parse_hold_ids(std::string_view text);

// `set_joins` {runId, style}: "cut" or "fade"; null.
Result<Json> set_joins(host::CommandCall& call);
// `undo_finish` {runId}: joins and holds back to the last render; null.
Result<Json> undo_finish(host::CommandCall& call);
// `unhold` {segmentId}: switches the moment's holds off; null.
Result<Json> unhold(host::CommandCall& call);
// `rate_run` {runId, rating?, reasons}: stores the rating (1 to 5) and the
// known reasons; without a rating both are cleared; null.
Result<Json> rate_run(host::CommandCall& call);

}  // namespace orvy::cuts
