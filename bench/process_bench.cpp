// Measures the worker's `process` verb on a generated 10-minute 720p video
// with speech (espeak-ng reading a text over and over), asked for a 60 s cut
// with 12 stills, against one plain ffmpeg decode pass of the same file in the
// same run: once as it is, once listening to the speech (--transcribe). The
// decode is timed before and after the runs and the two averaged, so that a
// machine whose load changes weighs on both sides. Each run's peak memory is
// the largest of the worker and every ffmpeg it waited for.
// Targets: at most 1.5x the decode, listening or not; no process over 400 MiB.
//
//   build/bench/process_bench [minutes] [--no-listening]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"

using namespace orvy;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double timed(const ProcessOptions& opt, bool& ok, std::string* err = nullptr) {
  auto start = Clock::now();
  auto r = run_captured(opt);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  ok = r && r->status.success();
  if (err && r) *err = r->err;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  bool listening = !(argc > 2 && std::string(argv[2]) == "--no-listening");
  std::string tmpl = (fs::temp_directory_path() / "orvy-process-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path video = dir / "long.mp4";
  const fs::path worker = fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  std::printf("making a %d-minute 720p video with speech...\n", minutes);
  bool ok = false;
  ProcessOptions say;
  const fs::path speech = dir / "speech.wav";
  say.argv = {"espeak-ng", "-s", "160", "-w", speech.string(),
              "Welcome back to the workshop. Today we are going to build a small wooden box with a sliding lid. "
              "First we measure the boards and mark the cuts with a sharp pencil. Then we saw along the lines, "
              "slowly and carefully, and sand the edges until they are smooth. After that we glue the sides "
              "together and clamp them for an hour. While the glue dries, we cut the groove for the lid. "
              "Finally we oil the wood and slide the lid into place. That is all for today, thank you for watching."};
  timed(say, ok);
  if (!ok) {
    std::fprintf(stderr, "could not make the speech (is espeak-ng installed?)\n");
    return 1;
  }
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               fmt::format("testsrc2=s=1280x720:r=30:d={}", minutes * 60), "-stream_loop", "-1", "-i",
               speech.string(), "-af", "apad=pad_dur=1.5", "-t", std::to_string(minutes * 60), "-c:v", "libx264",
               "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()};
  timed(make, ok);
  if (!ok) {
    std::fprintf(stderr, "could not make the video\n");
    return 1;
  }

  ProcessOptions decode;
  decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "null", "-"};
  double decode_s = timed(decode, ok);
  if (!ok) return 1;

  auto env = current_environment();
  env.push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  env.push_back("ORVY_OUTPUT_DIR=" + (dir / "out").string());
  env.push_back("ORVY_PROGRESS=off");
  struct Run {
    bool listen;
    double seconds;
    long peak_kib;
  };
  std::vector<Run> runs;
  for (bool listen : {false, true}) {
    if (listen && !listening) continue;
    const fs::path peak_file = dir / "peak";
    ProcessOptions process;
    process.argv = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string(), worker.string(), "process", video.string(),
                    "--project-folder", "--no-draft", "--duration", "60s", "--prefer", "auto", "--stills", "12",
                    "--use-premade", listen ? "--transcribe" : "--no-transcribe"};
    process.env = env;
    std::string err;
    double process_s = timed(process, ok, &err);
    if (!ok) {
      std::fprintf(stderr, "process failed: %s\n", err.c_str());
      return 1;
    }
    long peak = -1;
    if (FILE* f = std::fopen(peak_file.c_str(), "r")) {
      if (std::fscanf(f, "%ld", &peak) != 1) peak = -1;
      std::fclose(f);
    }
    runs.push_back({listen, process_s, peak});
    fs::remove_all(dir / "work");
    fs::remove_all(dir / "out");
  }
  double decode_after_s = timed(decode, ok);
  if (!ok) return 1;
  const double decode_mean = (decode_s + decode_after_s) / 2;
  std::printf("decode pass                 %.2f s (%.2f s before the runs, %.2f s after)\n", decode_mean, decode_s,
              decode_after_s);
  bool all_ok = true;
  for (const auto& r : runs) {
    double ratio = r.seconds / decode_mean;
    const double target = 1.5;
    bool good = ratio <= target && r.peak_kib >= 0 && r.peak_kib < 400 * 1024;
    all_ok = all_ok && good;
    std::printf("process (60 s)%s   %.2f s, %.2fx (target at most %.2fx), peak %.0f MiB (target under 400) %s\n",
                r.listen ? ", transcribe" : "            ", r.seconds, ratio, target, r.peak_kib / 1024.0,
                good ? "ok" : "OVER");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 3;
}
