// Reading small files whole.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace orvy {

// The file's bytes, or nothing when it cannot be opened or read. Never fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The text of a regular file, or nothing when it is not one, cannot be read
// or is not valid UTF-8. Never fails.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace orvy
