// Test support for the review commands: a work folder of its own with a real
// orvy.db of the newest layout, and the reel and row helpers the tests share.
#pragma once
#include <string>

#include <fmt/format.h>

#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::review::testing {

using orvy::testing::FixtureDb;
using orvy::testing::ScopedEnv;
using orvy::testing::TempDir;

struct Work : orvy::testing::WorkInTemp {
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
};

// A reel "reel" of two members: "aa" (/v/a.mp4, 10 s at 0) and "bb"
// (/v/b.mp4, 20 s at 10 s).
inline void add_two_member_reel(FixtureDb& db) {
  db.exec("INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES ('reel', 'Reel', 30, 't');"
          "INSERT INTO reel_members VALUES ('reel', 0, 'aa', '/v/a.mp4', 0, 10000), "
          "('reel', 1, 'bb', '/v/b.mp4', 10000, 20000)");
}

inline void add_label(FixtureDb& db, const std::string& hash, int64_t start, int64_t end,
                      const std::string& kind = "positive", const std::string& note = "") {
  db.exec(fmt::format("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, note, kind, created_at) "
                      "VALUES ('{}', '/v/{}.mp4', {}, {}, '{}', '{}', 't')",
                      hash, hash, start, end, note, kind));
}

}  // namespace orvy::review::testing
