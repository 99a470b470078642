/*
 * Builds small picture headers byte by byte and checks that the size read back is the one put in.
 * le and be write the numbers, and the builders for each format place them at the offsets the
 * reader looks at. One table then runs whole, cut and foreign headers through picture_size.
 */
#include "core/picture_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvy {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string le(uint32_t v, int n) {
  std::string b;
  for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}
std::string be(uint32_t v, int n) {
  std::string b;
  for (int i = n; i-- > 0;) b += static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

// A header claiming `w` x `h` in each form, with no picture behind it.
std::string png(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) + std::string("\x08\x06\0\0\0", 5);
}
// The segment length of 20 counts its own two bytes, so 18 bytes of filler follow. The reader goes
// from the length at offset 4 to the frame marker at 24; cut to 20 bytes, the file ends before it.
std::string jpeg(uint32_t w, uint32_t h) {
  // A start of image, an application segment of 20 bytes, then the frame.
  return std::string("\xff\xd8\xff\xe0", 4) + be(20, 2) + std::string(18, 'x') + std::string("\xff\xc0", 2) + be(11, 2) +
         "\x08" + be(h, 2) + be(w, 2) + std::string("\x01\x01\x11\x00", 4);
}
std::string webp(const std::string& chunk, const std::string& body) { return "RIFF" + le(100, 4) + "WEBP" + chunk + le(10, 4) + body; }
std::string vp8(uint32_t w, uint32_t h) { return webp("VP8 ", std::string("\0\0\0\x9d\x01\x2a", 6) + le(w, 2) + le(h, 2)); }
// Both sizes are stored less one in 14 bits: 16384 becomes 0x3fff, the largest value that fits,
// and a height of 3 becomes 2 shifted up by 14.
std::string vp8l(uint32_t w, uint32_t h) { return webp("VP8L", "\x2f" + le((w - 1) | ((h - 1) << 14), 4)); }
std::string vp8x(uint32_t w, uint32_t h) { return webp("VP8X", std::string(4, '\0') + le(w - 1, 3) + le(h - 1, 3)); }

// The PNG cut to 20 bytes still has its width but not its height. The lossy WebP of zeros is long
// enough, 30 bytes, so only its start code is wrong.
TEST(PictureHeader, SizeFromEachKindOfHeader) {
  struct Case {
    std::string what, bytes;
    std::optional<PictureSize> size;
  } cases[] = {
      {"PNG", png(16000, 16000), PictureSize{16000, 16000}},
      {"PNG cut short", png(64, 48).substr(0, 20), std::nullopt},
      {"JPEG", jpeg(640, 480), PictureSize{640, 480}},
      {"JPEG cut before its frame", jpeg(640, 480).substr(0, 20), std::nullopt},
      {"lossy WebP", vp8(300, 200), PictureSize{300, 200}},
      {"lossy WebP without its start code", webp("VP8 ", std::string(10, '\0')), std::nullopt},
      {"lossless WebP", vp8l(16384, 3), PictureSize{16384, 3}},
      {"extended WebP", vp8x(60000, 60000), PictureSize{60000, 60000}},
      {"WebP of an unknown chunk", webp("ALPH", std::string(10, '\0')), std::nullopt},
      {"a RIFF file that is not WebP", "RIFF" + le(100, 4) + "WAVEfmt " + std::string(20, '\0'), std::nullopt},
      {"GIF", "GIF89a" + le(10, 2) + le(10, 2), std::nullopt},
      {"words", "just some words about a logo", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_size(bytes_of(c.bytes)), c.size) << c.what;
  EXPECT_EQ(jpeg_frame_marker(bytes_of(jpeg(1, 1))), 0xc0);
  EXPECT_EQ(jpeg_frame_marker(bytes_of(png(1, 1))), std::nullopt);
}

}  // namespace
}  // namespace orvy
