// Small file helpers for what the worker writes where the application reads
// (reading a file whole is core/files.h).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.h"
#include "core/result.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// Writes `bytes` to a temporary file beside `path` and renames it over `path`,
// so a reader sees the old file or the whole new one, never a part. Fails with
// the system's text.
Result<void> write_file_atomically(const fs::path& path, std::string_view bytes);

// True for a plain file name: not empty, not "." or "..", no '/'.
bool is_bare_file_name(std::string_view name);

}  // namespace orvy::worker
