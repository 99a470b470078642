// The user's rating of a run's cut.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// `rate_run` {runId, rating?, reasons}: stores the rating (1 to 5) and the
// known reasons; without a rating both are cleared; null.
Result<Json> rate_run(host::CommandCall& call);

}  // namespace orvy::cuts
