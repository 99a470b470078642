// Decoding picture files (PNG and the other formats the system reads).
#pragma once
#include <cstdint>
#include <span>

#include "core/result.h"
#include "host/window.h"

namespace orvy::host {

// The picture in `bytes` as RGBA pixels. Fails with the decoder's text.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes);

}  // namespace orvy::host
