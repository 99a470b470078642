// The size a picture file states in its header, read without decoding any
// of the picture: so that a picture that claims to be enormous is refused
// before a decoder allocates for it.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace orvy {

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The size a PNG, JPEG or WebP file gives in its header. Nothing for another
// format or a header that does not read. Pure.
std::optional<PictureSize> picture_size(std::span<const uint8_t> bytes);

// The start-of-frame marker (0xc0 to 0xcf: which coding the picture uses) of
// a JPEG file; nothing for another file or a header that does not read. Pure.
std::optional<uint8_t> jpeg_frame_marker(std::span<const uint8_t> bytes);

}  // namespace orvy
