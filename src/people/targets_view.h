// The targets view: the current featured targets of a video or reel with
// their picture, readiness, match counts and time on screen.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::people {

// Command `targets` {fileHash}: [{id, class, t_s, box, thumb, ready, shown,
// matched, on_screen_s, spans}, …] by id.
Result<Json> targets(host::CommandCall& call);

}  // namespace orvy::people
