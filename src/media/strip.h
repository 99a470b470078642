// Prepared media: the manifest the worker's `prepare` verb writes in
// <work>/media/<hash>/ and the thumbnail strip the listings show.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy::media {

// The grid of thumbnails in one strip image.
struct StripGeometry {
  std::string path;  // the image's file name, relative to the media folder
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t tile_width = 0;
  uint32_t tile_height = 0;
  double interval_s = 0;  // seconds of video between two thumbnails
  uint32_t count = 0;
};

// manifest.json as the worker writes it (layout version 2).
struct RawManifest {
  uint32_t version = 0;
  std::string proxy;
  std::optional<StripGeometry> strip;
  std::optional<std::string> peaks;
  double peaks_hz = 0;
  int32_t rotation = 0;
  double duration_s = 0;
};

// A prepared video's strip as the listings use it.
struct MediaStrip {
  StripGeometry geometry;
  std::string strip_path;  // absolute path of the image, as UTF-8 text
};

// <work>/media/<hash>, the hash used as given. Never fails.
std::filesystem::path media_folder_for(std::string_view hash);

// Strict readers: unknown members are ignored; a missing required member, a
// member of the wrong type or range, a member given twice, or anything but
// white space after the value fails with the reader's description.
Result<StripGeometry> parse_strip_geometry(std::string_view text);
Result<RawManifest> parse_raw_manifest(std::string_view text);

// A file a manifest names, inside the media folder: only a bare file name
// (no '/', not "." or "..") that is a regular file there counts. Never fails.
std::optional<std::filesystem::path> media_file_in(const std::filesystem::path& folder, std::string_view name);

// The strip of <work>/media/<hash>/: from a readable version-2 manifest
// with a strip whose image is an existing regular file; without such a
// manifest, the early strip (early.json) when its image exists. Never fails.
std::optional<MediaStrip> read_media_strip(std::string_view hash);

// The same for a media folder given as a path. Never fails.
std::optional<MediaStrip> read_media_strip_in(const std::filesystem::path& folder);

// The names of the folders in `media_root` (<work>/media), read in one
// directory scan, so a listing opens manifests only where a folder exists.
// No folder or an unreadable one: empty. Never fails.
std::set<std::string> prepared_media_folders(const std::filesystem::path& media_root);

// Writes the member "strip" of `out`: {path, columns, rows, tile_width,
// tile_height, interval_s, count} in that order, or null.
void write_strip_entry(Json& out, const StripGeometry* strip);
inline void write_strip_entry(Json& out, const std::optional<MediaStrip>& strip) {
  write_strip_entry(out, strip ? &strip->geometry : nullptr);
}

}  // namespace orvy::media
