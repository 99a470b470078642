// The file fingerprint of a 2 GiB video against its floor in the same run:
// reading the same bytes (its first and last 8 MiB) and hashing them with
// BLAKE2b in one go, from the page cache and from the disk. Bare reads (in
// process with pread, and with dd) show what the disk alone costs.
// Target: the fingerprint runs at 90% of the read-and-hash speed or better.
// Every case is timed in real time (dd runs as a process of its own).
//
//   build/bench/fingerprint_bench [--benchmark_repetitions=5]
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "core/hash.h"
#include "core/process.h"
#include <sodium.h>

namespace {

namespace fs = std::filesystem;
constexpr uint64_t kSize = 2ull << 30;
constexpr uint64_t kChunk = 8ull << 20;

// A 2 GiB file whose head and tail hold random bytes (the middle is a hole:
// the fingerprint never reads it).
const fs::path& video() {
  static fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "orvy-fingerprint-bench.bin";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(kChunk);
    std::mt19937_64 rng(42);
    for (auto& c : buf) c = static_cast<char>(rng());
    if (fd < 0 || ::pwrite(fd, buf.data(), kChunk, 0) != static_cast<ssize_t>(kChunk) ||
        ::pwrite(fd, buf.data(), kChunk, kSize - kChunk) != static_cast<ssize_t>(kChunk) || ::fsync(fd) != 0) {
      std::perror("cannot write the benchmark file");
      std::exit(1);
    }
    ::close(fd);
    std::atexit([] { fs::remove(fs::temp_directory_path() / "orvy-fingerprint-bench.bin"); });
    return p;
  }();
  return path;
}

// state.range(0) == 1: the file's pages are dropped from the page cache
// before each round, so the bytes come from the disk.
void maybe_drop_cache(benchmark::State& state) {
  if (state.range(0) == 0) return;
  state.PauseTiming();
  int fd = ::open(video().c_str(), O_RDONLY);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  state.ResumeTiming();
}

void BM_Fingerprint(benchmark::State& state) {
  for (auto _ : state) {
    maybe_drop_cache(state);
    auto hash = orvy::fingerprint_file(video());
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(state.iterations() * 2 * kChunk);
}

void BM_ReadHeadAndTail(benchmark::State& state) {
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    maybe_drop_cache(state);
    int fd = ::open(video().c_str(), O_RDONLY);
    for (uint64_t offset : {uint64_t{0}, kSize - kChunk})
      for (uint64_t got = 0; got < kChunk;) got += static_cast<uint64_t>(::pread(fd, buf.data(), kChunk - got, offset + got));
    ::close(fd);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * kChunk);
}

// The floor: the same 16 MiB read whole, then hashed with BLAKE2b at once.
void BM_ReadAndHashHeadAndTail(benchmark::State& state) {
  std::vector<unsigned char> buf(2 * kChunk);
  for (auto _ : state) {
    maybe_drop_cache(state);
    int fd = ::open(video().c_str(), O_RDONLY);
    for (uint64_t part : {uint64_t{0}, uint64_t{1}}) {
      uint64_t offset = part == 0 ? 0 : kSize - kChunk;
      unsigned char* into = buf.data() + part * kChunk;
      for (uint64_t got = 0; got < kChunk;) got += static_cast<uint64_t>(::pread(fd, into + got, kChunk - got, offset + got));
    }
    ::close(fd);
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, buf.data(), buf.size(), nullptr, 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * 2 * kChunk);
}

void BM_DdHeadAndTail(benchmark::State& state) {
  std::string in = "if=" + video().string();
  for (auto _ : state) {
    maybe_drop_cache(state);
    for (const char* skip : {"skip=0", "skip=255"}) {
      orvy::ProcessOptions o;
      o.argv = {"dd", in, "of=/dev/null", "bs=8M", "count=1", skip};
      auto r = orvy::run_captured(o);
      if (!r || !r->status.success()) state.SkipWithError("dd failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * kChunk);
}

// Argument 0: warm page cache; 1: read from the disk.
BENCHMARK(BM_Fingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadAndHashHeadAndTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadHeadAndTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DdHeadAndTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
