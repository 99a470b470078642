// Test support: whether some process waits for a file lock (flock) on a
// given file, read from /proc/locks. Lets a test hold a lock and know, as an
// event rather than after a while, that the code under test has reached it.
// Header-only, so the worker's tests can use it too.
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace orvy::testing {

// How many waits for a flock of `file` /proc/locks lists.
inline int lock_waiters(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  const std::string id = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev), st.st_ino);
  std::ifstream locks("/proc/locks");
  int n = 0;
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(" " + id + " ") != std::string::npos) ++n;
  return n;
}

// Waits until `count` waits for the lock on `file` are listed. False only
// when they did not come within `limit`, which is there to end a failing
// test, not to time one.
inline bool wait_for_lock_waiter(const std::filesystem::path& file, int count = 1,
                                 std::chrono::milliseconds limit = std::chrono::minutes(3)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (lock_waiters(file) < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orvy::testing
