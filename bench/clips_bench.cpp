// Measures finding and saving social clips on a generated 10-minute 720p
// video with speech (espeak-ng reading a text over and over): the worker's
// `clips` verb asked for three 30 s clips, then `save-clips` rendering them
// upright with captions, against one plain ffmpeg decode pass of the same
// file in the same run. The decode is timed before and after the verbs and
// the two averaged, so that a machine whose load changes weighs on both
// sides. Each verb's peak memory is reported beside its time.
// Target: both verbs together at most 2x the decode.
//
//   build/bench/clips_bench [minutes]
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
  std::string tmpl = (fs::temp_directory_path() / "orvy-clips-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path worker = fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  const auto base = bench::make_baseline(dir, minutes);
  if (!base) return 1;
  bool ok = false;

  auto env = bench::worker_environment(dir);
  env.push_back("ORVY_PROGRESS=off");

  // Each verb's peak memory: the largest of the worker and every ffmpeg it waited for.
  const fs::path find_peak = dir / "find-peak", save_peak = dir / "save-peak";
  ProcessOptions find;
  find.argv = {"/usr/bin/time", "-f", "%M", "-o", find_peak.string(), worker.string(), "clips", base->video.string(),
               "--no-api", "--length", "30s", "--count", "3"};
  find.env = env;
  std::string err;
  double find_s = timed(find, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "clips failed: %s\n", err.c_str());
    return 1;
  }
  ProcessOptions save;
  save.argv = {"/usr/bin/time", "-f", "%M", "-o", save_peak.string(), worker.string(), "save-clips",
               base->video.string(), "--only", "1,2,3", "--format", "9:16", "--captions", "bold", "--hook",
               "--project-folder"};
  save.env = env;
  double save_s = timed(save, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "save-clips failed: %s\n", err.c_str());
    return 1;
  }
  double decode_after_s = timed(base->decode, ok);
  if (!ok) return 1;
  const double decode_mean = (base->decode_s + decode_after_s) / 2;
  std::printf("decode pass                 %.2f s (%.2f s before the verbs, %.2f s after)\n", decode_mean,
              base->decode_s, decode_after_s);
  const double ratio = (find_s + save_s) / decode_mean;
  std::printf("clips (3 x 30 s)            %.2f s, peak %.0f MiB\n", find_s, bench::peak_kib(find_peak) / 1024.0);
  std::printf("save-clips (9:16, captions) %.2f s, peak %.0f MiB\n", save_s, bench::peak_kib(save_peak) / 1024.0);
  std::printf("together                    %.2f s, %.2fx (target at most 2.00x) %s\n", find_s + save_s, ratio,
              ratio <= 2.0 ? "ok" : "OVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= 2.0 ? 0 : 3;
}
