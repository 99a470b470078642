#include "core/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

namespace orvy {

namespace {

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// File systems stamp times from a coarse clock (a few milliseconds a tick on
// Linux); a file changed within this much of now may change again unseen.
constexpr int64_t kSettleNs = 100'000'000;

}  // namespace

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

std::optional<FileStamp> file_stamp(const char* path, int* error) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  return stamp_of(st);
}

bool stamp_is_settled(const FileStamp& stamp) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  int64_t latest = stamp.mtime_ns > stamp.ctime_ns ? stamp.mtime_ns : stamp.ctime_ns;
  return ns_of(now) - latest > kSettleNs;
}

}  // namespace orvy
