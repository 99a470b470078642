// Measures the worker's `process` verb on a generated 10-minute 720p video
// with sound, asked for a 60 s cut with 12 stills, against one plain ffmpeg
// decode pass of the same file in the same run. Target: at most 2x the decode.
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

  std::printf("making a %d-minute 720p video with sound...\n", minutes);
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               fmt::format("testsrc2=s=1280x720:r=30:d={}", minutes * 60), "-f", "lavfi", "-i",
               fmt::format("sine=frequency=440:beep_factor=4:duration={}", minutes * 60), "-c:v", "libx264",
               "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()};
  bool ok = false;
  timed(make, ok);
  if (!ok) {
    std::fprintf(stderr, "could not make the video\n");
    return 1;
  }

  ProcessOptions decode;
  decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "null", "-"};
  double decode_s = timed(decode, ok);
  if (!ok) return 1;

  ProcessOptions process;
  process.argv = {worker.string(), "process", video.string(), "--project-folder", "--no-draft", "--duration", "60s",
                  "--prefer", "auto", "--stills", "12", "--use-premade"};
  auto env = current_environment();
  env.push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  env.push_back("ORVY_OUTPUT_DIR=" + (dir / "out").string());
  env.push_back("ORVY_PROGRESS=off");
  process.env = env;
  std::string err;
  double process_s = timed(process, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "process failed: %s\n", err.c_str());
    return 1;
  }

  double ratio = process_s / decode_s;
  std::printf("decode pass      %.2f s\n", decode_s);
  std::printf("process (60 s)   %.2f s\n", process_s);
  std::printf("ratio            %.2fx (target at most 2.00x) %s\n", ratio, ratio <= 2.0 ? "ok" : "OVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= 2.0 ? 0 : 3;
}
