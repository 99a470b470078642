// Renaming one made highlight cut: its video (with its run folder, or with the
// subtitle file beside it and the stills the library records for it) takes
// the user's name, and every stored path that pointed at a moved item
// follows. A file that only shares the video's stem keeps its name.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::library {

// Command `rename_cut`. Arguments: fileHash (text), name (text), runId
// (integer, optional: the newest run not forgotten). Answers the cut video's
// path after the rename, or an error text. Holds the run state for its whole
// run; refuses while a run that is neither replaceable nor background holds
// the slot. A failed step puts back what already moved.
Result<Json> rename_cut(host::CommandCall& call);

}  // namespace orvy::library
