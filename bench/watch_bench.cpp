// watch_scan with 200,000 files already seen, against parsing the same
// watch.json with the plain JSON reader. Target: watch_scan takes at most 1.5
// times the plain parse.
//
//   build/bench/watch_bench [--benchmark_repetitions=5]
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "core/files.h"
#include "host/app.h"
#include "library/watch.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSeen = 200000;

// A work folder whose watch.json names a camera folder (with a few videos on
// disk) and 200,000 files seen before.
const fs::path& work_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "orvy-watch-bench";
    fs::remove_all(d);
    fs::create_directories(d / "work");
    fs::create_directories(d / "out");
    fs::path cam = d / "cam";
    for (int i = 0; i < 20; ++i) {
      fs::create_directories(cam / fmt::format("day-{:02}", i));
      FILE* f = std::fopen((cam / fmt::format("day-{:02}", i) / fmt::format("clip-{:03}.mp4", i)).c_str(), "w");
      std::fputs("video", f);
      std::fclose(f);
    }
    ::setenv("ORVY_WORK_DIR", (d / "work").c_str(), 1);
    ::setenv("ORVY_OUTPUT_DIR", (d / "out").c_str(), 1);
    orvy::library::Watch watch;
    watch.folder = cam.string();
    for (int i = 0; i < kSeen; ++i)
      watch.seen[(cam / fmt::format("day-{:02}", i % 20) / fmt::format("GX01{:06}.MP4", i)).string()] = {
          1000000u + static_cast<uint64_t>(i) * 4096, 1760000000u + static_cast<uint64_t>(i)};
    if (auto r = orvy::library::write_watch(watch); !r) {
      std::fprintf(stderr, "cannot write watch.json: %s\n", r.error().c_str());
      std::exit(1);
    }
    return d;
  }();
  return dir;
}

orvy::host::App& app() {
  static orvy::host::App a(orvy::host::Identity{}, "bench-invoke-key-000");
  return a;
}

void BM_WatchScan(benchmark::State& state) {
  work_dir();
  size_t found = 0;
  for (auto _ : state) {
    orvy::host::CommandCall call(app(), "watch_scan", orvy::Json::object(), nullptr, orvy::host::Responder(nullptr));
    auto r = orvy::library::watch_scan(call);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    found = r->size();
  }
  state.counters["new_files"] = static_cast<double>(found);
}
BENCHMARK(BM_WatchScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file read and parsed by the plain reader into a JSON value.
void BM_PlainParse(benchmark::State& state) {
  fs::path file = work_dir() / "work" / "watch.json";
  size_t members = 0;
  for (auto _ : state) {
    auto text = orvy::read_whole_file(file);
    nlohmann::json value = nlohmann::json::parse(*text);
    members = value["seen"].size();
  }
  state.counters["seen"] = static_cast<double>(members);
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
