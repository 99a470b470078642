/*
 * Starts programs with posix_spawn, carries their output back through pipes and collects how they
 * ended. spawn_process hands out a Child that owns the parent's pipe ends, follow_child drains
 * these and then waits, and run_captured joins the two into one call. Dropping a Child only closes
 * its descriptors: ending the process and collecting its status stay with the caller.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/failure_text.h"

extern char** environ;

namespace orvy {

std::string os_error_text(int e) { return system_failure_sentence(e); }

// Copies of the "NAME=value" strings, which later changes to the environment do not touch. environ
// itself may be null, which gives an empty list.
std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

// The source is left with -1 everywhere, so its destructor closes nothing that now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      life_fd_(std::exchange(other.life_fd_, -1)) {}

// The descriptors held so far are closed first, or they would leak. The process they belonged to
// is neither killed nor waited for.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
    if (life_fd_ >= 0) ::close(life_fd_);
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    life_fd_ = std::exchange(other.life_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (life_fd_ >= 0) ::close(life_fd_);
}

// The caller must close the descriptor from here on. A second call, or a stream that was not
// piped, gives -1.
int Child::take_stdout() { return std::exchange(out_fd_, -1); }
int Child::take_stderr() { return std::exchange(err_fd_, -1); }

namespace {
// Only one field is set: an exit with 3 gives code 3, an end by SIGKILL gives that signal.
ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}
}  // namespace

Result<ExitStatus> Child::wait() {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) return decode(status);
    if (r < 0 && errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
}

// Success with an empty optional means the child is still running; a failure means waitpid itself
// refused.
Result<std::optional<ExitStatus>> Child::try_wait() {
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return std::optional<ExitStatus>{};
  if (r == pid_) return std::optional<ExitStatus>{decode(status)};
  return fail(os_error_text(errno));
}

void Child::kill(bool group) {
  // kill with 0 or -1 would signal the caller's own group or every process it may signal. pid_
  // keeps its value after wait, so call this before the status is collected.
  if (pid_ <= 0) return;
  // Reaches the child's own children too, provided it was spawned with new_process_group, which
  // makes its pid the group's number.
  if (group) ::killpg(pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<Child> spawn_process(const ProcessOptions& options) {
  if (options.argv.empty()) return fail(os_error_text(EINVAL));
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, life_pipe[2] = {-1, -1};
  // Closes whatever is not -1, so an end closed earlier must be set to -1 or it would be closed
  // twice.
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], life_pipe[0], life_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  if (options.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Kept before the clean-up, as close may change errno.
    int e = errno;
    close_all();
    return fail(os_error_text(e));
  }
  if (options.lifeline_fd && ::pipe2(life_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return fail(os_error_text(e));
  }
  if (options.lifeline_fd) {
    // Above the number it is to have, so placing it there never overwrites it.
    int copy = ::fcntl(life_pipe[0], F_DUPFD_CLOEXEC, *options.lifeline_fd + 1);
    if (copy < 0) {
      int e = errno;
      close_all();
      return fail(os_error_text(e));
    }
    ::close(std::exchange(life_pipe[0], copy));
  }

  // Copies above the numbers they are to have, so that placing one never
  // overwrites another.
  std::vector<int> passed;
  auto close_passed = [&] {
    for (int fd : passed) ::close(fd);
  };
  for (int fd : options.pass_fds) {
    // With two descriptors to pass, the child gets them as 3 and 4, so the copies start at 5. The
    // copies close on exec; the ones dup2 places do not.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(options.pass_fds.size()));
    if (copy < 0) {
      int e = errno;
      close_passed();
      close_all();
      return fail(os_error_text(e));
    }
    passed.push_back(copy);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (size_t i = 0; i < passed.size(); ++i) posix_spawn_file_actions_adddup2(&actions, passed[i], 3 + static_cast<int>(i));
  // The child's input ends at once instead of sharing the parent's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.lifeline_fd) posix_spawn_file_actions_adddup2(&actions, life_pipe[0], *options.lifeline_fd);
  // The change happens before the program is started, so a relative argv[0] with a slash in it is
  // looked up from this folder.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would otherwise carry over into the new program; it starts with
  // none blocked and all at their defaults.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  for (auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // A given list replaces the whole environment, even when it is empty; without one the child gets
  // the parent's.
  if (options.env) {
    for (auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const std::string& program = options.argv[0];
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), options.env ? envp.data() : environ)
               : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_passed();
  // The parent's copies of the child's ends must go: while a write end is open here, reading the
  // pipe never comes to an end.
  if (out_pipe[1] >= 0) ::close(std::exchange(out_pipe[1], -1));
  if (err_pipe[1] >= 0) ::close(std::exchange(err_pipe[1], -1));
  if (life_pipe[0] >= 0) ::close(std::exchange(life_pipe[0], -1));
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    close_all();
    return fail(os_error_text(rc));
  }
  return Child(pid, out_pipe[0], err_pipe[0], life_pipe[1]);
}

// Joins short reads: for 8 bytes, 3 and then 5 will do. False on an error or an early end, with
// the bytes read so far left in `into`.
bool read_exactly(int fd, void* into, size_t n) {
  auto* at = static_cast<char*>(into);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, at + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// An error ends the reading just as the end of the file does, and what came before it is returned.
std::string read_all_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

// Both streams are polled together, since a child blocked on one full pipe would never finish the
// other. The loop lasts until both have ended, not until the child exits: a process that inherited
// a pipe keeps it going. The timeout is measured only while a stream is open.
Result<ExitStatus> follow_child(Child& child, size_t buffer, const std::function<void(std::string_view)>& on_out,
                                const std::function<void(std::string_view)>& on_err,
                                std::optional<std::chrono::milliseconds> timeout, bool kill_group) {
  // A read into an empty buffer returns 0, which would pass for the end of the stream.
  std::vector<char> buf(std::max<size_t>(1, buffer));
  int fds[2] = {child.stdout_fd(), child.stderr_fd()};
  const std::function<void(std::string_view)>* sinks[2] = {&on_out, &on_err};
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        // Maps a poll slot back to its stream: with only stderr open, slot 0 stands for stream 1.
        which[n++] = i;
      }
    int wait_ms = -1;
    if (timeout && !killed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Held at 0 once the deadline has passed, as a negative wait means forever to poll.
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    int r = ::poll(p, n, wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0 && timeout && !killed) {
      child.kill(kill_group);
      // From here poll waits without limit, so that output still in the pipes is delivered.
      killed = true;
      continue;
    }
    for (int k = 0; k < n; ++k) {
      // A hang-up is read as well: data may remain in the pipe, and only a read of 0 marks its
      // end.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(p[k].fd, buf.data(), buf.size());
      if (got > 0) {
        if (*sinks[which[k]]) (*sinks[which[k]])(std::string_view(buf.data(), static_cast<size_t>(got)));
      } else if (!(got < 0 && errno == EINTR)) {
        // Only stops the polling; the Child still owns the descriptor.
        fds[which[k]] = -1;
      }
    }
  }
  // A timeout is no failure by itself: the status shows the signal that ended the child.
  return child.wait();
}

Result<Captured> run_captured(ProcessOptions options, std::optional<std::chrono::milliseconds> timeout) {
  // `options` is a copy, so the caller's own are not changed.
  options.pipe_stdout = options.pipe_stderr = true;
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  Captured result;
  auto status = follow_child(
      *child, 65536, [&](std::string_view piece) { result.out.append(piece); },
      [&](std::string_view piece) { result.err.append(piece); }, timeout, options.new_process_group);
  if (!status) return fail(status.error());
  result.status = *status;
  return result;
}

}  // namespace orvy
