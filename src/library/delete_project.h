// Deleting a project softly: its runs and labels are forgotten by threshold,
// it leaves the recents, its clip list is put aside and its working copies
// go; what it made stays where it is, or, when asked, goes to the desktop's
// Trash, except the files kept for a reason.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"

namespace orvy::library {

// Command `delete_project`. Arguments: fileHash (text), trashMade (boolean).
// Answers {copies_freed, copies_kept, moved_files, moved_bytes, left_files,
// trash_note}, or an error text. Refused, with nothing changed, while a
// foreground run of ours or any run of another copy of Orvy goes on (it would
// write the project back when it ends); working copies stay while a
// background run holds the slot.
// With trashMade, each made file that may go is moved to the Trash (a "left"
// line on standard error for each that stays), and the folders emptied by
// that are removed.
Result<Json> delete_project(host::CommandCall& call);

// "<hash>-<stamp>Z.json", the stamp being the ASCII letters and digits among
// the first 19 characters of `at`. Never fails.
std::string put_aside_name(std::string_view file_hash, std::string_view at);

// Bytes of regular files under `path`, links not followed. Never fails.
uint64_t tree_bytes(const std::filesystem::path& path);

}  // namespace orvy::library
