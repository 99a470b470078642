// The commands that change a video's clip list: adding a clip of the user's
// own, removing it again, and editing any clip. Each holds the clip-list lock
// from before it reads the list until after it has written it back, so edits
// of one list never overwrite each other.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::clips {

// `add_clip {fileHash, startS, endS}`: appends a clip the user marked, at
// least 3 s long and inside one source file's stretch; answers the saved list.
Result<Json> add_clip(host::CommandCall& call);

// `remove_clip {fileHash, startS, endS}`: removes the user's own clip at those
// times; answers the saved list.
Result<Json> remove_clip(host::CommandCall& call);

// `edit_clip {fileHash, startS, endS, edit}`: applies the edit to the clip at
// those times; answers the saved list.
Result<Json> edit_clip(host::CommandCall& call);

}  // namespace orvy::clips
