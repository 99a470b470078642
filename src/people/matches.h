// Target matches: the other appearances of a featured target that the
// worker's `match` run found, and the user's verdicts on them.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::people {

// Command `find_matches` {targetId, count}: runs the worker's `match` verb;
// the worker outcome {ok, code, detail}.
Result<Json> find_matches(host::CommandCall& call);
// Command `target_matches` {targetId}: [{id, round, rank, t_s, start_s,
// end_s, box, thumb, verdict}, …] by round, then rank.
Result<Json> target_matches(host::CommandCall& call);
// Command `set_match_verdict` {matchId, verdict}: null.
Result<Json> set_match_verdict(host::CommandCall& call);

}  // namespace orvy::people
