// BLAKE2b digests and the file fingerprint that keys a source video.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy {

// Lower-case hex of the bytes.
std::string to_hex(std::string_view bytes);

// BLAKE2b with a digest of `size` bytes (16..64), as lower-case hex.
std::string blake2b_hex(std::string_view data, size_t size);

// The file hash of a video: 32 lower-case hex characters of BLAKE2b-128 over the
// decimal file size, the first 8 MiB and, above 16 MiB, the last 8 MiB.
// Fails with "cannot stat|open|seek|read {path}: {cause}".
Result<std::string> fingerprint_file(const std::filesystem::path& path);

}  // namespace orvy
