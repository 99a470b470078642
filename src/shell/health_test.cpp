/*
 * Calls `health` and `about_this_orvy` through a TestApp and compares the answers with the machine
 * the tests run on. Both health tests set the work folder variable before the app is built, so
 * each decides what that folder holds. Where dumps are compared as text, the order of the keys
 * counts too.
 */
#include "shell/health.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace orvy::shell {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

TEST(Health, ReportsToolLibraryAndWorkFolder) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", (dir / "work").string());
  TestApp t;
  auto r = t.call("health");
  ASSERT_TRUE(r.ok());
  // Debian's ffmpeg is installed where the tests run: ffprobe is on PATH.
  EXPECT_EQ(r.value->dump(), R"({"ffmpeg":true,"ffmpeg_path":"ffprobe","ffmpeg_hint":"sudo apt install ffmpeg",)"
                             R"("ffmpeg_note":null,"database":false,"work_dir":")" +
                                 (dir / "work").string() + R"("})");
  fs::create_directories(dir / "work/orvy.db");  // any entry counts, a folder too
  EXPECT_EQ((*t.call("health").value)["database"], true);
  // Asking must stay a plain look: a library opened with this folder as its parent would leave a
  // file inside it.
  EXPECT_FALSE(fs::exists(dir / "work/orvy.db/orvy.db"));
}

TEST(Health, FindsFfprobeInTheSystemFoldersWithoutPath) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", dir.path().string());
  // This folder is never made, so a search through PATH finds nothing and the answer has to be the
  // absolute path.
  ScopedEnv path("PATH", (dir / "empty").string());
  TestApp t;
  auto r = t.call("health");
  EXPECT_EQ((*r.value)["ffmpeg"], true);
  EXPECT_EQ((*r.value)["ffmpeg_path"], "/usr/bin/ffprobe");
}

TEST(AboutThisOrvy, TheBuildsFacts) {
  TestApp t;
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  auto r = t.call("about_this_orvy", Json::object(), /*from_window=*/false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, (Json{{"version", "0.3.8"}, {"os", "linux"}, {"arch", std::string(u.machine)}}));
  EXPECT_EQ(r.value->dump(), t.call("about_this_orvy").value->dump());
}

}  // namespace
}  // namespace orvy::shell
