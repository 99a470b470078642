#include "lifeline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace orvy::worker {

namespace {

void watch(int fd) {
  char buf[64];
  for (;;) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot watch: keep working rather than stop for nothing
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) continue;  // nobody writes; ignore it
    if (n < 0) return;
    // End of file: the application is gone.
    if (::getpgrp() == ::getpid()) ::kill(0, SIGKILL);
    ::kill(::getpid(), SIGKILL);
  }
}

}  // namespace

void end_with_the_app() {
  const char* text = std::getenv("ORVY_LIFELINE_FD");
  if (!text) return;
  std::string_view v(text);
  int fd = -1;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), fd);
  ::unsetenv("ORVY_LIFELINE_FD");
  if (ec != std::errc() || end != v.data() + v.size() || fd < 3) return;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return;  // not open: nothing was handed over
  ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  std::thread(watch, fd).detach();
}

}  // namespace orvy::worker
