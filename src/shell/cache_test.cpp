#include "shell/cache.h"

#include <gtest/gtest.h>

#include "host/app.h"
#include "run/run_state.h"
#include "testing/harness.h"

namespace orvy::shell {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

struct Work {
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  fs::path w(const std::string& rel) const { return dir.path() / "work" / rel; }
};

TEST(Cache, NothingThereIsZero) {
  Work w;
  TestApp t;
  EXPECT_EQ(*t.call("cache_size").value, 0);
  EXPECT_EQ(*t.call("clear_cache").value, 0);
}

TEST(Cache, CountsRegularFilesOnlyAndClearsInsideTheFolders) {
  Work w;
  write_file(w.w("media/aa/proxy.mp4"), std::string(1000, 'p'));
  write_file(w.w("media/aa/deep/strip.jpg"), std::string(200, 's'));
  write_file(w.w("media/loose.json"), "12345");
  write_file(w.w("cache/premade/bb/clip.mp4"), std::string(70, 'c'));
  write_file(w.w("cache/keep.txt"), "not a cache folder");
  write_file(w.dir / "big-outside.mp4", std::string(5000, 'x'));
  fs::create_directories(w.dir / "outside-folder");
  write_file(w.dir / "outside-folder/inner.mp4", "kept");
  fs::create_symlink(w.dir / "big-outside.mp4", w.w("media/link.mp4"));
  fs::create_symlink(w.dir / "outside-folder", w.w("cache/premade/linked-folder"));

  TestApp t;
  EXPECT_EQ(*t.call("cache_size").value, 1275);
  EXPECT_EQ(*t.call("clear_cache").value, 1275);
  EXPECT_EQ(*t.call("cache_size").value, 0);
  EXPECT_TRUE(fs::is_empty(w.w("media")));
  EXPECT_TRUE(fs::is_empty(w.w("cache/premade")));
  EXPECT_TRUE(fs::exists(w.w("cache/keep.txt")));
  EXPECT_TRUE(fs::exists(w.dir / "big-outside.mp4"));  // links go, never what they point to
  EXPECT_TRUE(fs::exists(w.dir / "outside-folder/inner.mp4"));
}

TEST(Cache, RefusesWhileAWorkerRuns) {
  Work w;
  write_file(w.w("media/aa/proxy.mp4"), "1234");
  TestApp t;
  auto& state = t.app().state<run::RunState>();
  {
    auto guard = state.mutex.lock();
    state.slot.emplace();
    state.slot->background = true;
  }
  EXPECT_EQ(t.call("clear_cache").error_text(), "Orvy is working on something. Try again when it has finished.");
  EXPECT_EQ(*t.call("cache_size").value, 4);
  {
    auto guard = state.mutex.lock();
    state.slot.reset();
  }
  state.mutex.poison();
  EXPECT_EQ(t.call("clear_cache").error_text(), "Something went wrong inside Orvy. Restart the app and try again.");
  EXPECT_TRUE(fs::exists(w.w("media/aa/proxy.mp4")));
}

}  // namespace
}  // namespace orvy::shell
