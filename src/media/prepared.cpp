#include "media/prepared.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "core/file_hash_text.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "media/strip.h"

namespace orvy::media {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPieceLimit = 4ull << 20;

// A 32-bit float as the JSON number that writes it in its shortest form.
Json f32_value(double d) {
  float f;
  if (std::isnan(d) || std::abs(d) <= FLT_MAX) {
    f = static_cast<float>(d);
  } else if (std::abs(d) < 0x1.ffffffp127) {
    f = std::copysign(FLT_MAX, static_cast<float>(d > 0 ? 1 : -1));  // rounds down to the largest float
  } else {
    f = d > 0 ? INFINITY : -INFINITY;
  }
  if (!std::isfinite(f)) return Json(nullptr);
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
  return Json(std::strtod(std::string(buf, end).c_str(), nullptr));
}

// The peaks file: a JSON array of numbers, else nothing.
Json read_peaks(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text) return Json::array();
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_array()) return Json::array();
  Json out = Json::array();
  for (const auto& v : *parsed) {
    if (!v.is_number()) return Json::array();
    out.push_back(f32_value(v.get<double>()));
  }
  return out;
}

Json empty_status() {
  Json s = Json::object();
  s["ready"] = false;
  s["rotation"] = 0;
  s["duration_s"] = 0.0;
  s["proxy_path"] = nullptr;
  s["strip_path"] = nullptr;
  s["strip"] = nullptr;
  s["peaks"] = Json::array();
  s["peaks_hz"] = 0.0;
  return s;
}

// While the worker is still preparing: not ready, but the early strip once its image exists.
Json early_status(const fs::path& folder) {
  Json s = empty_status();
  auto text = read_whole_file(folder / "early.json");
  if (!text) return s;
  auto strip = parse_strip_geometry(*text);
  if (!strip) return s;
  auto image = media_file_in(folder, strip->path);
  if (!image) return s;
  s["strip_path"] = path_text(*image);
  write_strip_entry(s, &*strip);
  return s;
}

}  // namespace

Result<Json> media(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  if (!is_file_hash(*hash)) return empty_status();
  fs::path folder = media_folder_for(*hash);

  auto text = read_whole_file(folder / "manifest.json");
  if (!text) return early_status(folder);
  auto manifest = parse_raw_manifest(*text);
  if (!manifest || manifest->version != 2) return early_status(folder);

  auto proxy = media_file_in(folder, manifest->proxy);
  if (!proxy) return empty_status();

  Json peaks = Json::array();
  if (manifest->peaks)
    if (auto file = media_file_in(folder, *manifest->peaks)) peaks = read_peaks(*file);

  std::optional<fs::path> image;
  if (manifest->strip) image = media_file_in(folder, manifest->strip->path);

  Json s = Json::object();
  s["ready"] = true;
  s["rotation"] = manifest->rotation;
  s["duration_s"] = manifest->duration_s;
  s["proxy_path"] = path_text(*proxy);
  s["strip_path"] = image ? Json(path_text(*image)) : Json(nullptr);
  write_strip_entry(s, image ? &*manifest->strip : nullptr);
  s["peaks"] = std::move(peaks);
  s["peaks_hz"] = manifest->peaks_hz;
  return s;
}

namespace {

// The largest piece read without a pool: copying it costs the transport
// thread about as long as handing the call over would.
constexpr uint64_t kPieceReadNow = 1ull << 20;

// Opens `path`, a regular file, for reading; -1 when it is missing or not a
// regular file. `without_waiting`: only when every part of the path is in the
// kernel's lookup cache (EAGAIN otherwise), so that the open touches no disk.
int open_piece_file(const fs::path& path, bool without_waiting) {
  if (!without_waiting) return open_regular_file(path);
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_CACHED;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0) return errno == EAGAIN ? -2 : -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The piece, read as growing_preview reads it. `without_waiting`: nothing
// when any of it would wait on the disk (the path or the bytes not cached,
// or a piece too large to copy at once); the caller then reads it on a pool.
std::optional<Result<host::Bytes>> read_piece(host::CommandCall& call, bool without_waiting) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto offset = call.arg<uint64_t>("offset");
  if (!offset) return fail(offset.error());
  auto max = call.arg<uint64_t>("max");
  if (!max) return fail(max.error());
  if (!is_file_hash(*hash)) return fail("That is not a video Orvy knows.");

  host::Bytes out(8, 0);
  fs::path part = media_folder_for(*hash) / "proxy.part.mp4";
  // Only a regular file is read: a FIFO in its place would hold the call.
  int fd = open_piece_file(part, without_waiting);
  if (fd == -2) return std::nullopt;
  if (fd < 0) return out;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  uint64_t length = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(length >> (8 * i));
  if (length <= *offset) return out;

  uint64_t n = std::min({*max, length - *offset, kPieceLimit});
  if (without_waiting && n > kPieceReadNow) return std::nullopt;
  out.resize(8 + n);
  uint64_t got = 0;
  while (got < n) {
    iovec into{out.data() + 8 + got, n - got};
    ssize_t r = ::preadv2(fd, &into, 1, static_cast<off_t>(*offset + got), without_waiting ? RWF_NOWAIT : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (without_waiting && (errno == EAGAIN || errno == EOPNOTSUPP)) return std::nullopt;
      return fail(os_error_text(errno));
    }
    if (r == 0) break;
    got += static_cast<uint64_t>(r);
  }
  out.resize(8 + got);
  return out;
}

}  // namespace

Result<host::Bytes> growing_preview(host::CommandCall& call) { return *read_piece(call, false); }

std::optional<Result<host::Bytes>> growing_preview_now(host::CommandCall& call) { return read_piece(call, true); }

}  // namespace orvy::media
