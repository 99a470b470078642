#include "host/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvy::host {

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  auto failure = [&](const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    g_clear_error(&error);
    return fail(text);
  };
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return failure("The image format is unknown");
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return fail("The image format is unknown");
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y)
    std::copy_n(pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(image.width) * 4,
                image.pixels.begin() + static_cast<ptrdiff_t>(y) * image.width * 4);
  g_object_unref(rgba);
  g_object_unref(loader);
  return image;
}

}  // namespace orvy::host
