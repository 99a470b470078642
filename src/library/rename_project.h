// Renaming a project: the display name the user typed is saved, and the
// project's one folder in the output folder follows it when that touches
// nothing of another video and none of the user's own videos.
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/naming.h"

namespace orvy::library {

// Command `rename_project`. Arguments: fileHash, name (texts). Answers
// {name, moved, note}; folder problems are notes, and the name is saved all
// the same. Refuses a malformed hash and a broken settings file (before
// anything moves).
Result<Json> rename_project(host::CommandCall& call);

// Control characters made blanks, white space collapsed, cut to 80 characters.
std::string clean_project_name(std::string_view text);

// `root`/`name`, or "name (2)", "name (3)"... the first at which nothing is
// (a dangling link counts), or which is `current` itself. Never fails.
std::filesystem::path free_folder_target(const std::filesystem::path& root, const std::string& name,
                                         const std::optional<std::filesystem::path>& current);

// The folder modified last; among equal times the later one. REQUIRES: not empty.
std::filesystem::path newest_folder(const std::vector<std::filesystem::path>& folders);

// Each absolute candidate inside `old_folder` (resolved, or by text when it no
// longer resolves) mapped to the same place under `new_folder`.
PathMapping build_project_path_mapping(const std::set<std::string>& candidates, const std::filesystem::path& old_folder,
                                       const std::filesystem::path& new_folder);

}  // namespace orvy::library
