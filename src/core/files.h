// Reading small files whole.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvy {

// A descriptor open for reading on `path` (links followed) when it is a
// regular file, else -1. A FIFO, socket or device is refused without being
// waited on. The caller closes it. Never fails.
int open_regular_file(const std::filesystem::path& path);

// The bytes of a regular file, or nothing when it is not one or cannot be
// opened or read. Never waits on a FIFO or device. Never fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The text of a regular file, or nothing when it is not one, cannot be read
// or is not valid UTF-8. Never fails.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace orvy
