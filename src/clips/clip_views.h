// The read-only views of clip lists: one video's list, the lists put aside
// when projects were deleted, and one summary line per video that has a list.
// None of them takes the clip-list lock: lists are replaced whole by a rename,
// so a view sees a list before or after an edit, never half of one.
#pragma once
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"

namespace orvy::clips {

// The hidden recents of the settings, in stored order. Never fails.
std::vector<std::string> load_hidden_recents();

// `clips {fileHash}`: the video's list in the interface form, or null when it
// has none; allows each saved render for the asset route.
Result<Json> clips_command(host::CommandCall& call);

// `archived_clips`: the put-aside lists that still have a saved render on
// disk, each reduced to those clips. Never fails.
Result<Json> archived_clips(host::CommandCall& call);

// `clip_projects`: one summary per readable list in <work>/clips, latest
// madeAt first. Never fails.
Result<Json> clip_projects(host::CommandCall& call);

}  // namespace orvy::clips
