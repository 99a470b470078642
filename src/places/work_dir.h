// The work folder: where every file of the application and its worker lives.
#pragma once
#include <filesystem>

namespace orvy::places {

// ORVY_WORK_DIR when set, valid Unicode and absolute (relative or empty: the
// default); when unset or not Unicode, the trimmed absolute path in
// <home>/.orvy/work-dir; else <home>/.orvy. Never fails; creates nothing.
std::filesystem::path resolve_work_dir();

}  // namespace orvy::places
