// Taking back the changes made to a run's cut since its last render.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// `undo_finish` {runId}: joins and holds back to the last render; null.
Result<Json> undo_finish(host::CommandCall& call);

}  // namespace orvy::cuts
