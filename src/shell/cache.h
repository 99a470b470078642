// The work folder's derived files (prepared media, clips made ahead): their
// size and clearing them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

// <work>/media and <work>/cache/premade, in that order.
std::array<std::filesystem::path, 2> cache_folders();
// Bytes of the regular files in Orvy's own entries of the cache folders:
// the folders named by a file hash directly inside them. A cache folder
// reached through a link, and any other entry (a link, a file of another
// name), count 0; nothing below is followed through a link. Never fails.
uint64_t cache_bytes();

// Answers cache_bytes. Never fails.
Result<Json> cache_size(host::CommandCall& call);
// Removes Orvy's own entries of the cache folders (as cache_bytes counts
// them), keeping the folders and whatever else is in them, while holding the
// run slot shut; answers the bytes they held before, or a sentence saying
// what could not be removed. Refuses while a worker run holds the slot.
Result<Json> clear_cache(host::CommandCall& call);

}  // namespace orvy::shell
