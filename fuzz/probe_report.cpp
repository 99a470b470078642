// A video's kept ffprobe report (media/<hash>/probe.json) as the worker
// reads it back: the input is the report, kept beside the identity of the
// file it describes. No crash and no undefined arithmetic on any report, and
// facts taken from one are sizes and lengths a run can use.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media_tools.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  fs::path folder, video, kept;
  std::string identity;
  Scratch() {
    char name[] = "/tmp/orvy-fuzz-probe-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    folder = name;
    video = folder / "video.mp4";
    kept = folder / "probe.json";
    std::ofstream(video) << "not a video";
    struct stat st {};
    if (::stat(video.c_str(), &st) != 0) std::abort();
    auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    identity = "{\"dev\":" + std::to_string(static_cast<unsigned long long>(st.st_dev)) +
               ",\"ino\":" + std::to_string(static_cast<unsigned long long>(st.st_ino)) +
               ",\"size\":" + std::to_string(static_cast<long long>(st.st_size)) +
               ",\"mtime_ns\":" + std::to_string(ns(st.st_mtim)) + ",\"ctime_ns\":" + std::to_string(ns(st.st_ctim)) + "}";
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  {
    std::ofstream kept(scratch.kept, std::ios::binary | std::ios::trunc);
    kept << "{\"file\":" << scratch.identity << ",\"report\":";
    kept.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    kept << "}";
  }
  // No ffprobe: a report that is not taken cannot be replaced by a fresh one.
  auto facts = orvy::worker::probe_video_kept("/nonexistent/ffprobe", scratch.video, scratch.kept);
  if (facts) {
    if (facts->width <= 0 || facts->height <= 0 || !(facts->duration_s > 0) || !std::isfinite(facts->duration_s))
      std::abort();
    if (facts->display_width <= 0 || facts->display_height <= 0) std::abort();
  }
  return 0;
}
