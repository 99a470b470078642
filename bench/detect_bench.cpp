// Measures the worker's `detect` verb (people in every 500 ms of a video) on a
// 10-minute 720p video of two real people, against one plain ffmpeg decode
// pass of the same file, in rounds that take turns so that a machine whose
// load changes weighs on both alike. Target: at most 2.5x the decode.
//
//   build/bench/detect_bench [minutes] [rounds] [other worker]
//
// With another worker program (say a copy of an older build's
// pipeline/orvy), each round runs it too, and both ratios are reported. The
// video is made once and kept in the benches' cache folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "long_video.h"
#include "people/testdata/two_people_video.h"

using namespace orvy;
namespace fs = std::filesystem;

namespace {

constexpr double kTarget = 2.5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The video of two people, made once per length and kept.
std::optional<fs::path> people_video(int minutes) {
  const fs::path cache = bench::bench_cache();
  const fs::path kept = cache / fmt::format("two-people-{}m.mp4", minutes);
  std::error_code ec;
  if (fs::is_regular_file(kept, ec)) return kept;
  fs::create_directories(cache, ec);
  const fs::path making = cache / fmt::format("two-people-{}m.{}.mp4", minutes, ::getpid());
  std::printf("making a %d-minute 720p video of two people...\n", minutes);
  // Four shots, each a quarter of the length.
  if (auto made = testing::make_two_people_video(making, minutes * 15, 1280, "veryfast"); !made.empty()) {
    std::fprintf(stderr, "could not make the video: %s\n", made.c_str());
    fs::remove(making, ec);
    return std::nullopt;
  }
  fs::rename(making, kept, ec);
  return ec ? std::nullopt : std::optional(kept);
}

// One detect run of `worker` on `video` in a work folder of its own; its
// seconds, or a negative number when it failed.
double detect_once(const fs::path& worker, const fs::path& video, const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir / "work", ec);
  ProcessOptions detect;
  detect.argv = {worker.string(), "detect", video.string(), "--from", "0"};
  detect.env = current_environment();
  detect.env->push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  detect.env->push_back("ORVY_PROGRESS=off");
  bool ok = false;
  std::string err;
  const double s = bench::timed(detect, ok, &err);
  if (!ok) std::fprintf(stderr, "detect with %s failed: %s\n", worker.c_str(), err.c_str());
  return ok ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path other = argc > 3 ? fs::path(argv[3]) : fs::path();
  const auto video = people_video(minutes);
  if (!video) return 1;
  std::string tmpl = (fs::temp_directory_path() / "orvy-detect-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path worker = fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  std::vector<double> ratios, other_ratios;
  for (int r = 0; r < rounds; ++r) {
    bool ok = false;
    const double decode_s = bench::timed(bench::decode_pass(*video), ok);
    if (!ok) return 1;
    const double detect_s = detect_once(worker, *video, dir);
    if (detect_s < 0) return 1;
    ratios.push_back(detect_s / decode_s);
    std::printf("round %d: decode %.2f s, detect %.2f s (%.2fx)", r + 1, decode_s, detect_s, detect_s / decode_s);
    if (!other.empty()) {
      const double other_s = detect_once(other, *video, dir);
      if (other_s < 0) return 1;
      other_ratios.push_back(other_s / decode_s);
      std::printf(", other worker %.2f s (%.2fx)", other_s, other_s / decode_s);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  const double ratio = median(ratios);
  std::printf("detect        median %.2fx one decode (target at most %.2fx) %s\n", ratio, kTarget,
              ratio <= kTarget ? "ok" : "OVER");
  if (!other.empty()) std::printf("other worker  median %.2fx one decode\n", median(other_ratios));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= kTarget ? 0 : 3;
}
