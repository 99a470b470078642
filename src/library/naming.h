// The stored paths that follow a rename: finding every clip-list value and
// database path that mentions a name, rewriting them after the moves, and
// putting clip lists back when a later step fails. Folder names themselves
// are made by sanitize_folder_name (core/folder_name.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/result.h"
#include "library/library_db.h"

namespace orvy::library {

// The runs_through of the video's forgotten entry in the settings, 0 when it
// was never forgotten. Never fails.
int64_t runs_through_for(std::string_view file_hash);

// <work>/clips/deleted and <work>/clips, in that order. Never fails.
std::vector<std::filesystem::path> clip_list_folders();

// The names of every entry of one folder, in listing order; empty when the
// folder cannot be listed. Never fails.
std::vector<std::string> list_folder_names(const std::filesystem::path& folder);

// Full Unicode lower case of a UTF-8 text. Never fails.
std::string unicode_lower(std::string_view text);

// Every string value (not key) at any depth of the clip lists directly in
// `folders` that contains `needle`, letter case ignored. Unreadable lists are
// passed over. Reads without the clip-list lock. Never fails.
std::set<std::string> find_clip_list_values(const std::vector<std::filesystem::path>& folders,
                                            std::string_view needle);

// Every path-column text (runs.cut_path, runs.output_dir, stills.output_path)
// that contains `needle`, ASCII letter case ignored. Never fails.
std::vector<std::string> find_path_values(const Db& db, std::string_view needle);

// Old stored text -> new stored text; matched by whole-text equality only.
using PathMapping = std::map<std::string, std::string>;

// A clip list's text from before a rewrite.
struct ClipListBackup {
  std::filesystem::path path;
  std::string text;
};

// Writes a clip list whole through "<name>.json.editing-<pid>" and a rename.
// Fails with "Orvy couldn't update its list of clips. ({})".
Result<void> write_clip_list_text(const std::filesystem::path& path, std::string_view text);

// Under the clip-list lock, replaces every string value equal to a mapping key
// in the clip lists of `folders`; untouched lists keep their bytes. On a write
// failure the lists already rewritten are put back and the write's text is
// the error. Answers the backups in rewrite order.
Result<std::vector<ClipListBackup>> rewrite_clip_lists(const std::vector<std::filesystem::path>& folders,
                                                       const PathMapping& mapping);

// Under the clip-list lock (without it, said on stderr, when another process
// keeps it past the wait), writes each backup's text back; a failure is one
// stderr line "could not put {} back: {}". Never fails.
void restore_clip_lists(const std::vector<ClipListBackup>& backups);

// In one transaction, sets every path column holding exactly an old text to
// its new text. Fails with the database's own text (nothing changed then).
Result<void> rewrite_path_values(const Db& db, const PathMapping& mapping);

// False when the texts are byte-equal or the paths equal component by
// component. Never fails.
bool paths_differ(const std::filesystem::path& a, const std::filesystem::path& b);

// The extension of a file name as text: the part after its last dot, nothing
// when it has no dot or its only dot is its first character.
std::optional<std::string> name_extension(std::string_view file_name);
// The file name without its extension.
std::string name_stem(std::string_view file_name);

}  // namespace orvy::library
