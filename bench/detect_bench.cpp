// Measures the worker's `detect` verb (people in every 500 ms of a video) on a
// 10-minute 720p video of two real people, against one plain ffmpeg decode
// pass of the same file in the same run. Target: at most 3x the decode.
//
//   build/bench/detect_bench [minutes]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/process.h"
#include "people/testdata/two_people_video.h"

using namespace orvy;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double timed(const ProcessOptions& opt, bool& ok, std::string* err = nullptr) {
  auto start = Clock::now();
  auto r = run_captured(opt, std::chrono::hours(2));
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  ok = r && r->status.success();
  if (err) *err = r ? r->err : r.error();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string tmpl = (fs::temp_directory_path() / "orvy-detect-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path video = dir / "people.mp4";
  const fs::path worker = fs::path(ORVY_BUILD_DIR) / "pipeline" / "orvy";

  std::printf("making a %d-minute 720p video of two people...\n", minutes);
  // Four shots, each a quarter of the length.
  if (auto made = testing::make_two_people_video(video, minutes * 15, 1280, "veryfast"); !made.empty()) {
    std::fprintf(stderr, "could not make the video: %s\n", made.c_str());
    return 1;
  }
  bool ok = false;
  ProcessOptions decode;
  decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "null", "-"};
  const double decode_s = timed(decode, ok);
  if (!ok) return 1;

  ProcessOptions detect;
  detect.argv = {worker.string(), "detect", video.string(), "--from", "0"};
  detect.env = current_environment();
  detect.env->push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  detect.env->push_back("ORVY_PROGRESS=off");
  std::string err;
  const double detect_s = timed(detect, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "detect failed: %s\n", err.c_str());
    return 1;
  }
  const double ratio = detect_s / decode_s;
  std::printf("decode pass   %.2f s\n", decode_s);
  std::printf("detect        %.2f s, %.2fx (target at most 3.00x) %s\n", detect_s, ratio, ratio <= 3.0 ? "ok" : "OVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= 3.0 ? 0 : 3;
}
