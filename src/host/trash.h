// The desktop's Trash: files the user asked Orvy to throw away go where the
// file manager can bring them back from.
#pragma once
#include <filesystem>

#include "core/result.h"

namespace orvy::host {

// Moves the file at `path` to the Trash of the user's desktop (the
// freedesktop.org Trash, through GIO: the home Trash under XDG_DATA_HOME, or
// the Trash at the top of the file's own volume). Fails with the system's
// text, and then the file is where it was.
Result<void> move_to_trash(const std::filesystem::path& path);

}  // namespace orvy::host
