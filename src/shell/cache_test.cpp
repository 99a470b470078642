#include "shell/cache.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";
const std::string kHashC = "00000000000000000000000000000abc";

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

TEST(Cache, CountsAndClearsOnlyOrvysOwnFolders) {
  Work w;
  // Orvy's own: folders named by a file hash, whatever they hold.
  write_file(w.w("media/" + kHashA + "/proxy.mp4"), std::string(1000, 'p'));
  write_file(w.w("media/" + kHashA + "/posters/strip.jpg"), std::string(200, 's'));
  write_file(w.w("cache/premade/" + kHashB + "/cut.mp4"), std::string(70, 'c'));
  // Not Orvy's: files and folders of other names, a hash in capitals, links.
  write_file(w.w("media/loose.json"), "12345");
  write_file(w.w("media/Photos/a.jpg"), "photo");
  write_file(w.w("media/" + std::string(32, 'A') + "/kept.mp4"), "kept");
  write_file(w.w("cache/premade/readme.txt"), "mine");
  write_file(w.w("cache/keep.txt"), "not a cache folder");
  write_file(w.dir / "big-outside.mp4", std::string(5000, 'x'));
  write_file(w.dir / "outside-folder/inner.mp4", "kept");
  fs::create_symlink(w.dir / "big-outside.mp4", w.w("media/" + kHashA + "/link.mp4"));
  fs::create_symlink(w.dir / "outside-folder", w.w("cache/premade/" + kHashC));

  TestApp t;
  EXPECT_EQ(*t.call("cache_size").value, 1270);
  EXPECT_EQ(*t.call("clear_cache").value, 1270);
  EXPECT_EQ(*t.call("cache_size").value, 0);
  EXPECT_FALSE(fs::exists(w.w("media/" + kHashA)));
  EXPECT_FALSE(fs::exists(w.w("cache/premade/" + kHashB)));
  for (const char* kept : {"media/loose.json", "media/Photos/a.jpg", "cache/premade/readme.txt", "cache/keep.txt"})
    EXPECT_TRUE(fs::exists(w.w(kept))) << kept;
  EXPECT_TRUE(fs::exists(w.w("media/" + std::string(32, 'A') + "/kept.mp4")));
  EXPECT_TRUE(fs::is_symlink(w.w("cache/premade/" + kHashC)));
  EXPECT_TRUE(fs::exists(w.dir / "big-outside.mp4"));  // a link inside goes as a link
  EXPECT_TRUE(fs::exists(w.dir / "outside-folder/inner.mp4"));
}

// A cache folder that is a link (to a second disk's top folder, say) is
// never emptied, not even of what looks like Orvy's own.
TEST(Cache, NeverClearsThroughALinkedCacheFolder) {
  struct Case {
    const char* what;
    const char* link;      // in the work folder
    const char* holding;   // where Orvy's own would lie, below the link's target
  };
  for (const Case& c : {Case{"media", "media", ""}, Case{"cache", "cache", "premade/"}}) {
    Work w;
    const fs::path disk = w.dir / "disk";
    write_file(disk / "notes.txt", "the user's");
    write_file(disk / "Photos/family.png", "the user's");
    write_file(disk / (std::string(c.holding) + kHashA + "/proxy.mp4"), std::string(300, 'p'));
    fs::create_directories(w.w(""));
    fs::create_symlink(disk, w.w(c.link));

    TestApp t;
    EXPECT_EQ(*t.call("cache_size").value, 0) << c.what;
    EXPECT_EQ(*t.call("clear_cache").value, 0) << c.what;
    EXPECT_TRUE(fs::exists(disk / "notes.txt")) << c.what;
    EXPECT_TRUE(fs::exists(disk / "Photos/family.png")) << c.what;
    EXPECT_TRUE(fs::exists(disk / (std::string(c.holding) + kHashA + "/proxy.mp4"))) << c.what;
  }
}

// Keeps a file from being removed until the object goes: an unwritable
// folder for an ordinary user, the immutable flag for root. False when
// neither holds on this system.
class HeldInPlace {
 public:
  explicit HeldInPlace(const fs::path& file) : file_(file) {
    if (::geteuid() != 0) {
      held_ = ::chmod(file.parent_path().c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      held_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~HeldInPlace() {
    if (!held_) return;
    if (::geteuid() != 0) {
      ::chmod(file_.parent_path().c_str(), 0755);
      return;
    }
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  bool held() const { return held_; }

 private:
  fs::path file_;
  bool held_ = false;
};

// The answer is the size before clearing; a file that would not go is named
// in a sentence, and the rest is gone all the same.
TEST(Cache, SaysWhatStayedWhenARemovalFails) {
  Work w;
  write_file(w.w("media/" + kHashA + "/proxy.mp4"), std::string(1000, 'p'));
  write_file(w.w("media/" + kHashA + "/held/strip.jpg"), std::string(40, 's'));
  write_file(w.w("cache/premade/" + kHashB + "/cut.mp4"), std::string(70, 'c'));
  const fs::path held_file = w.w("media/" + kHashA + "/held/strip.jpg");
  TestApp t;
  {
    HeldInPlace held(held_file);
    if (!held.held()) GTEST_SKIP() << "no way to hold a file in place here";
    const std::string why = ::geteuid() == 0 ? "Operation not permitted" : "Permission denied";
    EXPECT_EQ(t.call("clear_cache").error_text(),
              "Orvy couldn't remove " + held_file.string() + " (" + why + "), so it is still there; the other temporary files are gone.");
    EXPECT_EQ(*t.call("cache_size").value, 40);
    EXPECT_FALSE(fs::exists(w.w("media/" + kHashA + "/proxy.mp4")));
    EXPECT_FALSE(fs::exists(w.w("cache/premade/" + kHashB)));
  }
  EXPECT_EQ(*t.call("clear_cache").value, 40);  // once it can go, the size it had is the answer
  EXPECT_EQ(*t.call("cache_size").value, 0);
}

TEST(Cache, RefusesWhileAWorkerRuns) {
  Work w;
  write_file(w.w("media/" + kHashA + "/proxy.mp4"), "1234");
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
  EXPECT_TRUE(fs::exists(w.w("media/" + kHashA + "/proxy.mp4")));
}

}  // namespace
}  // namespace orvy::shell
