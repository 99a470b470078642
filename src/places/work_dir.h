// The work folder: where every file of the application and its worker lives.
#pragma once
#include <filesystem>
#include <optional>

namespace orvy::places {

// ORVY_WORK_DIR when set, valid Unicode and absolute (relative or empty: the
// default); when unset or not Unicode, the trimmed absolute path in
// <home>/.orvy/work-dir; else <home>/.orvy. The pointer file is read again
// only when its stamp changed since its last reading (one stat(2) otherwise).
// Never fails; creates nothing.
std::filesystem::path resolve_work_dir();

// The pointer file resolve_work_dir reads (<home>/.orvy/work-dir), or
// nothing when the environment names the work folder. Never fails.
std::optional<std::filesystem::path> work_dir_pointer_file();

}  // namespace orvy::places
