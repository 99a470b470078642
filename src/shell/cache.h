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
// Bytes of the regular files below `folder`; links and other entries count 0,
// an unreadable folder counts 0. Never fails.
uint64_t folder_bytes(const std::filesystem::path& folder);
// folder_bytes summed over cache_folders. Never fails.
uint64_t cache_bytes();

// Answers cache_bytes. Never fails.
Result<Json> cache_size(host::CommandCall& call);
// Empties both cache folders (keeping the folders) while holding the run slot
// shut, and answers the bytes it freed; refuses while a worker run holds the slot.
Result<Json> clear_cache(host::CommandCall& call);

}  // namespace orvy::shell
