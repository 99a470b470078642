// Where a video's clip list lives, and the one lock every clip-list edit holds.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace orvy::clips {

// The process-wide lock held around every read-change-write of a clip-list
// file (and around the library's rewrites and put-asides of those files).
// Never fails.
std::mutex& clip_list_lock();

// <work>/clips/<hash>.json, or nothing when `hash` is not a file hash. Never fails.
std::optional<std::filesystem::path> clips_file_path(std::string_view hash);

}  // namespace orvy::clips
