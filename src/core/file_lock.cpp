#include "core/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/process.h"

namespace orvy {

namespace {

// A descriptor for `path`: the file, made when missing, or the folder.
Result<int> open_for_lock(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EISDIR) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return fd;
}

// flock, again when a signal interrupts the wait. Answers 0 or the errno.
int lock_fd(int fd, bool wait) {
  for (;;) {
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  auto fd = open_for_lock(path);
  if (!fd) return fail(fd.error());
  if (int e = lock_fd(*fd, true); e != 0) {
    ::close(*fd);
    return fail(os_error_text(e));
  }
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  auto fd = open_for_lock(path);
  if (!fd) return fail(fd.error());
  int e = lock_fd(*fd, false);
  if (e == 0) return std::optional<FileLock>(FileLock(*fd));
  ::close(*fd);
  if (e == EWOULDBLOCK) return std::optional<FileLock>();
  return fail(os_error_text(e));
}

}  // namespace orvy
