// What the worker benchmarks share: timing a program, reading the peak
// memory /usr/bin/time wrote, the decode pass they are measured against, the
// worker's environment, and making the long test video (testsrc2 at
// 720p with espeak-ng reading a text over and over).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"

namespace orvy::bench {

namespace fs = std::filesystem;

// Runs `opt` to its end: the seconds it took; `ok` tells whether it succeeded.
inline double timed(const ProcessOptions& opt, bool& ok, std::string* err = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_captured(opt);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ok = r && r->status.success();
  if (err && r) *err = r->err;
  return s;
}

// Runs `opt` to its end, reading its standard error as it comes: the seconds
// it took, and in `stage_s` the seconds until a JSON progress line of
// `stage` came (-1 when none did); `ok` tells whether it succeeded.
inline double timed_until(ProcessOptions opt, const std::string& stage, double& stage_s, bool& ok,
                          std::string* err = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  stage_s = -1;
  ok = false;
  opt.pipe_stdout = false;
  auto child = spawn_process(opt);
  if (!child) return seconds();
  const int fd = child->take_stderr();
  std::string text, line;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (stage_s < 0 && j.is_object() && j.value("stage", "") == stage) stage_s = seconds();
      text += line + '\n';
      line.clear();
    }
  }
  ::close(fd);
  auto status = child->wait();
  ok = status && status->success();
  if (err) *err = text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  return seconds();
}

// The peak in KiB that `/usr/bin/time -f %M -o file` wrote, or -1.
inline long peak_kib(const fs::path& file) {
  long peak = -1;
  if (FILE* f = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &peak) != 1) peak = -1;
    std::fclose(f);
  }
  return peak;
}

// One plain ffmpeg decode pass of `video`, what the worker's verbs are
// measured against.
inline ProcessOptions decode_pass(const fs::path& video) {
  ProcessOptions decode;
  decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "null", "-"};
  return decode;
}

// This program's environment with the worker's work and output folders in
// `dir` (work/ and out/).
inline std::vector<std::string> worker_environment(const fs::path& dir) {
  auto env = current_environment();
  env.push_back("ORVY_WORK_DIR=" + (dir / "work").string());
  env.push_back("ORVY_OUTPUT_DIR=" + (dir / "out").string());
  return env;
}

// Makes `dir`/long.mp4: `minutes` of 1280x720 at 30 fps with speech all
// through. Says what failed and gives nothing when it cannot.
inline std::optional<fs::path> make_long_video(const fs::path& dir, int minutes) {
  std::printf("making a %d-minute 720p video with speech...\n", minutes);
  bool ok = false;
  ProcessOptions say;
  const fs::path speech = dir / "speech.wav", video = dir / "long.mp4";
  say.argv = {"espeak-ng", "-s", "160", "-w", speech.string(),
              "Welcome back to the workshop. Today we are going to build a small wooden box with a sliding lid. "
              "First we measure the boards and mark the cuts with a sharp pencil. Then we saw along the lines, "
              "slowly and carefully, and sand the edges until they are smooth. After that we glue the sides "
              "together and clamp them for an hour. While the glue dries, we cut the groove for the lid. "
              "Finally we oil the wood and slide the lid into place. That is all for today, thank you for watching."};
  timed(say, ok);
  if (!ok) {
    std::fprintf(stderr, "could not make the speech (is espeak-ng installed?)\n");
    return std::nullopt;
  }
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               fmt::format("testsrc2=s=1280x720:r=30:d={}", minutes * 60), "-stream_loop", "-1", "-i",
               speech.string(), "-af", "apad=pad_dur=1.5", "-t", std::to_string(minutes * 60), "-c:v", "libx264",
               "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()};
  timed(make, ok);
  if (!ok) {
    std::fprintf(stderr, "could not make the video\n");
    return std::nullopt;
  }
  return video;
}

// What a worker benchmark measures against: the long video, made in `dir`,
// one plain decode pass of it, and that pass timed once before the worker
// runs. Nothing when the video cannot be made or decoded.
struct Baseline {
  fs::path video;
  ProcessOptions decode;
  double decode_s = 0;
};

// ORVY_BENCH_VIDEO may name a video made before by make_long_video with
// the same length, so that runs compared with each other share one video and
// are not spaced apart by minutes of encoding.
inline std::optional<Baseline> make_baseline(const fs::path& dir, int minutes) {
  std::optional<fs::path> made;
  const char* given = std::getenv("ORVY_BENCH_VIDEO");
  std::error_code ec;
  if (given && *given && fs::is_regular_file(given, ec)) made = fs::path(given);
  else made = make_long_video(dir, minutes);
  if (!made) return std::nullopt;
  Baseline base{*made, decode_pass(*made)};
  bool ok = false;
  base.decode_s = timed(base.decode, ok);
  if (!ok) return std::nullopt;
  return base;
}

}  // namespace orvy::bench
