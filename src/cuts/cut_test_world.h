// Test support for the cut commands: a work folder with a real orvy.db of a
// chosen layout, and the in-process application to call commands in.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::cuts::test {

namespace fs = std::filesystem;

struct CutWorld {
  testing::TempDir dir;
  testing::ScopedEnv work_env{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  testing::ScopedEnv home_env{"HOME", dir.path().string()};
  std::unique_ptr<testing::FixtureDb> db;
  testing::TestApp app;

  // With no layout there is no orvy.db at all.
  explicit CutWorld(std::optional<testing::Layout> layout = testing::Layout::Newest) {
    fs::create_directories(work());
    if (layout) db = std::make_unique<testing::FixtureDb>(work() / "orvy.db", *layout);
  }
  fs::path work() const { return dir.path() / "work"; }
  void exec(const std::string& sql) { db->exec(sql); }
  std::string scalar(const std::string& sql) { return db->scalar(sql); }
  testing::CallOutcome call(const std::string& name, Json args) { return app.call(name, std::move(args)); }
  // Run 1 of the video "vv" with its one moment, 1 (0 to 1 s, in the cut).
  void seed_run() {
    exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'vv', '/v', 't');"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
         "VALUES (1, 1, 'vv', '/v', 0, 1000, 1, 't')");
  }
};

// What a cut edit answers when there is no library at all.
inline constexpr const char* kNoLibrary = "Make a highlight first — Orvy has nothing saved for this file yet.";

}  // namespace orvy::cuts::test
