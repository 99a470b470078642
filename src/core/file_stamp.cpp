#include "core/file_stamp.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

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

std::optional<int> stat_without_waiting(const char* path, struct stat& st) {
  // The path is walked in the lookup cache only (EAGAIN where a part is not
  // there), and the file's attributes are read as the kernel holds them,
  // never fetched afresh from a server.
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
  if (fd < 0) {
    int e = errno;
    if (e == EAGAIN || e == ENOSYS || e == EINVAL || e == E2BIG || e == EPERM) return std::nullopt;
    return e;
  }
  struct statx sx {};
  int rc = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &sx);
  int e = errno;
  ::close(fd);
  if (rc != 0) return e == ENOSYS || e == EINVAL ? std::nullopt : std::optional<int>(e);
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_mtim = timespec{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = timespec{sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  st.st_atim = timespec{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  return 0;
}

bool stamp_is_settled(const FileStamp& stamp) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  int64_t latest = stamp.mtime_ns > stamp.ctime_ns ? stamp.mtime_ns : stamp.ctime_ns;
  return ns_of(now) - latest > kSettleNs;
}

}  // namespace orvy
