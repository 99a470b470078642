// Measures the worker's `process` verb on a generated 720p video with speech
// (espeak-ng reading a text over and over), asked for a 60 s cut with 12
// stills, against one plain ffmpeg decode pass of the same file in the same
// run: once as it is, once listening to the speech (--transcribe). The decode
// is timed before the runs and after each, and each run is set against the
// mean of the passes around it, so that a machine whose load changes weighs
// on both sides. Each run's memory is the peak of the worker and every
// process it starts, their PSS summed, sampled while it works. A listening
// run also gives the time until its progress says the cut is ready (the rest
// of what is said is heard after that).
//
// The length is in minutes, or hours with an h ("3h"). The video is kept in
// the cache folder (ORVY_BENCH_CACHE, else ~/.cache/orvy-bench): ten minutes
// are encoded once; a longer video is copies of those joined without encoding.
//
// Targets: without listening at most 1.2x the decode and 350 MiB on ten
// minutes, at most 0.6x and 450 MiB from an hour on; listening, the cut
// ready within 1.6x, the whole run within 2.2x and 600 MiB.
//
// ORVY_BENCH_WORKER names another worker to measure (an older build, say).
// ORVY_BENCH_BEFORE names a second worker measured in the same run, in turns
// with the first (which goes first alternates round by round), so that the
// two are compared under the same load; `rounds` rounds of each.
//
//   [ORVY_BENCH_WORKER=<worker>] [ORVY_BENCH_BEFORE=<worker>] [ORVY_BENCH_VIDEO=<long.mp4>]
//     build/bench/process_bench [length] [--no-listening] [--rounds N] [--detail]
//
// --detail lists the processes at each run's peak with their PSS.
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

namespace {

// "10" is ten minutes, "3h" three hours; 0 when it is neither.
int minutes_of(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (n <= 0 || n > 24 * 60) return 0;
  if (*end == 0 || std::string(end) == "m") return static_cast<int>(n);
  if (std::string(end) == "h" && n <= 24) return static_cast<int>(n * 60);
  return 0;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  return fmt::format("{:.2f} {:.2f} {:.2f}", load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 10, rounds = 1;
  bool listening = true, detail = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-listening") listening = false;
    else if (a == "--detail") detail = true;
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (int m = minutes_of(a)) minutes = m;
    else {
      std::fprintf(stderr, "usage: process_bench [minutes | hours with h] [--no-listening] [--rounds N] [--detail]\n");
      return 2;
    }
  }
  std::string tmpl = (fs::temp_directory_path() / "orvy-process-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  struct Worker {
    std::string name;
    fs::path path;
  };
  const char* other = std::getenv("ORVY_BENCH_WORKER");
  const char* before = std::getenv("ORVY_BENCH_BEFORE");
  std::vector<Worker> workers = {
      {"worker", other && *other ? fs::path(other) : fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy"}};
  if (before && *before) workers.push_back({"before", fs::path(before)});

  const auto base = bench::make_baseline(dir, minutes, /*cached=*/true);
  if (!base) return 1;
  std::printf("%d-minute video %s; load average at the start: %s\n", minutes, base->video.c_str(),
              load_average().c_str());
  const bool long_video = minutes >= 60;
  const double plain_target = long_video ? 0.6 : 1.2;
  const double plain_mib = long_video ? 450 : 350, listen_mib = 600;
  auto env = bench::worker_environment(dir);
  env.push_back("ORVY_PROGRESS=json");
  double decode_s = base->decode_s;
  bool all_ok = true;
  for (int round = 0; round < rounds; ++round)
    for (size_t turn = 0; turn < workers.size(); ++turn) {
      const Worker& w = workers[(turn + round) % workers.size()];
      for (bool listen : {false, true}) {
        if (listen && !listening) continue;
        ProcessOptions process;
        process.argv = {w.path.string(), "process", base->video.string(), "--project-folder", "--no-draft",
                        "--duration", "60s", "--prefer", "auto", "--stills", "12", "--use-premade",
                        listen ? "--transcribe" : "--no-transcribe"};
        process.env = env;
        const auto run = bench::measured(process, "ready");
        std::error_code ec;
        fs::remove_all(dir / "work", ec);
        fs::remove_all(dir / "out", ec);
        if (!run.ok) {
          std::fprintf(stderr, "process failed: %s\n", run.err.c_str());
          return 1;
        }
        bool ok = false;
        const double decode_after_s = timed(base->decode, ok);
        if (!ok) return 1;
        const double decode_mean = (decode_s + decode_after_s) / 2;
        decode_s = decode_after_s;
        const double ratio = run.seconds / decode_mean, mib = run.peak.pss_kib / 1024.0;
        const double target = listen ? 2.2 : plain_target, target_mib = listen ? listen_mib : plain_mib;
        bool good = ratio <= target && mib <= target_mib;
        std::printf("round %d, %s (%s), %s, load %s\n", round + 1, w.name.c_str(), w.path.c_str(),
                    listen ? "transcribe" : "no transcribe", load_average().c_str());
        std::printf("  decode pass   %.2f s (mean of the passes before and after)\n", decode_mean);
        if (listen) {
          const double ready = run.stage_s / decode_mean;
          const bool ready_good = run.stage_s >= 0 && ready <= 1.6;
          good = good && ready_good;
          std::printf("  cut ready     %.2f s, %.2fx (target at most 1.60x) %s\n", run.stage_s, ready,
                      ready_good ? "ok" : "OVER");
        }
        std::printf("  process       %.2f s, %.2fx (target at most %.2fx); peak PSS %.0f MiB over %d processes "
                    "(target at most %.0f) %s\n",
                    run.seconds, ratio, target, mib, run.peak.processes, target_mib, good ? "ok" : "OVER");
        if (detail) std::printf("  at the peak:%s\n", bench::breakdown(run.peak).c_str());
        std::fflush(stdout);
        if (w.name == "worker") all_ok = all_ok && good;
      }
    }
  std::printf("load average at the end: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 3;
}
