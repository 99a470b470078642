#include "core/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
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

// The signal that ends a timed wait: its handler does nothing and is set
// without SA_RESTART, so a flock waiting when it comes returns EINTR.
int wake_signal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 6;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(s, &action, nullptr);
    return s;
  }();
  return signal;
}

timespec timespec_of(std::chrono::nanoseconds d) {
  return timespec{static_cast<time_t>(d.count() / 1'000'000'000), static_cast<long>(d.count() % 1'000'000'000)};
}

// Waits for flock up to `limit`; 0, ETIMEDOUT or the errno. A timer of this
// thread's own interrupts the wait at the deadline, then every 10 ms, so a
// signal that comes just before flock starts to wait is followed by another.
int lock_fd_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int signal = wake_signal();
  sigevent event {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = signal;
  event._sigev_un._tid = ::gettid();
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return errno;
  // Pool threads start with every signal blocked; this one must come through.
  sigset_t wake, before;
  sigemptyset(&wake);
  sigaddset(&wake, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &wake, &before);
  itimerspec when {};
  when.it_value = timespec_of(std::max(limit, std::chrono::milliseconds(1)));
  when.it_interval = timespec_of(std::chrono::milliseconds(10));
  int e = ::timer_settime(timer, 0, &when, nullptr) == 0 ? EINTR : errno;
  while (e == EINTR) {
    if (::flock(fd, LOCK_EX) == 0) {
      e = 0;
    } else {
      e = errno;
      if (e == EINTR && std::chrono::steady_clock::now() >= deadline) e = ETIMEDOUT;
    }
  }
  ::timer_delete(timer);
  // A signal the timer sent before it went is taken here, while unblocked.
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return e;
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

Result<std::optional<FileLock>> FileLock::acquire_within(const std::filesystem::path& path,
                                                          std::chrono::milliseconds limit) {
  auto fd = open_for_lock(path);
  if (!fd) return fail(fd.error());
  int e = lock_fd(*fd, false);
  if (e == EWOULDBLOCK && limit.count() > 0) e = lock_fd_within(*fd, limit);
  if (e == 0) return std::optional<FileLock>(FileLock(*fd));
  ::close(*fd);
  if (e == EWOULDBLOCK || e == ETIMEDOUT) return std::optional<FileLock>();
  return fail(os_error_text(e));
}

}  // namespace orvy
