// The work folder's rules, real paths and asset grants.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/file_stamp.h"

#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "testing/harness.h"

namespace orvy::places {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

TEST(WorkDir, RulesOfTheVariableThePointerFileAndHome) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv profile("USERPROFILE", "/elsewhere");
  const auto fallback = home.path() / ".orvy";
  {
    ScopedEnv v("ORVY_WORK_DIR", "/srv/orvy");
    EXPECT_EQ(resolve_work_dir(), "/srv/orvy");
  }
  testing::write_file(fallback / "work-dir", "  /data/orvy-work\n");
  {
    ScopedEnv v("ORVY_WORK_DIR", "relative/work");  // relative: the default, not the pointer file
    EXPECT_EQ(resolve_work_dir(), fallback);
  }
  {
    ScopedEnv v("ORVY_WORK_DIR", "");
    EXPECT_EQ(resolve_work_dir(), fallback);
  }
  ScopedEnv unset("ORVY_WORK_DIR", std::nullopt);
  EXPECT_EQ(resolve_work_dir(), "/data/orvy-work");
  for (const char* text : {"relative/path", "   \n", "\xff\xfe/x"}) {
    testing::write_file(fallback / "work-dir", text);
    EXPECT_EQ(resolve_work_dir(), fallback) << text;
  }
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(resolve_work_dir(), ".orvy");
  }
}

// The pointer file is read again only when it changed: kept while it keeps
// its stamp, and every change (even in place, at the same length, its time
// put back) shows at the next look, with or without waiting.
TEST(WorkDir, APointerFileChangedInPlaceIsReadAgain) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv unset("ORVY_WORK_DIR", std::nullopt);
  const auto pointer = home.path() / ".orvy" / "work-dir";
  testing::write_file(pointer, "/data/orvy-one");
  // Only a file that has settled is kept: wait for that.
  while (!stamp_is_settled(*file_stamp(pointer.c_str()))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(resolve_work_dir(), "/data/orvy-one");
  EXPECT_EQ(resolve_work_dir(), "/data/orvy-one");  // from the kept reading

  struct stat before {};
  ASSERT_EQ(::stat(pointer.c_str(), &before), 0);
  FILE* f = std::fopen(pointer.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  std::fputs("/data/orvy-two", f);
  std::fclose(f);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, pointer.c_str(), times, 0), 0);
  EXPECT_EQ(resolve_work_dir(), "/data/orvy-two");

  std::filesystem::remove(pointer);
  EXPECT_EQ(resolve_work_dir(), home.path() / ".orvy");
}

TEST(RealPath, ResolvesTheExistingPartAndKeepsTheRest) {
  TempDir dir;
  auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(real / "Movies");
  std::filesystem::create_directory_symlink(real / "Movies", real / "link");

  EXPECT_EQ(resolve_real_path(real / "link" / "Orvy" / "cut.mp4"), real / "Movies" / "Orvy" / "cut.mp4");
  EXPECT_EQ(resolve_real_path(real / "Movies"), std::nullopt);             // already canonical
  EXPECT_EQ(resolve_real_path(real.string() + "//Movies/"), std::nullopt);  // differs only in slashes
  EXPECT_EQ(resolve_real_path(real / "Movies" / "." / "x"), std::nullopt);
  EXPECT_EQ(resolve_real_path(real / "missing" / ".."), std::nullopt);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(real);
  EXPECT_EQ(resolve_real_path("new-file.mp4"), real / "new-file.mp4");
  std::filesystem::current_path(cwd);
}

TEST(AssetGrants, FoldersAndFilesUnderBothNames) {
  TestApp t;
  TempDir dir;
  auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(real / "Movies");
  std::filesystem::create_directory_symlink(real / "Movies", real / "link");
  grant_asset_folder(t.app(), real / "link" / "Orvy");  // not there yet
  // The files come afterwards (the scope allows only what is there).
  for (const char* f : {"Movies/Orvy/a/b/c/d.mp4", "Movies/Orvy/x.png", "Movies/other.mp4", "Movies/one.mp4"})
    testing::write_file(real / f, "x");
  auto& scope = t.app().asset_scope();
  EXPECT_TRUE(scope.is_allowed(real / "Movies" / "Orvy" / "a" / "b" / "c" / "d.mp4"));
  EXPECT_TRUE(scope.is_allowed(real / "link" / "Orvy" / "x.png"));
  EXPECT_FALSE(scope.is_allowed(real / "Movies" / "other.mp4"));

  size_t before = scope.size();
  grant_asset_access(t.app(), real / "Movies" / "one.mp4");
  EXPECT_EQ(scope.size(), before + 1);  // canonical already: one entry
  EXPECT_TRUE(scope.is_allowed(real / "Movies" / "one.mp4"));
}

}  // namespace
}  // namespace orvy::places
