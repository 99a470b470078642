// Test support for the clip tests: a private work and home folder and a test
// app that runs the real command table.
#pragma once
#include <filesystem>
#include <string>

#include "testing/harness.h"

namespace orvy::clips::test {

struct ClipsWorld {
  testing::TempDir dir;
  std::filesystem::path work = dir / "work";
  testing::ScopedEnv work_env{"ORVY_WORK_DIR", work.string()};
  testing::ScopedEnv home{"HOME", dir.path().string()};
  testing::TestApp t;

  ClipsWorld() { std::filesystem::create_directories(work / "clips"); }
  std::filesystem::path list_path(const std::string& hash) const { return work / "clips" / (hash + ".json"); }
  void write_list(const std::string& hash, const std::string& text) const { testing::write_file(list_path(hash), text); }
  std::string list_text(const std::string& hash) const { return testing::read_file(list_path(hash)); }
};

}  // namespace orvy::clips::test
