/*
 * Finds the thumbnail strip of a prepared video and checks it before use. A folder's manifest.json
 * is parsed strictly into a RawManifest, its version is compared, and the image it names must be a
 * regular file in that same folder; early.json stands in when there is no usable manifest. The
 * parsers report what is wrong through Result, while the folder readers turn each such failure
 * into an empty optional, so a listing simply shows no strip. Nothing is cached: each call reads
 * the disk again.
 */
#include "media/strip.h"

#include <limits>

#include "core/files.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "places/work_dir.h"

namespace orvy::media {

namespace {

// Three outcomes: an error for a missing required member, a null pointer for a missing optional
// one, otherwise a pointer into `object`, valid only while that object lives. A member whose value
// is JSON null is present, so its pointer is not null.
Result<const Json*> member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  return &*it;
}

// Non-negative integers may be held as signed or unsigned, so both forms are tested before the
// cast. 4294967295 passes; 4294967296, -1 and a floating-point 3.0 fail.
Result<uint32_t> as_u32(const Json& v, const char* key) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(v.get<uint64_t>());
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
      v.get<int64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(v.get<int64_t>());
  return fail(fmt::format("invalid value for `{}`: expected u32", key));
}

// Whole numbers are accepted too, and neither sign nor size is checked: an interval of 0 or below
// gets through.
Result<double> as_number(const Json& v, const char* key) {
  if (v.is_number()) return v.get<double>();
  return fail(fmt::format("invalid value for `{}`: expected f64", key));
}

Result<std::string> as_text(const Json& v, const char* key) {
  if (v.is_string()) return v.get<std::string>();
  return fail(fmt::format("invalid value for `{}`: expected a string", key));
}

// Stops at the first bad member in the order read here, not the order in the text. Zero is a valid
// count or size, so code that divides by one must check it first.
Result<StripGeometry> strip_from(const Json& v) {
  if (!v.is_object()) return fail("invalid type: expected struct StripGeometry");
  StripGeometry g;
  struct U32 {
    const char* key;
    uint32_t* out;
  };
  auto path = member(v, "path", true);
  if (!path) return fail(path.error());
  auto text = as_text(**path, "path");
  if (!text) return fail(text.error());
  g.path = std::move(*text);
  // Each entry pairs a key with the field of g it fills, so a new u32 member needs only one more
  // entry.
  for (U32 f : {U32{"columns", &g.columns}, U32{"rows", &g.rows}, U32{"tile_width", &g.tile_width},
                U32{"tile_height", &g.tile_height}, U32{"count", &g.count}}) {
    auto m = member(v, f.key, true);
    if (!m) return fail(m.error());
    auto n = as_u32(**m, f.key);
    if (!n) return fail(n.error());
    *f.out = *n;
  }
  auto interval = member(v, "interval_s", true);
  if (!interval) return fail(interval.error());
  auto n = as_number(**interval, "interval_s");
  if (!n) return fail(n.error());
  g.interval_s = *n;
  return g;
}

// The error_code overload keeps this from throwing: a path that is missing or cannot be looked at
// counts as no file.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::filesystem::path media_folder_for(std::string_view hash) {
  return places::resolve_work_dir() / "media" / std::string(hash);
}

// The text is the bare geometry object; in a manifest the same object sits under `strip`.
Result<StripGeometry> parse_strip_geometry(std::string_view text) {
  auto v = parse_json_strict(text);
  if (!v) return fail(v.error());
  return strip_from(*v);
}

Result<RawManifest> parse_raw_manifest(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json& v = *parsed;
  if (!v.is_object()) return fail("invalid type: expected struct RawManifest");
  RawManifest m;

  // The version is only read here; read_media_strip_in decides whether it is acceptable. A
  // manifest of another version still has to hold the required members to parse.
  auto version = member(v, "version", true);
  if (!version) return fail(version.error());
  auto n = as_u32(**version, "version");
  if (!n) return fail(n.error());
  m.version = *n;

  auto proxy = member(v, "proxy", true);
  if (!proxy) return fail(proxy.error());
  auto proxy_text = as_text(**proxy, "proxy");
  if (!proxy_text) return fail(proxy_text.error());
  m.proxy = std::move(*proxy_text);

  auto strip = member(v, "strip", false);
  if (!strip) return fail(strip.error());
  // The first test is for a missing member, the second for an explicit null, and both leave the
  // strip empty. A strip that is present but malformed fails the whole manifest.
  if (*strip && !(*strip)->is_null()) {
    auto g = strip_from(**strip);
    if (!g) return fail(g.error());
    m.strip = std::move(*g);
  }

  auto peaks = member(v, "peaks", false);
  if (!peaks) return fail(peaks.error());
  if (*peaks && !(*peaks)->is_null()) {
    auto t = as_text(**peaks, "peaks");
    if (!t) return fail(t.error());
    m.peaks = std::move(*t);
  }

  auto hz = member(v, "peaks_hz", true);
  if (!hz) return fail(hz.error());
  auto hz_n = as_number(**hz, "peaks_hz");
  if (!hz_n) return fail(hz_n.error());
  m.peaks_hz = *hz_n;

  auto rotation = member(v, "rotation", false);
  if (!rotation) return fail(rotation.error());
  // Missing means 0, but unlike `strip` and `peaks` an explicit null is an error.
  if (*rotation) {
    const Json& r = **rotation;
    bool fits = false;
    // Unsigned values are compared as unsigned first, since a very large one would turn negative
    // as int64_t. 2147483648 is refused here, and -90 takes the signed branch.
    if (r.is_number_unsigned()) {
      fits = r.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      if (fits) m.rotation = static_cast<int32_t>(r.get<uint64_t>());
    } else if (r.is_number_integer()) {
      int64_t x = r.get<int64_t>();
      fits = x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max();
      if (fits) m.rotation = static_cast<int32_t>(x);
    }
    if (!fits) return fail("invalid value for `rotation`: expected i32");
  }

  auto duration = member(v, "duration_s", true);
  if (!duration) return fail(duration.error());
  auto d = as_number(**duration, "duration_s");
  if (!d) return fail(d.error());
  m.duration_s = *d;
  return m;
}

std::optional<std::filesystem::path> media_file_in(const std::filesystem::path& folder, std::string_view name) {
  // The worker writes bare names; anything else could point outside the folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  // With an absolute right side, path's operator/ drops the folder altogether, so the '/' test has
  // to come before this join.
  std::filesystem::path p = folder / std::string(name);
  if (!is_file(p)) return std::nullopt;
  return p;
}

std::optional<MediaStrip> read_media_strip(std::string_view hash) {
  return read_media_strip_in(media_folder_for(hash));
}

std::set<std::string> prepared_media_folders(const std::filesystem::path& media_root) {
  std::set<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and the loop never starts; an error while advancing
  // ends it and keeps the names found so far.
  for (std::filesystem::directory_iterator it(media_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;  // one entry that cannot be looked at ends nothing but itself
    if (it->is_directory(kind_ec)) names.insert(it->path().filename().string());
  }
  return names;
}

namespace {

// The few frames the worker takes first (early.json), which stay when the
// rest was cleared away or was never made.
std::optional<MediaStrip> read_early_strip_in(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / "early.json");
  if (!text) return std::nullopt;
  auto strip = parse_strip_geometry(*text);
  if (!strip) return std::nullopt;
  // A geometry without its image is useless to a listing, so a missing file counts as no strip.
  auto image = media_file_in(folder, strip->path);
  if (!image) return std::nullopt;
  return MediaStrip{std::move(*strip), path_text(*image)};
}

}  // namespace

std::optional<MediaStrip> read_media_strip_in(const std::filesystem::path& folder) {
  auto text = read_whole_file(folder / "manifest.json");
  // A missing file becomes a failed Result, so the test below covers missing, unparsable and
  // wrong-version manifests alike.
  auto manifest = text ? parse_raw_manifest(*text) : Result<RawManifest>(fail(std::string("no manifest")));
  if (!manifest || manifest->version != 2) return read_early_strip_in(folder);
  // A readable version 2 manifest has the last word: if it has no strip, or its image is gone,
  // early.json is not tried.
  if (!manifest->strip) return std::nullopt;
  auto image = media_file_in(folder, manifest->strip->path);
  if (!image) return std::nullopt;
  return MediaStrip{std::move(*manifest->strip), path_text(*image)};
}

void write_strip_entry(Json& out, const StripGeometry* strip) {
  if (!strip) {
    // The member is written even without a strip, so readers find null rather than a missing key.
    out["strip"] = nullptr;
    return;
  }
  Json s = Json::object();
  // This is the bare file name from the geometry, not the absolute strip_path of MediaStrip.
  s["path"] = strip->path;
  s["columns"] = strip->columns;
  s["rows"] = strip->rows;
  s["tile_width"] = strip->tile_width;
  s["tile_height"] = strip->tile_height;
  s["interval_s"] = strip->interval_s;
  s["count"] = strip->count;
  out["strip"] = std::move(s);
}

}  // namespace orvy::media
