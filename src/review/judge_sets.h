// Judging sets: the analysed footage grouped by folder and recording day and
// cut into sittings of about six minutes, offered while they still need
// verdicts. Reads the library only.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::review {

// Command `judge_sets`: no arguments → [{key, name, paths, duration_s, judged,
// pending, candidates, reason, present}], never-judged and longer sets first.
Result<Json> judge_sets(host::CommandCall& call);

}  // namespace orvy::review
