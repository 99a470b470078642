// Reading small files whole; looking for and moving entries without
// following links or replacing anything.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.h"

namespace orvy {

// The most Orvy reads whole of one of its own files (settings, clip lists,
// manifests, reports): many times what any of them holds, and little enough
// to hold in memory.
inline constexpr size_t kSmallFileLimit = size_t{16} << 20;

// A descriptor open for reading on `path` (links followed) when it is a
// regular file, else -1. A FIFO, socket or device is refused without being
// waited on. The caller closes it. Never fails.
int open_regular_file(const std::filesystem::path& path);

// The bytes of the regular file at `path` (links followed); nothing when
// there is no file. Fails with a short cause: "not a regular file" for a
// FIFO, socket or device (never waited on), the system's text for a folder,
// "larger than N MB" for
// more than `limit` bytes (never read past the limit), else the system's text.
Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path, size_t limit);

// The bytes of a regular file of at most `limit` bytes, or nothing when it
// is not one or cannot be opened or read. Never waits on a FIFO or device.
// Never fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, size_t limit = kSmallFileLimit);

// The text of a regular file of at most `limit` bytes, or nothing when it is
// not one, cannot be read or is not valid UTF-8. Never fails.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, size_t limit = kSmallFileLimit);

// True when something is at `path` (the entry itself; a dangling link counts).
bool entry_exists(const std::filesystem::path& path);

// Renames `from` to `to` without ever replacing what is at `to` (EEXIST then).
// Answers the system's error code; empty on success.
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvy
