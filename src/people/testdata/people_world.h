// Test support for the people commands: a work folder of its own, people
// cache files written as the worker lays them out, and a real orvy.db.
#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::people::testing {

using orvy::testing::FixtureDb;
using orvy::testing::ScopedEnv;
using orvy::testing::TempDir;
using orvy::testing::TestApp;

// Member videos' file hashes (32 lowercase hex characters, as fingerprints are).
inline const std::string kA(32, 'a');
inline const std::string kB(32, 'b');

struct Work : orvy::testing::WorkInTemp {
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};

  FixtureDb library() { return FixtureDb(dir.path() / "orvy.db"); }
};

// A people cache of one member video, with the worker's tables and the meta
// values given (pass "" to leave version out).
class CacheFile {
 public:
  explicit CacheFile(const std::string& hash, const std::string& version = "2") {
    auto folder = std::filesystem::path(std::getenv("ORVY_WORK_DIR")) / "cache" / "people";
    std::filesystem::create_directories(folder);
    path_ = folder / (hash + ".sqlite");
    std::filesystem::remove(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create a cache");
    exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value);"
         "CREATE TABLE frames (t_ms INTEGER PRIMARY KEY);"
         "CREATE TABLE boxes (id INTEGER PRIMARY KEY, t_ms INTEGER, x0 REAL, y0 REAL, x1 REAL, y1 REAL, class TEXT,"
         " score REAL, self INTEGER DEFAULT 0, facing INTEGER DEFAULT 0, tracklet INTEGER);"
         "CREATE TABLE tracklets (id INTEGER PRIMARY KEY, class TEXT, start_ms INTEGER, end_ms INTEGER, thumb BLOB, look BLOB);"
         "CREATE TABLE gallery (tracklet INTEGER, class TEXT, box_id INTEGER, t_ms INTEGER, seconds REAL, height REAL,"
         " key REAL, rank, thumb BLOB);");
    if (!version.empty()) meta("version", version);
  }
  ~CacheFile() { sqlite3_close_v2(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("cache SQL failed: " + text + "\n" + sql);
    }
  }
  void meta(const std::string& key, const std::string& value) {
    exec(fmt::format("INSERT OR REPLACE INTO meta VALUES ('{}', '{}')", key, value));
  }
  // Frames every `step` ms from `from` to `to` (both included).
  void frames(int64_t from, int64_t to, int64_t step = 500) {
    for (int64_t t = from; t <= to; t += step) exec(fmt::format("INSERT INTO frames VALUES ({})", t));
  }
  void box(int64_t id, int64_t t, double x0, double y0, double x1, double y1, const std::string& cls = "person",
           const std::string& tracklet = "NULL", int self = 0, double score = 0.9) {
    exec(fmt::format("INSERT INTO boxes (id, t_ms, x0, y0, x1, y1, class, score, self, tracklet) "
                     "VALUES ({}, {}, {}, {}, {}, {}, '{}', {}, {}, {})",
                     id, t, x0, y0, x1, y1, cls, score, self, tracklet));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// A reel "reel" of kA (10 s at 0) and kB (10 s at 10 s).
inline void add_reel(FixtureDb& db, int64_t a_ms = 10000, int64_t b_ms = 10000) {
  db.exec(fmt::format(
      "INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES ('reel', 'Reel', {}, 't');"
      "INSERT INTO reel_members VALUES ('reel', 0, '{}', '/v/a.mp4', 0, {}), ('reel', 1, '{}', '/v/b.mp4', {}, {})",
      (a_ms + b_ms) / 1000.0, kA, a_ms, kB, a_ms, b_ms));
}

}  // namespace orvy::people::testing
