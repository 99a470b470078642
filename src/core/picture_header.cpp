#include "core/picture_header.h"

#include <algorithm>
#include <string_view>

namespace orvy {

namespace {

uint32_t big_endian(std::span<const uint8_t> b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
  return v;
}

uint32_t little_endian(std::span<const uint8_t> b, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

std::string_view text_at(std::span<const uint8_t> b, size_t at, size_t n) {
  if (b.size() < at + n) return {};
  return std::string_view(reinterpret_cast<const char*>(b.data()) + at, n);
}

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(std::span<const uint8_t> b) {
  return b.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin());
}
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }
bool is_webp(std::span<const uint8_t> b) { return text_at(b, 0, 4) == "RIFF" && text_at(b, 8, 4) == "WEBP"; }

// The IHDR chunk comes first, right after the signature.
std::optional<PictureSize> png_size(std::span<const uint8_t> b) {
  if (text_at(b, 12, 4) != "IHDR" || b.size() < 24) return std::nullopt;
  return PictureSize{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}

// The frame header (a start-of-frame segment) comes before any scan: the
// segments before it are walked by their lengths.
struct JpegFrame {
  uint8_t marker;
  PictureSize size;
};
std::optional<JpegFrame> jpeg_frame(std::span<const uint8_t> b) {
  if (!is_jpeg(b)) return std::nullopt;
  size_t i = 2;
  while (i + 1 < b.size()) {
    if (b[i] != 0xff) return std::nullopt;
    uint8_t marker = b[i + 1];
    if (marker == 0xff) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda || i + 2 > b.size()) return std::nullopt;  // ends, or a scan before the frame
    size_t length = big_endian(b, i, 2);
    if (length < 2) return std::nullopt;
    bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 7 || i + 7 > b.size()) return std::nullopt;
      return JpegFrame{marker, PictureSize{big_endian(b, i + 5, 2), big_endian(b, i + 3, 2)}};
    }
    i += length;
  }
  return std::nullopt;
}

// The first chunk after "WEBP" says: a lossy picture (VP8) gives its size
// after its frame's start code, a lossless one (VP8L) in 14-bit fields after
// its signature, an extended one (VP8X) as 24-bit sizes less one.
std::optional<PictureSize> webp_size(std::span<const uint8_t> b) {
  const std::string_view chunk = text_at(b, 12, 4);
  if (chunk == "VP8 ") {
    if (b.size() < 30 || b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return std::nullopt;
    return PictureSize{little_endian(b, 26, 2) & 0x3fff, little_endian(b, 28, 2) & 0x3fff};
  }
  if (chunk == "VP8L") {
    if (b.size() < 25 || b[20] != 0x2f) return std::nullopt;
    const uint32_t bits = little_endian(b, 21, 4);
    return PictureSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (chunk == "VP8X") {
    if (b.size() < 30) return std::nullopt;
    return PictureSize{little_endian(b, 24, 3) + 1, little_endian(b, 27, 3) + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> picture_size(std::span<const uint8_t> bytes) {
  if (is_png(bytes)) return png_size(bytes);
  if (auto frame = jpeg_frame(bytes)) return frame->size;
  if (is_webp(bytes)) return webp_size(bytes);
  return std::nullopt;
}

std::optional<uint8_t> jpeg_frame_marker(std::span<const uint8_t> bytes) {
  if (auto frame = jpeg_frame(bytes)) return frame->marker;
  return std::nullopt;
}

}  // namespace orvy
