// Reading a clip list for an edit and writing it back whole. An edit works on
// the untyped tree so that every key the application does not know survives;
// only the answer is typed.
//
// Calling order of an edit:
//   auto path = clips_file_path(hash);           // none: "That isn't a video Orvy knows."
//   auto lock = clip_list_lock();
//   auto tree = load_clips_value(*path);         // change *tree, then
//   auto list = save_clips_file(*path, *tree);   // answer clips_file_json(*list)
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "library/clips_file.h"

namespace orvy::clips {

// A clip list as an untyped tree; objects hold their members in byte order.
using ClipsTree = nlohmann::json;

// The file's text, or nothing when the file does not exist. Fails with "Orvy
// couldn't open its list of clips. ({cause})" when it cannot be read or is not
// UTF-8.
Result<std::optional<std::string>> read_clips_text(const std::filesystem::path& path);

// "Orvy has no clips for this video yet. Find its clips first, then try
// again." when there is no list; "Orvy couldn't open its list of clips.
// ({cause})" when the file cannot be read or is not UTF-8; the
// unreadable-clips text when it is not JSON or not a
// clip list the typed reader accepts (such a list is never edited, so it is
// never overwritten). Otherwise the whole tree.
Result<ClipsTree> load_clips_value(const std::filesystem::path& path);

// Writes `tree` as JSON indented by two spaces (no line break at the end) to
// "<path>.editing-<pid>" in the same folder, syncs it and renames it over
// `path`, then syncs the folder. Answers the list as written. A tree the typed
// reader would refuse is not written (its unreadable-clips text is answered);
// a failed write or rename answers "Orvy couldn't save that change. ({cause})"
// and leaves `path` as it was. REQUIRES: the caller holds clip_list_lock().
Result<library::ClipsFile> save_clips_file(const std::filesystem::path& path, const ClipsTree& tree);


}  // namespace orvy::clips
