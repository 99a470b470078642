#include "core/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/harness.h"

namespace orvy {
namespace {

// Closes the descriptor at the end of a test.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(PathOfOpenFile, FollowsTheFileNotTheNameItWasOpenedBy) {
  testing::TempDir dir;
  fs::create_directories(dir / "a");
  testing::write_file(dir / "a" / "clip.mp4", "x");
  fs::create_symlink(dir / "a", dir / "link");
  const fs::path real = fs::canonical(dir.path());

  Fd by_link{::open((dir / "link" / "clip.mp4").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_GE(by_link.fd, 0);
  EXPECT_EQ(path_of_open_file(by_link.fd), real / "a" / "clip.mp4");

  // Moved after it was opened: the new place, not the name used to open it.
  fs::rename(dir / "a", dir / "b");
  EXPECT_EQ(path_of_open_file(by_link.fd), real / "b" / "clip.mp4");

  // Deleted, not a file, or not open: no path.
  fs::remove(dir / "b" / "clip.mp4");
  EXPECT_EQ(path_of_open_file(by_link.fd), std::nullopt);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd reader{pipe_fds[0]}, writer{pipe_fds[1]};
  EXPECT_EQ(path_of_open_file(reader.fd), std::nullopt);
  EXPECT_EQ(path_of_open_file(-1), std::nullopt);
  const int closed = ::dup(writer.fd);
  ::close(closed);
  EXPECT_EQ(path_of_open_file(closed), std::nullopt);
}

}  // namespace
}  // namespace orvy
