// Measures the worker's `detect` verb (people in every 500 ms of a video) on a
// 10-minute 720p video of two real people, against one plain ffmpeg decode
// pass of the same file, in rounds that take turns so that a machine whose
// load changes weighs on both alike. Target: at most 2.5x the decode. Each
// run's processor time (the program and every process it waited for, user
// and system) is reported beside its wall time.
//
//   build/bench/detect_bench [minutes] [rounds] [other worker] [video]
//
// With another worker program (say a copy of an older build's
// pipeline/orvy), each round runs it too, and both ratios are reported. The
// video is made once and kept in the benches' cache folder; its shots are
// slow pans over photographs, in which the picture moves a pixel every few
// seconds. Another video may be given in its place (say one where
// everything moves on every frame). Each round also gives the machine's
// load average as it ends.
#include <sys/resource.h>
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

// Processor seconds used so far by the children this program has waited for.
double children_cpu_s() {
  rusage r{};
  ::getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One run's wall and processor seconds; negative seconds when it failed.
struct Run {
  double wall_s = -1, cpu_s = 0;
};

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

// The decode pass of `video`.
Run decode_once(const fs::path& video) {
  const double cpu = children_cpu_s();
  bool ok = false;
  const double s = bench::timed(bench::decode_pass(video), ok);
  return ok ? Run{s, children_cpu_s() - cpu} : Run{};
}

// One detect run of `worker` on `video` in a work folder of its own.
Run detect_once(const fs::path& worker, const fs::path& video, const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir / "work", ec);
  ProcessOptions detect;
  detect.argv = {worker.string(), "detect", video.string(), "--from", "0"};
  detect.env = current_environment();
  detect.env->push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  detect.env->push_back("ORVY_PROGRESS=off");
  bool ok = false;
  std::string err;
  const double cpu = children_cpu_s();
  const double s = bench::timed(detect, ok, &err);
  if (!ok) std::fprintf(stderr, "detect with %s failed: %s\n", worker.c_str(), err.c_str());
  return ok ? Run{s, children_cpu_s() - cpu} : Run{};
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path other = argc > 3 ? fs::path(argv[3]) : fs::path();
  const auto video = argc > 4 ? std::optional(fs::path(argv[4])) : people_video(minutes);
  if (!video) return 1;
  std::string tmpl = (fs::temp_directory_path() / "orvy-detect-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path worker = fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  std::vector<double> ratios, other_ratios, decode_cpu, detect_cpu, other_cpu;
  for (int r = 0; r < rounds; ++r) {
    const Run decode = decode_once(*video);
    if (decode.wall_s < 0) return 1;
    const Run detect = detect_once(worker, *video, dir);
    if (detect.wall_s < 0) return 1;
    ratios.push_back(detect.wall_s / decode.wall_s);
    decode_cpu.push_back(decode.cpu_s);
    detect_cpu.push_back(detect.cpu_s);
    std::printf("round %d: decode %.2f s (cpu %.1f s), detect %.2f s (%.2fx, cpu %.1f s)", r + 1, decode.wall_s,
                decode.cpu_s, detect.wall_s, detect.wall_s / decode.wall_s, detect.cpu_s);
    if (!other.empty()) {
      const Run o = detect_once(other, *video, dir);
      if (o.wall_s < 0) return 1;
      other_ratios.push_back(o.wall_s / decode.wall_s);
      other_cpu.push_back(o.cpu_s);
      std::printf(", other worker %.2f s (%.2fx, cpu %.1f s)", o.wall_s, o.wall_s / decode.wall_s, o.cpu_s);
    }
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf(", load %.2f %.2f %.2f", load[0], load[1], load[2]);
    std::printf("\n");
    std::fflush(stdout);
  }
  const double ratio = median(ratios);
  std::printf("decode        median cpu %.1f s\n", median(decode_cpu));
  std::printf("detect        median %.2fx one decode (target at most %.2fx) %s, cpu %.1f s\n", ratio, kTarget,
              ratio <= kTarget ? "ok" : "OVER", median(detect_cpu));
  if (!other.empty())
    std::printf("other worker  median %.2fx one decode, cpu %.1f s\n", median(other_ratios), median(other_cpu));
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= kTarget ? 0 : 3;
}
