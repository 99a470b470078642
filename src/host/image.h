// Decoding picture files for icons (PNG and JPEG).
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "core/picture_header.h"
#include "core/result.h"
#include "host/window.h"

namespace orvy::host {

// The largest side of an icon: desktops draw icons at up to 512 pixels, and
// a picture for a screen of twice the density at 1024.
inline constexpr uint32_t kMaxIconSide = 1024;

// The icon in `bytes` (a PNG or JPEG file) as RGBA pixels. Its size is
// checked before it is decoded: a picture that says it is larger than
// kMaxIconSide a side, or whose size cannot be read, is refused with a
// sentence; a picture that does not decode, with the decoder's text.
Result<RgbaImage> decode_icon(std::span<const uint8_t> bytes);

}  // namespace orvy::host
