// Listing a library of 10,000 projects (100,000 segments) with list_library,
// against running the same SQL in the sqlite3 shell on the same file.
// Target: list_library takes at most 1.5 times the shell's time.
//
//   build/bench/library_bench [--benchmark_repetitions=5]
#include <sqlite3.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "library_fixture.h"
#include "library/library_db.h"
#include "library/library_listing.h"

namespace {

using bench_library::work_dir;
namespace fs = std::filesystem;

void BM_ListLibrary(benchmark::State& state) {
  work_dir();
  size_t rows = 0;
  for (auto _ : state) {
    auto entries = orvy::library::list_library();
    if (!entries) {
      state.SkipWithError(entries.error().c_str());
      return;
    }
    rows = entries->size();
    benchmark::DoNotOptimize(entries->data());
  }
  state.counters["projects"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, with every entry written as the command answers it.
void BM_LibraryAnswer(benchmark::State& state) {
  work_dir();
  for (auto _ : state) {
    auto entries = orvy::library::list_library();
    std::string text = "[";
    for (const auto& e : *entries) {
      if (text.size() > 1) text += ',';
      orvy::library::append_library_entry_text(text, e);
    }
    text += ']';
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_LibraryAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same SQL in the sqlite3 shell, its output read through a pipe.
void BM_Sqlite3Shell(benchmark::State& state) {
  const fs::path& dir = work_dir();
  std::string sql;
  {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    sql = orvy::library::library_listing_sql(opened.db());
  }
  orvy::ProcessOptions options;
  options.argv = {"sqlite3", "-cmd", ".parameter set :forgotten '{}'", (dir / "orvy.db").string(), sql};
  bench_library::time_shell(state, options);
}
BENCHMARK(BM_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
