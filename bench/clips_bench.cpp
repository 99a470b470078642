// Measures finding and saving social clips on a generated 10-minute 720p
// video with speech (espeak-ng reading a text over and over): the worker's
// `clips` verb asked for three 30 s clips, then `save-clips` rendering them
// upright with captions, against one plain ffmpeg decode pass of the same
// file in the same run. The decode is timed before and after each worker's
// verbs and the two averaged, so that a machine whose load changes weighs on
// both sides. Each verb's peak memory (the worker and every process it starts,
// their PSS summed, sampled while it works) is reported beside its time, and
// `clip-previews` (the posters of the clips found) beside them, outside the
// target.
// The video is kept in the cache folder (ORVY_BENCH_CACHE, else
// ~/.cache/orvy-bench) and made there the first time.
// Target: both verbs together at most 1.5x the decode, each within 400 MiB.
//
// ORVY_BENCH_DETAIL (set to anything) lists the processes at each verb's
// peak with their PSS.
// ORVY_BENCH_WORKER names another worker to measure (an older build, say).
// ORVY_BENCH_BEFORE names a second worker measured in the same run, in turns
// with the first (which goes first alternates round by round), so that the
// two are compared under the same load; `rounds` rounds of each.
//
//   [ORVY_BENCH_WORKER=<worker>] [ORVY_BENCH_BEFORE=<worker>] build/bench/clips_bench [minutes] [rounds]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "long_video.h"

using namespace orvy;
namespace fs = std::filesystem;
using bench::timed;

namespace {

struct Verb {
  double seconds = 0;
  bench::TreeMemory peak;  // the worker and all it started, at their largest
};

struct Run {
  Verb find, save, previews;
};

// The three verbs one after another, in work and output folders of their own
// that are removed afterwards. Says what failed and gives nothing when a verb fails.
std::optional<Run> run_verbs(const fs::path& worker, const fs::path& video, const fs::path& dir) {
  auto env = bench::worker_environment(dir);
  env.push_back("ORVY_PROGRESS=off");
  auto verb = [&](const char* name, std::vector<std::string> args, Verb& out) {
    ProcessOptions opt;
    opt.argv = {worker.string(), name, video.string()};
    opt.argv.insert(opt.argv.end(), args.begin(), args.end());
    opt.env = env;
    const auto run = bench::measured(opt);
    out.seconds = run.seconds;
    out.peak = run.peak;
    if (!run.ok) std::fprintf(stderr, "%s failed: %s\n", name, run.err.c_str());
    return run.ok;
  };
  Run r;
  const bool ok = verb("clips", {"--no-api", "--length", "30s", "--count", "3"}, r.find) &&
                  verb("save-clips", {"--only", "1,2,3", "--format", "9:16", "--captions", "bold", "--hook",
                                      "--project-folder"},
                       r.save) &&
                  verb("clip-previews", {}, r.previews);
  std::error_code ec;
  fs::remove_all(dir / "work", ec);
  fs::remove_all(dir / "out", ec);
  if (!ok) return std::nullopt;
  return r;
}

std::string load_average() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  return fmt::format("{:.2f} {:.2f} {:.2f}", load[0], load[1], load[2]);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  std::string tmpl = (fs::temp_directory_path() / "orvy-clips-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const char* other = std::getenv("ORVY_BENCH_WORKER");
  const char* before = std::getenv("ORVY_BENCH_BEFORE");
  struct Measured {
    std::string name;
    fs::path worker;
    std::vector<double> ratios;
  };
  std::vector<Measured> workers = {
      {"worker", other && *other ? fs::path(other) : fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy", {}}};
  if (before && *before) workers.push_back({"before", fs::path(before), {}});

  const auto base = bench::make_baseline(dir, minutes, /*cached=*/true);
  if (!base) return 1;
  std::printf("load average at the start: %s\n", load_average().c_str());
  double decode_s = base->decode_s;
  bool all_small = true;
  for (int round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < workers.size(); ++turn) {
      Measured& w = workers[(turn + round) % workers.size()];
      auto run = run_verbs(w.worker, base->video, dir);
      if (!run) return 1;
      bool ok = false;
      const double decode_after_s = timed(base->decode, ok);
      if (!ok) return 1;
      const double decode_mean = (decode_s + decode_after_s) / 2;
      decode_s = decode_after_s;
      const double together = run->find.seconds + run->save.seconds;
      const double ratio = together / decode_mean;
      w.ratios.push_back(ratio);
      std::printf("round %d, %s (%s), load %s\n", round + 1, w.name.c_str(), w.worker.c_str(),
                  load_average().c_str());
      std::printf("  decode pass                 %.2f s (mean of the passes before and after)\n", decode_mean);
      auto peak = [](const Verb& v) {
        return fmt::format("peak PSS {:.0f} MiB over {} processes", v.peak.pss_kib / 1024.0, v.peak.processes);
      };
      const bool small = std::max(run->find.peak.pss_kib, run->save.peak.pss_kib) <= 400 * 1024;
      if (w.name == "worker") all_small = all_small && small;
      std::printf("  clips (3 x 30 s)            %.2f s, %s\n", run->find.seconds, peak(run->find).c_str());
      std::printf("  save-clips (9:16, captions) %.2f s, %s\n", run->save.seconds, peak(run->save).c_str());
      std::printf("  together                    %.2f s, %.2fx (target at most 1.50x, 400 MiB each) %s\n", together,
                  ratio, ratio <= 1.5 && small ? "ok" : "OVER");
      if (std::getenv("ORVY_BENCH_DETAIL"))
        std::printf("  clips at its peak:%s\n  save-clips at its peak:%s\n", bench::breakdown(run->find.peak).c_str(),
                    bench::breakdown(run->save.peak).c_str());
      std::printf("  clip-previews (3 posters)   %.2f s, %.2fx, %s\n", run->previews.seconds,
                  run->previews.seconds / decode_mean, peak(run->previews).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  for (const auto& w : workers) {
    std::string all;
    for (double r : w.ratios) all += fmt::format(" {:.2f}x", r);
    std::printf("%s: clips + save-clips, median %.2fx of the decode (%s )\n", w.name.c_str(), median(w.ratios),
                all.c_str());
  }
  if (workers.size() == 2) {
    std::vector<double> change;
    for (size_t i = 0; i < workers[0].ratios.size(); ++i) change.push_back(workers[0].ratios[i] / workers[1].ratios[i]);
    std::string all;
    for (double c : change) all += fmt::format(" {:.3f}", c);
    std::printf("worker / before, round by round:%s (median %.3f)\n", all.c_str(), median(change));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return median(workers[0].ratios) <= 1.5 && all_small ? 0 : 3;
}
