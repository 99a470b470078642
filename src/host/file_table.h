// The interface's files, compiled into the program Brotli-compressed.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy::host {

struct EmbeddedFile {
  std::string_view path;    // absolute, with a leading "/"
  std::string_view packed;  // Brotli stream
  size_t size;              // bytes once unpacked
};

// Every embedded file, sorted by path (byte order). Defined by the generated table.
std::span<const EmbeddedFile> embedded_files();

// The file with exactly this path (byte for byte), or nothing.
const EmbeddedFile* find_embedded(std::string_view path, std::span<const EmbeddedFile> table = embedded_files());

// The file's bytes, unpacked. Fails only on a damaged table.
Result<std::string> unpack(const EmbeddedFile& file);

}  // namespace orvy::host
