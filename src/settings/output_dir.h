// The output folder: where finished cuts, clips and stills go.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace orvy::settings {

// ORVY_OUTPUT_DIR when it is valid Unicode and not blank (answered as set);
// else the settings' output_dir when not blank and it passes the check a
// folder chosen now must pass (is_safe_output_folder); else, with the home folder
// from USERPROFILE or else HOME, <home>/Videos/Orvy when that folder exists,
// otherwise "Orvy" inside the desktop's videos folder (XDG_VIDEOS_DIR of
// user-dirs.dirs, <home>/Videos when it names none) unless something other
// than a folder stands there; with neither variable, or with that last choice
// taken, <work>/out. Resolved afresh at every call; creates nothing. Never fails.
std::filesystem::path resolve_output_dir();

// The same with the settings already read. Never fails.
std::filesystem::path resolve_output_dir(const Settings& s);

// The files and folders whose state resolve_output_dir(s) looks at (the
// videos folders' "Orvy" and user-dirs.dirs); none when the environment or
// the settings name the folder. The work folder's own sources are not among
// them. Never fails.
std::vector<std::filesystem::path> output_dir_sources(const Settings& s);

// Why the settings' output_dir is not the folder in use: a sentence naming
// it and `in_use` (the folder resolve_output_dir(s) answered) when the check
// refused it; "" when it is in use, blank, or the environment names the
// folder. Never fails.
std::string refused_output_dir_note(const Settings& s, const std::filesystem::path& in_use);

// resolve_output_dir() when it passes the check a folder chosen now must pass
// (is_safe_output_folder); nothing for one stored before that check (the
// home folder, a hidden or system folder, the root), which then counts as
// none of the folders Orvy writes to. Never fails.
std::optional<std::filesystem::path> checked_output_dir();

}  // namespace orvy::settings
