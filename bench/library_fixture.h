// A library of 10,000 projects (100,000 segments) in the newest layout, or as
// many as set_project_count asks for first, built once per benchmark program
// in a temporary work folder, which ORVY_WORK_DIR and HOME then name. Shared by the library benchmarks, with the steps of
// building such a library and the timing of the sqlite3 shell they compare with.
#pragma once
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/process.h"

namespace bench_library {

namespace fs = std::filesystem;
constexpr int kSegmentsPerRun = 10;

inline int& project_count_slot() {
  static int count = 10000;
  return count;
}
// The number of projects the library is built with. REQUIRES: work_dir() not called yet.
inline void set_project_count(int projects) { project_count_slot() = projects; }
inline int project_count() { return project_count_slot(); }

inline void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "cannot build the benchmark library: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Makes `d` afresh with orvy.db in the newest layout in it: the database,
// open and inside a transaction for the rows a benchmark adds.
inline sqlite3* start_library(const fs::path& d) {
  fs::remove_all(d);
  fs::create_directories(d);
  std::ifstream schema_file(ORVY_SOURCE_DIR "/worker/schema.sql");
  std::stringstream schema;
  schema << schema_file.rdbuf();
  sqlite3* db = nullptr;
  check(sqlite3_open((d / "orvy.db").c_str(), &db), db);
  check(sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  return db;
}

// Commits the rows, gathers the query planner's statistics, closes `db` and
// points ORVY_WORK_DIR and HOME at `d`.
inline void finish_library(sqlite3* db, const fs::path& d) {
  check(sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
  ::setenv("ORVY_WORK_DIR", d.c_str(), 1);
  ::setenv("HOME", d.c_str(), 1);
}

// Runs `options` (the sqlite3 shell on the library) once an iteration, its
// output read through a pipe; counts the output's bytes.
inline void time_shell(benchmark::State& state, const orvy::ProcessOptions& options) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto ran = orvy::run_captured(options);
    if (!ran || !ran->status.success()) {
      state.SkipWithError(ran ? ran->err.c_str() : ran.error().c_str());
      return;
    }
    bytes = ran->out.size();
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

// A work folder with orvy.db in the newest layout: per project one run of ten
// moments (three in the cut), two stills, a mark and two proposals; every
// tenth project also opened, every hundredth a reel of two members.
inline const fs::path& work_dir() {
  static fs::path dir = [] {
    static const fs::path d = fs::temp_directory_path() / fmt::format("orvy-library-bench-{}", ::getpid());
    sqlite3* db = start_library(d);
    sqlite3_stmt *run, *seg, *still, *label, *proposal, *opened, *reel, *member;
    check(sqlite3_prepare_v2(db, "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s, cut_path, output_dir) "
                                 "VALUES (?1, ?2, ?3, ?4, 600.5, ?5, ?6)", -1, &run, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, "
                                 "cut_end_ms, auto_selected, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?4, ?5, ?6, ?7)",
                             -1, &seg, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen) VALUES (?1, ?2, ?3, ?4, 1)",
                             -1, &still, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, kind, created_at) "
                                 "VALUES (?1, ?2, 1000, 9000, 'positive', ?3)", -1, &label, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, verdict, created_at) "
                                 "VALUES (?1, ?2, 'b1', ?3, ?4, ?5, ?6, ?7)", -1, &proposal, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO opened VALUES (?1, ?2, 600.5, ?3, ?3)", -1, &opened, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO reels VALUES (?1, ?2, 1200, ?3)", -1, &reel, nullptr), db);
    check(sqlite3_prepare_v2(db, "INSERT INTO reel_members VALUES (?1, ?2, ?3, ?4, ?5, 600000)", -1, &member, nullptr), db);
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
      sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    auto done = [db](sqlite3_stmt* s) {
      if (sqlite3_step(s) != SQLITE_DONE) check(SQLITE_ERROR, db);
      sqlite3_reset(s);
    };
    for (int p = 1, n = project_count(); p <= n; ++p) {
      std::string hash = fmt::format("{:032x}", p);
      std::string source = fmt::format("/home/user/Videos/raw/clip-{:05}.mp4", p);
      std::string at = fmt::format("2026-01-{:02}T{:02}:{:02}:00+00:00", 1 + p % 28, p % 24, p % 60);
      sqlite3_bind_int(run, 1, p);
      text(run, 2, hash);
      text(run, 3, source);
      text(run, 4, at);
      text(run, 5, fmt::format("/home/user/Videos/Orvy/clip-{:05}/Highlight.mp4", p));
      text(run, 6, fmt::format("/home/user/Videos/Orvy/clip-{:05}", p));
      done(run);
      for (int s = 0; s < kSegmentsPerRun; ++s) {
        sqlite3_bind_int(seg, 1, p);
        text(seg, 2, hash);
        text(seg, 3, source);
        sqlite3_bind_int(seg, 4, s * 20000);
        sqlite3_bind_int(seg, 5, s * 20000 + 4500);
        sqlite3_bind_int(seg, 6, s < 3 ? 1 : 0);
        text(seg, 7, at);
        done(seg);
      }
      for (int s = 0; s < 2; ++s) {
        sqlite3_bind_int(still, 1, p);
        text(still, 2, hash);
        sqlite3_bind_int(still, 3, s * 30000);
        text(still, 4, fmt::format("/home/user/Videos/Orvy/clip-{:05}/still-{}.jpg", p, s));
        done(still);
      }
      text(label, 1, hash);
      text(label, 2, source);
      text(label, 3, at);
      done(label);
      for (int o = 1; o <= 2; ++o) {
        text(proposal, 1, hash);
        text(proposal, 2, source);
        sqlite3_bind_int(proposal, 3, o);
        sqlite3_bind_int(proposal, 4, o * 30000);
        sqlite3_bind_int(proposal, 5, o * 30000 + 5000);
        if (o == 1)
          text(proposal, 6, "yes");
        else
          sqlite3_bind_null(proposal, 6);
        text(proposal, 7, at);
        done(proposal);
      }
      if (p % 10 == 0) {
        text(opened, 1, hash);
        text(opened, 2, source);
        text(opened, 3, at);
        done(opened);
      }
      if (p % 100 == 0) {
        std::string reel_hash = fmt::format("{:032x}", 1000000 + p);
        text(reel, 1, reel_hash);
        text(reel, 2, fmt::format("Trip {}", p));
        text(reel, 3, at);
        done(reel);
        for (int m = 0; m < 2; ++m) {
          text(member, 1, reel_hash);
          sqlite3_bind_int(member, 2, m);
          text(member, 3, fmt::format("{:032x}", p - m));
          text(member, 4, fmt::format("/home/user/Videos/raw/clip-{:05}.mp4", p - m));
          sqlite3_bind_int(member, 5, m * 600000);
          done(member);
        }
      }
    }
    for (auto* s : {run, seg, still, label, proposal, opened, reel, member}) sqlite3_finalize(s);
    finish_library(db, d);
    std::atexit([] { fs::remove_all(d); });
    return d;
  }();
  return dir;
}

}  // namespace bench_library
