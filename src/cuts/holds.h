// Holding on a subject: the user boxes a person or animal at one or more
// instants of a moment and the worker's `hold` verb follows it; the user can
// switch a moment's holds off again.
#pragma once
#include <string>
#include <vector>

#include "core/result.h"
#include "cuts/hold_support.h"
#include "host/command.h"

namespace orvy::cuts {

// The worker arguments of a hold: "hold", the moment id, then per seed
// "--seed" and "t,x0,y0,x1,y1" with t shifted by -`offset_s` (reel seconds to
// the member's own), each number in its shortest round-trip form without
// exponent. Pure.
std::vector<std::string> hold_worker_args(int64_t segment_id, const std::vector<HoldSeed>& seeds, double offset_s);

// Command `hold_clip` {segmentId, seeds}: checks the boxes, maps their times
// into the moment's own video and runs the worker's `hold` verb in the run
// slot; answers {ok, code, detail}. After an unsuccessful run the moment's
// interrupted holds are repaired.
Result<Json> hold_clip(host::CommandCall& call);

// `unhold` {segmentId}: switches the moment's holds off; null.
Result<Json> unhold(host::CommandCall& call);

}  // namespace orvy::cuts
