// Child processes, always started with an argument vector (never a shell).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy {

struct ProcessOptions {
  std::vector<std::string> argv = {};            // argv[0]: a path, or a bare name found on PATH
  std::optional<std::vector<std::string>> env = {};  // whole environment ("NAME=value"); nothing inherits ours
  std::optional<std::filesystem::path> cwd = {};  // working folder; nothing keeps ours
  bool new_process_group = false;                // the child leads a process group of its own
  bool pipe_stdout = true;                       // else the child shares our stdout
  bool pipe_stderr = true;                       // else the child shares our stderr
  // The child finds, at this descriptor number, the read end of a pipe whose
  // write end only the returned Child holds: it reads end of file once that
  // Child is dropped or this process ends, even by SIGKILL.
  std::optional<int> lifeline_fd = {};
  // Descriptors of ours the child finds at 3, 4, … in this order (ours stay
  // open). Not together with `lifeline_fd`.
  std::vector<int> pass_fds = {};
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code = {};
  std::optional<int> signal = {};
  bool success() const { return code && *code == 0; }
};

// A started child. Read its pipes (when asked for) and wait for it exactly once.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int out_fd, int err_fd, int life_fd = -1)
      : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), life_fd_(life_fd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // closes the pipes (the lifeline too); does not wait or kill

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }  // -1 when not piped
  int stderr_fd() const { return err_fd_; }
  // Hands the pipe over to the caller, who then closes it.
  int take_stdout();
  int take_stderr();

  // Blocks until the child ends. Fails with the system's text.
  Result<ExitStatus> wait();
  // Nothing while the child runs; its status once it ended. Fails with the system's text.
  Result<std::optional<ExitStatus>> try_wait();
  // SIGKILL to the child (and to its process group when `group`). Errors are dropped.
  void kill(bool group = false);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int life_fd_ = -1;  // the write end of the child's lifeline
};

// Starts a child with stdin from /dev/null. Fails with the system's text
// (for example "No such file or directory (os error 2)").
Result<Child> spawn_process(const ProcessOptions& options);

// Reads the child's pipes as they fill, handing what comes to `on_out` (its
// output) and `on_err` (its error output), at most `buffer` bytes at a time,
// until both close; then waits for it. `timeout`: the child (and its process
// group with `kill_group`) is killed once it has run that long; its status
// then shows the signal. Fails with the system's text.
Result<ExitStatus> follow_child(Child& child, size_t buffer, const std::function<void(std::string_view)>& on_out,
                                const std::function<void(std::string_view)>& on_err,
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                bool kill_group = false);

struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a child to its end and collects both pipes. `timeout`: kill it after that long
// (the status then shows the signal).
Result<Captured> run_captured(ProcessOptions options,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Reads a whole file descriptor until end of file. Never fails (stops at an error).
std::string read_all_fd(int fd);

// Reads exactly `n` bytes into `into`; false at end of file or on an error.
bool read_exactly(int fd, void* into, size_t n);

// The text of errno `e` as the user reads it: system_failure_sentence's
// sentence (what went wrong and what to do), never the system's bare words.
std::string os_error_text(int e);

// Our own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace orvy
