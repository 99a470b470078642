// Locks that other processes see too: flock(2) on a file or folder, so the
// application, the worker and a second copy of either take turns over the
// same files. A lock is released when its holder lets go of it or dies,
// however it dies; a child that is handed the descriptor holds it with us.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace orvy {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // lets go

  // Holds `path` alone, waiting while another holder has it. A missing file
  // is made (empty, mode 0644); a folder is locked as it is. Fails with the
  // system's text when it cannot be opened.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  // As acquire, but never waits: nothing when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  // As acquire, but waits at most `limit`: nothing when another holder still
  // has it then. The wait shows in /proc/locks like acquire's.
  static Result<std::optional<FileLock>> acquire_within(const std::filesystem::path& path,
                                                         std::chrono::milliseconds limit);

  bool held() const { return fd_ >= 0; }
  // The locked descriptor (close-on-exec), -1 when nothing is held.
  int fd() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orvy
