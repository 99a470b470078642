// Icons taken from the interface: the size read from a PNG, JPEG or WebP header,
// and the decoding that is allowed only after it. A decoded icon is never
// larger than the limit and holds exactly its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/picture_header.h"
#include "host/image.h"

using namespace orvy::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto declared = orvy::picture_size(bytes);
  auto icon = decode_icon(bytes);
  if (icon) {
    if (!declared || declared->width > kMaxIconSide || declared->height > kMaxIconSide) std::abort();
    if (icon->width <= 0 || icon->height <= 0 || static_cast<uint32_t>(icon->width) > kMaxIconSide ||
        static_cast<uint32_t>(icon->height) > kMaxIconSide)
      std::abort();
    if (icon->pixels.size() != static_cast<size_t>(icon->width) * static_cast<size_t>(icon->height) * 4) std::abort();
  }
  return 0;
}
