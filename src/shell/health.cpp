/*
 * Answers two queries with JSON objects: one reports on the tools, database and work directory,
 * the other on version, system and architecture. A missing tool or database becomes a false or
 * null field, not an error.
 */
#include "shell/health.h"

#include <sys/stat.h>

#include "core/paths.h"
#include "core/text.h"
#include "library/library_db.h"
#include "media/ffprobe_location.h"
#include "places/work_dir.h"

namespace orvy::shell {

namespace {
// How a user on a Debian-based system gets ffmpeg and ffprobe.
constexpr const char* kFfmpegInstallHint = "sudo apt install ffmpeg";
}  // namespace

// Fixed by the compile target, not the running machine: a 32-bit x86 build on a 64-bit system
// still answers x86.
const char* app_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "powerpc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

Result<Json> health(host::CommandCall&) {
  auto ffprobe = media::locate_ffprobe();
  auto shipped = media::shipped_ffprobe_check();
  struct stat st;
  // Tests presence only: the database is not opened, so a locked one still counts.
  bool database = ::stat(library::library_db_path().c_str(), &st) == 0;
  Json out = Json::object();
  // Rests on the ffprobe lookup alone; ffmpeg itself is not looked up here.
  out["ffmpeg"] = ffprobe.has_value();
  out["ffmpeg_path"] = ffprobe ? Json(lossy_utf8(*ffprobe)) : Json(nullptr);
  out["ffmpeg_hint"] = kFfmpegInstallHint;
  out["ffmpeg_note"] =
      shipped.state == media::ShippedFfprobe::State::Broken ? Json(shipped.note) : Json(nullptr);
  out["database"] = database;
  out["work_dir"] = path_text(places::resolve_work_dir());
  return out;
}

Result<Json> about_this_orvy(host::CommandCall&) {
  Json out = Json::object();
  out["version"] = kAppVersion;
  out["os"] = kAppOs;
  out["arch"] = app_arch();
  return out;
}

}  // namespace orvy::shell
