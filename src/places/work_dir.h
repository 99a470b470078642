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

// The same answered without waiting on a disk: from the environment, or from
// the pointer file's kept reading while the file keeps its stamp as the
// kernel has it in memory; nothing when that cannot tell (the caller then
// asks resolve_work_dir where waiting is allowed). Never waits or fails.
std::optional<std::filesystem::path> resolve_work_dir_now();

}  // namespace orvy::places
