// What the application and its worker made and recorded, across all videos,
// and every source video the user gave it: the picture that renaming and
// deleting a project need to tell one project's folder from a shared one.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvy::library {

// One made path, exactly as stored.
struct MadeItem {
  std::string file_hash;
  std::string path;
  bool is_folder = false;  // only a run's output folder
  bool operator==(const MadeItem&) const = default;
};

struct OwnedFiles {
  std::vector<MadeItem> made;        // runs' cuts (subtitle file first), output folders, stills, saved clips
  std::vector<std::string> sources;  // every source-video path any record names; repeats kept
};

// Built afresh from the library and every clip list (live and put aside).
// Never fails: whatever cannot be read contributes nothing.
OwnedFiles inventory_owned_files();

// True for "Highlight cut", "Clips" and "Stills", compared exactly.
bool is_standard_subfolder(std::string_view name);

// The folder directly inside `root` (the canonical output folder) that holds
// `item` as a project's result, or nothing. Never fails.
std::optional<std::filesystem::path> project_folder_of(const std::filesystem::path& root, const MadeItem& item);

// The project folders that hold the video's made paths, each once, ordered by
// path component by component. Never fails.
std::vector<std::filesystem::path> project_folders(const OwnedFiles& owned, std::string_view file_hash,
                                                   const std::filesystem::path& root);

}  // namespace orvy::library
