/*
 * Turns the bytes of a PNG or JPEG file into RGBA pixels by way of gdk-pixbuf. The cheap checks
 * come first and work on the bytes alone: signature, then stated size, then the JPEG's coding.
 * Only a picture that passes them reaches the decoder, which is told the format found by the
 * signature instead of guessing it. Failures come back as text in the Result, and no state is kept
 * between calls.
 */
#include "host/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace orvy::host {

namespace {

bool is_png(std::span<const uint8_t> b) {
  constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), b.begin());
}
bool is_jpeg(std::span<const uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

// Baseline, extended and progressive JPEG: the Huffman-coded kinds every
// picture tool writes. The others (arithmetic-coded, lossless, hierarchical)
// are refused before decoding: no icon needs them, and a damaged
// arithmetic-coded picture of a few hundred bytes keeps the decoder busy
// for minutes.
bool common_jpeg_coding(uint8_t marker) { return marker == 0xc0 || marker == 0xc1 || marker == 0xc2; }

// Owns one reference to the loader, which each way out after its creation must release.
Result<RgbaImage> decode(std::span<const uint8_t> bytes, const char* type) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  auto failure = [&](const char* fallback) {
    // The message is copied before g_clear_error frees it.
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return fail(text);
  };
  if (!loader) return failure("The image format is unknown");
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    // gdk-pixbuf closes the loader itself when a write fails with an error, so it is closed here
    // only if none was set.
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return failure("The image format is unknown");
  }
  // This pixbuf is borrowed from the loader, so the loader must stay until the pixels are copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return fail("The image format is unknown");
  }
  // Both branches yield a reference of our own, so one unref below fits either. Added alpha is
  // fully opaque, and FALSE keeps any colour from being made transparent.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  // The result has no padding between rows, while the pixbuf's stride may be wider than width * 4,
  // so rows are copied one by one.
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    std::copy_n(pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(image.width) * 4,
                image.pixels.begin() + static_cast<ptrdiff_t>(y) * image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace

Result<RgbaImage> decode_icon(std::span<const uint8_t> bytes) {
  bool png = is_png(bytes);
  if (!png && !is_jpeg(bytes)) return fail("The icon is not a PNG or JPEG picture.");
  auto size = picture_size(bytes);
  if (!size) return fail("The icon's size cannot be read: the picture is damaged.");
  if (size->width == 0 || size->height == 0 || size->width > kMaxIconSide || size->height > kMaxIconSide)
    return fail(fmt::format("The icon is {} × {} pixels; an icon is at most {} × {}.", size->width, size->height,
                            kMaxIconSide, kMaxIconSide));
  // Testing `png` first keeps the frame marker from being looked for in a PNG, which has none.
  if (!png && !common_jpeg_coding(*jpeg_frame_marker(bytes)))
    return fail("The icon is a JPEG picture of an unusual kind (arithmetic-coded, lossless or hierarchical); "
                "save it as an ordinary JPEG or a PNG.");
  return decode(bytes, png ? "png" : "jpeg");
}

}  // namespace orvy::host
