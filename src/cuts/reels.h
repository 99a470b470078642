// Reel commands: the identity of an arrangement of videos, and a reel's record
// with its members for the arranging view.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// Command `reel_identity` {hashes}: the reel hash of the texts in that order,
// as a JSON string. Never fails once its argument is read.
Result<Json> reel_identity(host::CommandCall& call);

// Command `reel` {fileHash}: {file_hash, name, duration_s, clips}, each clip
// {position, file_hash, source_file, name, present, offset_s, duration_s,
// strip, strip_path}; null when there is no library, no reel tables or no
// readable reels row. Fails with the opener's text or the database's text when
// the member rows cannot be read.
Result<Json> reel(host::CommandCall& call);

}  // namespace orvy::cuts
