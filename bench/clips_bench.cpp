// Measures finding and saving social clips on a generated 10-minute 720p
// video with speech (espeak-ng reading a text over and over): the worker's
// `clips` verb asked for three 30 s clips, then `save-clips` rendering them
// upright with captions, against one plain ffmpeg decode pass of the same
// file in the same run. The decode is timed before and after the verbs and
// the two averaged, so that a machine whose load changes weighs on both
// sides. Target: both verbs together at most 2x the decode.
//
//   build/bench/clips_bench [minutes]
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
  std::string tmpl = (fs::temp_directory_path() / "orvy-clips-bench-XXXXXX").string();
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

  ProcessOptions find;
  find.argv = {worker.string(), "clips", video.string(), "--no-api", "--length", "30s", "--count", "3"};
  find.env = env;
  std::string err;
  double find_s = timed(find, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "clips failed: %s\n", err.c_str());
    return 1;
  }
  ProcessOptions save;
  save.argv = {worker.string(), "save-clips", video.string(), "--only", "1,2,3", "--format", "9:16",
               "--captions", "bold", "--hook", "--project-folder"};
  save.env = env;
  double save_s = timed(save, ok, &err);
  if (!ok) {
    std::fprintf(stderr, "save-clips failed: %s\n", err.c_str());
    return 1;
  }
  double decode_after_s = timed(decode, ok);
  if (!ok) return 1;
  const double decode_mean = (decode_s + decode_after_s) / 2;
  std::printf("decode pass                 %.2f s (%.2f s before the verbs, %.2f s after)\n", decode_mean, decode_s,
              decode_after_s);
  const double ratio = (find_s + save_s) / decode_mean;
  std::printf("clips (3 x 30 s)            %.2f s\n", find_s);
  std::printf("save-clips (9:16, captions) %.2f s\n", save_s);
  std::printf("together                    %.2f s, %.2fx (target at most 2.00x) %s\n", find_s + save_s, ratio,
              ratio <= 2.0 ? "ok" : "OVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ratio <= 2.0 ? 0 : 3;
}
