// What the worker benchmarks share: timing a program, the peak memory of
// it and every process it starts (summed PSS, sampled while it runs), the
// decode pass they are measured against, the worker's environment, and
// making the long test video (testsrc2 at 720p with espeak-ng reading a text
// over and over), kept in a cache folder, and longer ones made from copies.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

// The memory of a process and all its descendants at one moment: their
// proportional set sizes summed (shared pages counted once across them), and
// how many processes there were.
struct TreeMemory {
  long pss_kib = 0;
  int processes = 0;
  std::vector<std::pair<long, std::string>> each;  // each process's PSS and command line, largest first
};

// A process's command line, its words joined by spaces and cut short.
inline std::string command_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : all)
    if (c == 0) c = ' ';
  if (const auto slash = all.rfind('/', all.find(' ')); slash != std::string::npos) all.erase(0, slash + 1);
  return all.size() > 90 ? all.substr(0, 90) + "..." : all;
}

// One line naming the processes of `m` by size.
inline std::string breakdown(const TreeMemory& m) {
  std::string out;
  for (const auto& [kib, cmd] : m.each) out += fmt::format("\n    {:6.0f} MiB  {}", kib / 1024.0, cmd);
  return out;
}

// The proportional set size of process `pid` in KiB, or -1 when it is gone
// (or a zombie, which has none).
inline long pss_kib_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") return in >> value ? value : -1;
    in.ignore(1 << 16, '\n');
  }
  return -1;
}

// The tree under `root` (itself included), as /proc shows it now.
inline TreeMemory tree_memory(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      std::ifstream in(fmt::format("/proc/{}/stat", pid));
      std::string stat;
      std::getline(in, stat);
      // The parent is the second field after the command, which may hold spaces.
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2)
        children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  TreeMemory m;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    if (const long pss = pss_kib_of(pid); pss >= 0) {
      m.pss_kib += pss;
      ++m.processes;
      m.each.emplace_back(pss, command_of(pid));
    }
    auto [a, b] = children.equal_range(pid);
    for (auto it = a; it != b; ++it) todo.push_back(it->second);
  }
  std::sort(m.each.begin(), m.each.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  return m;
}

// Samples the tree under a process every 50 ms from its start to its end and
// keeps the largest sum seen (with the count of processes at that moment).
class TreeMemorySampler {
 public:
  explicit TreeMemorySampler(pid_t root)
      : thread_([this, root] {
          while (!stop_) {
            const TreeMemory now = tree_memory(root);
            if (now.pss_kib > peak_.pss_kib) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~TreeMemorySampler() { stop(); }
  TreeMemorySampler(const TreeMemorySampler&) = delete;
  TreeMemorySampler& operator=(const TreeMemorySampler&) = delete;
  // Stops sampling: the peak seen. Call before the process is waited for.
  TreeMemory stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_ = false;
  TreeMemory peak_;
  std::thread thread_;
};

// What measured() saw of one run.
struct Measured {
  bool ok = false;
  double seconds = 0;
  double stage_s = -1;  // until the first progress line of the stage asked for; -1 when none came
  TreeMemory peak;      // the largest the tree was while it ran
  std::string err;      // the end of its error output
};

// Runs `opt` to its end, reading its standard error as it comes and sampling
// the memory of it and everything it starts: the seconds it took, the peak,
// and when `stage` is given the seconds until a JSON progress line of that
// stage came.
inline Measured measured(ProcessOptions opt, const std::string& stage = "") {
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  opt.pipe_stdout = false;
  auto child = spawn_process(opt);
  if (!child) {
    m.err = child.error();
    return m;
  }
  std::optional<TreeMemorySampler> sampler(std::in_place, child->pid());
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
      if (!stage.empty() && m.stage_s < 0) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("stage", "") == stage) m.stage_s = seconds();
      }
      text += line + '\n';
      line.clear();
    }
  }
  ::close(fd);
  // The pipe closes as the worker ends; its children are gone by then too.
  m.peak = sampler->stop();
  auto status = child->wait();
  m.seconds = seconds();
  m.ok = status && status->success();
  m.err = text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  return m;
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

// Where long videos are kept between runs: ORVY_BENCH_CACHE, else
// orvy-bench in the user's cache folder.
inline fs::path bench_cache() {
  if (const char* c = std::getenv("ORVY_BENCH_CACHE"); c && *c) return c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return fs::path(x) / "orvy-bench";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "orvy-bench";
  return fs::temp_directory_path() / "orvy-bench-cache";
}

// `minutes` of the long video, made once and kept in the cache folder. Up
// to ten minutes it is encoded; a longer one is copies of the ten-minute one
// joined without encoding again (the concat demuxer and -c copy), cut to its
// length. Says what failed and gives nothing when it cannot.
inline std::optional<fs::path> cached_long_video(int minutes) {
  const fs::path cache = bench_cache();
  const fs::path kept = cache / fmt::format("long-{}m.mp4", minutes);
  std::error_code ec;
  if (fs::is_regular_file(kept, ec)) return kept;
  fs::create_directories(cache, ec);
  std::string tmpl = (cache / "making-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "could not make a folder in %s\n", cache.c_str());
    return std::nullopt;
  }
  const fs::path scratch = tmpl;
  std::optional<fs::path> made;
  if (minutes <= 10) {
    made = make_long_video(scratch, minutes);
  } else if (auto ten = cached_long_video(10)) {
    std::printf("joining copies of the 10-minute video into %d minutes...\n", minutes);
    const fs::path list = scratch / "list.txt", out = scratch / "long.mp4";
    if (std::ofstream f(list); f)
      for (int i = 0; i < (minutes + 9) / 10; ++i) f << "file '" << ten->string() << "'\n";
    ProcessOptions join;
    join.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list.string(),
                 "-c", "copy", "-t", std::to_string(minutes * 60), out.string()};
    bool ok = false;
    timed(join, ok);
    if (ok) made = out;
    else std::fprintf(stderr, "could not join the copies\n");
  }
  if (made) fs::rename(*made, kept, ec);
  fs::remove_all(scratch, ec);
  if (!made) return std::nullopt;
  return kept;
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
// are not spaced apart by minutes of encoding. `cached`: the video is the
// one kept in the cache folder (made there the first time), not one made in
// `dir`.
inline std::optional<Baseline> make_baseline(const fs::path& dir, int minutes, bool cached = false) {
  std::optional<fs::path> made;
  const char* given = std::getenv("ORVY_BENCH_VIDEO");
  std::error_code ec;
  if (given && *given && fs::is_regular_file(given, ec)) made = fs::path(given);
  else if (cached) made = cached_long_video(minutes);
  else made = make_long_video(dir, minutes);
  if (!made) return std::nullopt;
  Baseline base{*made, decode_pass(*made)};
  bool ok = false;
  base.decode_s = timed(base.decode, ok);
  if (!ok) return std::nullopt;
  return base;
}

}  // namespace orvy::bench
