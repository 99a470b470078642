// How a run's cut joins its moments: straight cuts or quick fades.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// `set_joins` {runId, style}: "cut" or "fade"; null.
Result<Json> set_joins(host::CommandCall& call);

}  // namespace orvy::cuts
