#include "render/caption_pictures.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <ass/ass.h>
#include <fmt/format.h>

#include "core/files.h"
#include "core/paths.h"

namespace orvy::worker {

namespace {

// libass, loaded when captions are first drawn: the worker's other verbs
// never map it and the libraries it brings (fontconfig, FreeType, HarfBuzz,
// GLib). ffmpeg's subtitle filter is built on the same library. Each
// function used is named once below, as ass_<name>, and found as such.
#define ORVY_LIBASS_FUNCTIONS(F)                                                                        \
  F(library_init) F(library_done) F(set_message_cb) F(set_fonts_dir) F(set_extract_fonts) F(renderer_init) \
  F(renderer_done) F(set_frame_size) F(set_storage_size) F(set_fonts) F(read_memory) F(free_track) F(render_frame)

struct LibAss {
#define ORVY_LIBASS_POINTER(name) decltype(&::ass_##name) name = nullptr;
  ORVY_LIBASS_FUNCTIONS(ORVY_LIBASS_POINTER)
#undef ORVY_LIBASS_POINTER
};

// The library, or null when it cannot be loaded.
const LibAss* libass() {
  static const std::optional<LibAss> loaded = []() -> std::optional<LibAss> {
    void* handle = ::dlopen("libass.so.9", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    LibAss l;
    bool all = true;
#define ORVY_LIBASS_FIND(name)                                                  \
  l.name = reinterpret_cast<decltype(l.name)>(::dlsym(handle, "ass_" #name)); \
  all = all && l.name;
    ORVY_LIBASS_FUNCTIONS(ORVY_LIBASS_FIND)
#undef ORVY_LIBASS_FIND
    if (!all) return std::nullopt;  // a library without them all is left loaded, unused
    return l;
  }();
  return loaded ? &*loaded : nullptr;
}
#undef ORVY_LIBASS_FUNCTIONS

void quiet(int, const char*, va_list, void*) {}

struct Ass {
  const LibAss& lib;
  ASS_Library* library = nullptr;
  ASS_Renderer* renderer = nullptr;
  ASS_Track* track = nullptr;
  explicit Ass(const LibAss& l) : lib(l) {}
  // Sets libass up for a width×height picture as ffmpeg's subtitle filter
  // does (fonts folder included) and reads the script. False when it cannot:
  // no renderer, or (with one) no track read.
  bool open(std::string script, int width, int height) {
    library = lib.library_init();
    if (!library) return false;
    lib.set_message_cb(library, quiet, nullptr);
    if (const char* fonts = std::getenv("ORVY_FONTS_DIR"); fonts && is_absolute_text(fonts))
      lib.set_fonts_dir(library, fonts);
    lib.set_extract_fonts(library, 1);
    renderer = lib.renderer_init(library);
    if (!renderer) return false;
    lib.set_frame_size(renderer, width, height);
    lib.set_storage_size(renderer, width, height);
    lib.set_fonts(renderer, nullptr, nullptr, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    track = lib.read_memory(library, script.data(), script.size(), nullptr);
    return track != nullptr;
  }
  Ass(const Ass&) = delete;
  Ass& operator=(const Ass&) = delete;
  ~Ass() {
    if (track) lib.free_track(track);
    if (renderer) lib.renderer_done(renderer);
    if (library) lib.library_done(library);
  }
};

// Override tags that change a picture within an event: karaoke fills,
// animated transforms, moves and fades.
bool changes_within_events(const std::string& script) {
  for (const char* tag : {"\\k", "\\K", "\\t(", "\\move", "\\fad"})
    if (script.find(tag) != std::string::npos) return true;
  return false;
}

// A rectangle of the picture, [x0, x1) × [y0, y1).
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  Box joined(const Box& b) const {
    if (empty()) return b;
    if (b.empty()) return *this;
    return {std::min(x0, b.x0), std::min(y0, b.y0), std::max(x1, b.x1), std::max(y1, b.y1)};
  }
};

// Where an image falls on the picture.
Box box_of(const ASS_Image& image) {
  return {image.dst_x, image.dst_y, image.dst_x + image.w, image.dst_y + image.h};
}

// Where a list of libass's images falls, all of them.
Box images_box(const ASS_Image* image) {
  Box box;
  for (; image; image = image->next) box = box.joined(box_of(*image));
  return box;
}

// libass's images laid one over another (each in its colour, its bitmap the
// coverage) onto the straight-alpha RGBA `rgba` of `box`, clear where they
// fall: what ffmpeg's subtitle filter blends onto a frame layer by layer, as
// one picture. Answers where they fell.
Box composite(const ASS_Image* images, const Box& box, std::vector<unsigned char>& rgba) {
  const int w = box.x1 - box.x0;
  Box drawn = images_box(images);
  drawn = {std::max(drawn.x0, box.x0), std::max(drawn.y0, box.y0), std::min(drawn.x1, box.x1),
           std::min(drawn.y1, box.y1)};
  if (drawn.empty()) return {};
  for (const ASS_Image* image = images; image; image = image->next) {
    const Box l = box_of(*image);
    const float r = static_cast<float>(image->color >> 24), g = static_cast<float>((image->color >> 16) & 255),
                b = static_cast<float>((image->color >> 8) & 255);
    const float opacity = static_cast<float>(255 - (image->color & 255)) / (255.0f * 255.0f);
    for (int y = std::max(l.y0, box.y0); y < std::min(l.y1, box.y1); ++y) {
      const unsigned char* cover = image->bitmap + static_cast<ptrdiff_t>(y - l.y0) * image->stride - l.x0;
      unsigned char* row = rgba.data() + static_cast<size_t>(y - box.y0) * w * 4;
      for (int x = std::max(l.x0, box.x0); x < std::min(l.x1, box.x1); ++x) {
        const float a = cover[x] * opacity;
        if (a <= 0) continue;
        unsigned char* p = row + (x - box.x0) * 4;
        const float below = p[3] / 255.0f * (1 - a), sum = a + below;
        p[0] = static_cast<unsigned char>((r * a + p[0] * below) / sum + 0.5f);
        p[1] = static_cast<unsigned char>((g * a + p[1] * below) / sum + 0.5f);
        p[2] = static_cast<unsigned char>((b * a + p[2] * below) / sum + 0.5f);
        p[3] = static_cast<unsigned char>(sum * 255.0f + 0.5f);
      }
    }
  }
  return drawn;
}

// RGBA pixels as a QOI image: quick to write and to read, and a caption's
// clear surroundings shrink to runs.
std::string qoi_image(const std::vector<unsigned char>& rgba, int w, int h) {
  std::string out = "qoif";
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 255);
  };
  be32(static_cast<uint32_t>(w));
  be32(static_cast<uint32_t>(h));
  out += static_cast<char>(4);  // RGBA
  out += static_cast<char>(0);  // sRGB colours, linear alpha
  std::array<std::array<unsigned char, 4>, 64> seen{};
  std::array<unsigned char, 4> prev = {0, 0, 0, 255};
  int run = 0;
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i) {
    const std::array<unsigned char, 4> px = {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]};
    if (px == prev) {
      if (++run == 62 || i + 1 == count) {
        out += static_cast<char>(0xc0 | (run - 1));
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      out += static_cast<char>(0xc0 | (run - 1));
      run = 0;
    }
    const int slot = (px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64;
    if (seen[slot] == px) {
      out += static_cast<char>(slot);
    } else {
      seen[slot] = px;
      if (px[3] == prev[3]) {
        const int dr = static_cast<signed char>(px[0] - prev[0]), dg = static_cast<signed char>(px[1] - prev[1]),
                  db = static_cast<signed char>(px[2] - prev[2]);
        const int dr_dg = dr - dg, db_dg = db - dg;
        if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
          out += static_cast<char>(0x40 | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
        } else if (dg >= -32 && dg <= 31 && dr_dg >= -8 && dr_dg <= 7 && db_dg >= -8 && db_dg <= 7) {
          out += static_cast<char>(0x80 | (dg + 32));
          out += static_cast<char>((dr_dg + 8) << 4 | (db_dg + 8));
        } else {
          out += static_cast<char>(0xfe);
          out.append(reinterpret_cast<const char*>(px.data()), 3);
        }
      } else {
        out += static_cast<char>(0xff);
        out.append(reinterpret_cast<const char*>(px.data()), 4);
      }
    }
    prev = px;
  }
  out.append(7, '\0');
  out += '\x01';
  return out;
}

// Each picture read on a clock of milliseconds: ffmpeg times the whole list
// on its first file's clock, 25 pictures a second for an image, which would
// move the captions' changes by up to 20 ms.
constexpr const char* kMillisecondClock = "option framerate 1000\n";

}  // namespace

Result<std::optional<CaptionPictures>> draw_caption_pictures(const fs::path& script, int width, int height,
                                                             double from_s, double length_s, const fs::path& folder) {
  auto text = read_whole_file(script);
  if (!text) return fail(fmt::format("Orvy could not read the captions ({}).", path_text(script)));
  const LibAss* lib = libass();
  if (!lib || changes_within_events(*text) || width <= 0 || height <= 0 || length_s <= 0) return std::nullopt;

  Ass ass(*lib);
  if (!ass.open(*text, width, height)) {
    if (!ass.renderer) return std::nullopt;
    return fail(fmt::format("Orvy could not read the captions ({}).", path_text(script)));
  }

  // The stretch's clock in milliseconds; the pictures change only where an
  // event starts or ends.
  const double from_ms = from_s * 1000.0, to_ms = from_ms + length_s * 1000.0;
  std::vector<double> edges = {from_ms};
  for (int i = 0; i < ass.track->n_events; ++i) {
    const ASS_Event& e = ass.track->events[i];
    for (long long t : {e.Start, e.Start + e.Duration})
      if (t > from_ms && t < to_ms) edges.push_back(static_cast<double>(t));
  }
  std::sort(edges.begin() + 1, edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  edges.push_back(to_ms);
  // Each stretch is drawn at a whole millisecond inside it (libass's clock);
  // a stretch with none inside (under a millisecond, at an end) is left to
  // the one beside it. Each is drawn twice: first to find where any of them
  // draws (libass's images last only until it draws the next, and a long
  // cut has thousands of stretches), then onto the picture of that area.
  struct Stretch {
    double start_ms;
    long long at_ms;
    bool drawn;
  };
  std::vector<Stretch> stretches;
  Box box;
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    const auto first = static_cast<long long>(std::ceil(edges[k]));
    const long long at = std::max(first, static_cast<long long>(std::floor((edges[k] + edges[k + 1]) / 2)));
    if (static_cast<double>(at) >= edges[k + 1]) continue;
    const Box drawn = images_box(lib->render_frame(ass.renderer, ass.track, at, nullptr));
    box = box.joined(drawn);
    stretches.push_back({stretches.empty() ? from_ms : edges[k], at, !drawn.empty()});
  }
  // Where any stretch draws, on even lines and columns (the video's colours
  // are sampled in pairs of both).
  box = {std::max(0, box.x0 & ~1), std::max(0, box.y0 & ~1), std::min(width, (box.x1 + 1) & ~1),
         std::min(height, (box.y1 + 1) & ~1)};
  if (box.empty()) return std::nullopt;
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;

  // The blank picture stands between lines and after the end (each picture
  // is laid until the next one's time, and the last until the pictures
  // below end).
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 4, 0);
  if (auto r = write_file_atomically(folder / "blank.qoi", qoi_image(pixels, w, h)); !r) return fail(r.error());
  Box dirty;  // where the last picture drew
  const auto local_us = [&](double ms) { return std::llround((ms - from_ms) * 1000.0); };
  std::string list = "ffconcat version 1.0\n";
  for (size_t k = 0; k < stretches.size(); ++k) {
    std::string name = "blank.qoi";
    if (stretches[k].drawn) {
      for (int y = dirty.y0; y < dirty.y1; ++y)
        std::fill_n(pixels.begin() + (static_cast<ptrdiff_t>(y - box.y0) * w + (dirty.x0 - box.x0)) * 4,
                    (dirty.x1 - dirty.x0) * 4, 0);
      dirty = composite(lib->render_frame(ass.renderer, ass.track, stretches[k].at_ms, nullptr), box, pixels);
      name = fmt::format("c{:05}.qoi", k);
      if (auto r = write_file_atomically(folder / name, qoi_image(pixels, w, h)); !r) return fail(r.error());
    }
    // Times from the stretch's start in whole microseconds (the list's
    // clock), each a difference of rounded starts so that none drifts.
    const long long start = local_us(stretches[k].start_ms);
    const long long end = k + 1 < stretches.size() ? local_us(stretches[k + 1].start_ms) : local_us(to_ms);
    list += fmt::format("file {}\n{}duration {}.{:06}\n", name, kMillisecondClock, (end - start) / 1000000,
                        (end - start) % 1000000);
  }
  list += fmt::format("file blank.qoi\n{}duration 1\n", kMillisecondClock);
  const fs::path list_path = folder / "captions.ffconcat";
  if (auto r = write_file_atomically(list_path, list); !r) return fail(r.error());
  return CaptionPictures{.list = list_path, .x = box.x0, .y = box.y0};
}

std::optional<std::vector<InkBox>> script_ink(const std::string& script, int width, int height,
                                               const std::vector<long long>& at_ms) {
  const LibAss* lib = libass();
  if (!lib || width <= 0 || height <= 0) return std::nullopt;
  Ass ass(*lib);
  if (!ass.open(script, width, height)) return std::nullopt;
  std::vector<InkBox> out;
  for (long long at : at_ms) {
    const Box b = images_box(lib->render_frame(ass.renderer, ass.track, at, nullptr));
    out.push_back(b.empty() ? InkBox{} : InkBox{b.x0, b.y0, b.x1, b.y1});
  }
  return out;
}

}  // namespace orvy::worker
