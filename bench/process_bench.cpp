// Measures the worker's `process` verb on a generated 10-minute 720p video
// with speech (espeak-ng reading a text over and over), asked for a 60 s cut
// with 12 stills, against one plain ffmpeg decode pass of the same file in the
// same run: once as it is, once listening to the speech (--transcribe).
// Target: at most 2x the decode, both times.
//
//   build/bench/process_bench [minutes]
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
  std::printf("decode pass                 %.2f s\n", decode_s);
  bool all_ok = true;
  for (bool listen : {false, true}) {
    ProcessOptions process;
    process.argv = {worker.string(), "process", video.string(), "--project-folder", "--no-draft", "--duration", "60s",
                    "--prefer", "auto", "--stills", "12", "--use-premade", listen ? "--transcribe" : "--no-transcribe"};
    process.env = env;
    std::string err;
    double process_s = timed(process, ok, &err);
    if (!ok) {
      std::fprintf(stderr, "process failed: %s\n", err.c_str());
      return 1;
    }
    double ratio = process_s / decode_s;
    all_ok = all_ok && ratio <= 2.0;
    std::printf("process (60 s)%s   %.2f s, %.2fx (target at most 2.00x) %s\n",
                listen ? ", transcribe" : "            ", process_s, ratio, ratio <= 2.0 ? "ok" : "OVER");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return all_ok ? 0 : 3;
}
