// Swapping one moment of a cut for the best moment of the run not in it yet.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::cuts {

// `replace_in_cut` {id}: marks the moment removed and brings in the best
// candidate of the same run (shortlisted first, leaning towards the featured
// subjects when the run was made to feature them) as a user-added moment
// without trim or hold, in one transaction; answers the candidate's id.
Result<Json> replace_in_cut(host::CommandCall& call);

// The run's featuring mode ($.targets.mode of runs.settings) only when it
// narrows the choice: "mostly" or "only". Never fails.
std::optional<std::string> run_targets_mode(const library::Db& db, int64_t run_id);

}  // namespace orvy::cuts
