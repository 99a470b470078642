// Finding ffmpeg and ffprobe: ORVY_FFMPEG_DIR first, then absolute PATH entries.
#include "media_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/paths.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name), old_(env_var(name)) { set(value); }
  ~EnvOverride() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_, v->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

fs::path fake_tool(const fs::path& dir, const char* name) {
  fs::create_directories(dir);
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(FindMediaTool, ShippedFolderThenAbsolutePathEntries) {
  testing::ScratchDir dir;
  fs::path shipped = fake_tool(dir.path() / "shipped", "ffprobe");
  fs::path on_path = fake_tool(dir.path() / "bin", "ffprobe");
  fake_tool(dir.path() / "rel", "ffprobe");
  std::ofstream(dir.path() / "bin" / "ffmpeg") << "not executable";

  EnvOverride path("PATH", "rel:" + (dir.path() / "bin").string());
  {
    EnvOverride ffdir("ORVY_FFMPEG_DIR", (dir.path() / "shipped").string());
    EXPECT_EQ(find_media_tool("ffprobe").value(), shipped);
  }
  {
    // A relative folder is never used: not in ORVY_FFMPEG_DIR, not on PATH.
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    EnvOverride ffdir("ORVY_FFMPEG_DIR", "shipped");
    auto found = find_media_tool("ffprobe");
    fs::current_path(cwd);
    EXPECT_EQ(found.value(), on_path);
  }
  EnvOverride ffdir("ORVY_FFMPEG_DIR", std::nullopt);
  auto missing = find_media_tool("ffmpeg");  // the one on PATH cannot be run
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("sudo apt install ffmpeg"), std::string::npos);
}

}  // namespace
}  // namespace orvy::worker
