// Recents: the opened-file records and the list of projects hidden from the
// library view.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::library {

// Arguments: fileHash, sourceFile (texts), durationS (seconds). Records that
// the video was opened; true when written. A missing library, or one without
// an `opened` table, is first made by the worker; false when that cannot be
// done. Else an error text.
Result<Json> note_opened(host::CommandCall& call);

// Arguments: fileHashes (texts), setUp (boolean, optional). Takes the projects
// out of the hidden list; a deleted project comes back only when set up
// again. Answers null or an error text.
Result<Json> restore_recents(host::CommandCall& call);

// Argument: fileHashes (texts). Adds the projects to the hidden list once each.
// Answers null or an error text.
Result<Json> hide_recents(host::CommandCall& call);

}  // namespace orvy::library
