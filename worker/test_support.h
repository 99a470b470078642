// Helpers for the worker's tests: scratch folders, generated videos, running
// the real worker executable and reading its progress lines.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "testing/test_video.h"

namespace orvy::worker::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvy-worker-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A picture file as packed BGR of `width` by `height` (ffmpeg scales it), or
// empty when it cannot be read.
inline std::string bgr_of(const fs::path& path, int width, int height) {
  ::orvy::ProcessOptions decode;
  decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-vf",
                 "scale=" + std::to_string(width) + ":" + std::to_string(height),
                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"};
  auto out = ::orvy::run_captured(decode);
  return out && out->status.success() ? out->out : std::string();
}

// The frame of a video `at_s` seconds in, as packed RGB at the video's own
// size, or empty when it cannot be read.
inline std::string frame_rgb(const fs::path& video, double at_s) {
  ::orvy::ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(at_s), "-i", video.string(),
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  auto out = ::orvy::run_captured(grab);
  return out && out->status.success() ? out->out : std::string();
}

// Makes a small video with ffmpeg's generated sources. `video` and `audio`
// are lavfi source descriptions (audio may be empty for a silent file).
inline fs::path make_video(const fs::path& where, const std::string& video, const std::string& audio,
                           const std::vector<std::string>& extra = {}) {
  auto made = ::orvy::testing::make_test_video(where, {.pictures = video, .sound = audio, .options = extra});
  EXPECT_TRUE(made) << made.error();
  return where;
}

// A lavfi graph of seven generated shots of two seconds at 25 frames a
// second (320x180): still ones and ones in sustained motion, cutting into
// motion several times. The cuts are at 2, 4, 6, 8, 10 and 12 s.
inline std::string seven_shot_graph() {
  const std::vector<std::string> shots = {
      "smptebars=s=320x180:r=25:d=2",
      "testsrc2=s=320x180:r=25:d=2",                                 // a moving pattern
      "mandelbrot=s=320x180:r=25:end_scale=0.05,trim=duration=2",   // zooming in all the time
      "color=c=0x203080:s=320x180:r=25:d=2",
      "life=s=320x180:r=25:mold=10:ratio=0.5:death_color=#202020:life_color=#e0e040,trim=duration=2",
      "rgbtestsrc=s=320x180:r=25:d=2",
      "testsrc=s=320x180:r=25:d=2",  // a counter that ticks over
  };
  std::string graph, inputs;
  for (size_t k = 0; k < shots.size(); ++k) {
    graph += shots[k] + ",format=yuv420p,setpts=PTS-STARTPTS[s" + std::to_string(k) + "];";
    inputs += "[s" + std::to_string(k) + "]";
  }
  return graph + inputs + "concat=n=" + std::to_string(shots.size()) + ":v=1:a=0[out0]";
}

struct WorkerRun {
  ::orvy::ExitStatus status;
  std::string out;
  std::string err;
  // The JSON progress lines of standard error, in order.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> list;
    size_t start = 0;
    while (start < err.size()) {
      size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      auto j = nlohmann::json::parse(err.substr(start, end - start), nullptr, false);
      if (j.is_object()) list.push_back(std::move(j));
      start = end + 1;
    }
    return list;
  }
  // The standard-error lines that are not JSON (errors and notes).
  std::vector<std::string> plain_lines() const {
    std::vector<std::string> list;
    size_t start = 0;
    while (start < err.size()) {
      size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      std::string line = err.substr(start, end - start);
      if (!line.empty() && !nlohmann::json::parse(line, nullptr, false).is_object()) list.push_back(line);
      start = end + 1;
    }
    return list;
  }
};

// Runs the built worker with `args`, our environment plus `env` ("NAME=value").
inline WorkerRun run_worker(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  ::orvy::ProcessOptions opt;
  opt.argv = {ORVY_WORKER_EXE};
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (auto& e : ::orvy::current_environment()) {
    std::string name = e.substr(0, e.find('='));
    bool replaced = false;
    for (auto& mine : env)
      if (mine.substr(0, mine.find('=')) == name) replaced = true;
    if (!replaced) environment.push_back(e);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  opt.env = environment;
  auto r = ::orvy::run_captured(opt, std::chrono::minutes(5));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  if (!r) return {};
  return {r->status, r->out, r->err};
}

// The "analyse" stage moves within itself while the pictures are read (and
// the words heard): many fractions between its first and its last, never
// going back.
inline void expect_analysis_moves(const std::vector<nlohmann::json>& events) {
  std::vector<double> fractions;
  for (const auto& e : events)
    if (e["stage"] == "analyse" && e.contains("fraction")) fractions.push_back(e["fraction"].get<double>());
  size_t inside = 0;
  for (size_t k = 0; k < fractions.size(); ++k) {
    if (fractions[k] > 0 && fractions[k] < 1) ++inside;
    if (k > 0) {
      EXPECT_GE(fractions[k], fractions[k - 1]) << "the bar went back at line " << k;
    }
  }
  EXPECT_GE(inside, 10u) << "analysis reported " << fractions.size() << " fractions";
}

}  // namespace orvy::worker::testing
