// Measures the worker's `process` verb on a generated 10-minute 720p video
// with speech (espeak-ng reading a text over and over), asked for a 60 s cut
// with 12 stills, against one plain ffmpeg decode pass of the same file in the
// same run: once as it is, once listening to the speech (--transcribe). The
// decode is timed before and after the runs and the two averaged, so that a
// machine whose load changes weighs on both sides. Each run's peak memory is
// the largest of the worker and every ffmpeg it waited for. A listening run
// also gives the time until its progress says the cut is ready (the rest of
// what is said is heard after that).
// Targets: without listening at most 1.2x the decode; listening, the cut
// ready within 1.6x and the whole run within 2.2x; no process over 400 MiB.
//
//   [ORVY_BENCH_WORKER=<worker>] [ORVY_BENCH_VIDEO=<long.mp4>] build/bench/process_bench [minutes] [--no-listening]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "long_video.h"

using namespace orvy;
namespace fs = std::filesystem;
using bench::timed;

int main(int argc, char** argv) {
  int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  bool listening = !(argc > 2 && std::string(argv[2]) == "--no-listening");
  std::string tmpl = (fs::temp_directory_path() / "orvy-process-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  // ORVY_BENCH_WORKER names another worker to measure (an older build, say).
  const char* other = std::getenv("ORVY_BENCH_WORKER");
  const fs::path worker = other && *other ? fs::path(other) : fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  const auto base = bench::make_baseline(dir, minutes);
  if (!base) return 1;
  bool ok = false;

  auto env = bench::worker_environment(dir);
  struct Run {
    bool listen;
    double seconds;
    double ready_s;  // until the cut is ready; -1 when not told
    long peak_kib;
  };
  std::vector<Run> runs;
  for (bool listen : {false, true}) {
    if (listen && !listening) continue;
    const fs::path peak_file = dir / "peak";
    ProcessOptions process;
    process.argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string(), worker.string(), "process",
                    base->video.string(), "--project-folder", "--no-draft", "--duration", "60s", "--prefer", "auto",
                    "--stills", "12", "--use-premade", listen ? "--transcribe" : "--no-transcribe"};
    process.env = env;
    process.env->push_back("ORVY_PROGRESS=json");
    std::string err;
    double ready_s = -1;
    double process_s = bench::timed_until(process, "ready", ready_s, ok, &err);
    if (!ok) {
      std::fprintf(stderr, "process failed: %s\n", err.c_str());
      return 1;
    }
    runs.push_back({listen, process_s, ready_s, bench::peak_kib(peak_file)});
    fs::remove_all(dir / "work");
    fs::remove_all(dir / "out");
  }
  double decode_after_s = timed(base->decode, ok);
  if (!ok) return 1;
  const double decode_mean = (base->decode_s + decode_after_s) / 2;
  std::printf("decode pass                 %.2f s (%.2f s before the runs, %.2f s after)\n", decode_mean,
              base->decode_s, decode_after_s);
  bool all_ok = true;
  for (const auto& r : runs) {
    double ratio = r.seconds / decode_mean;
    const double target = r.listen ? 2.2 : 1.2;
    bool good = ratio <= target && r.peak_kib >= 0 && r.peak_kib < 400 * 1024;
    if (r.listen) {
      const double ready = r.ready_s / decode_mean;
      const bool ready_good = r.ready_s >= 0 && ready <= 1.6;
      good = good && ready_good;
      std::printf("process (60 s), transcribe, cut ready  %.2f s, %.2fx (target at most 1.60x) %s\n", r.ready_s, ready,
                  ready_good ? "ok" : "OVER");
    }
    all_ok = all_ok && good;
    std::printf("process (60 s)%s   %.2f s, %.2fx (target at most %.2fx), peak %.0f MiB (target under 400) %s\n",
                r.listen ? ", transcribe" : "            ", r.seconds, ratio, target, r.peak_kib / 1024.0,
                good ? "ok" : "OVER");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 3;
}
