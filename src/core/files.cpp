#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/process.h"
#include "core/text.h"

namespace orvy {

namespace {

// Opens `path` for reading without waiting on a FIFO; the descriptor, or
// the errno (negated).
int open_without_waiting(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  return fd < 0 ? -errno : fd;
}

// Whether `fd` is a regular file, made blocking again for reading.
bool keep_if_regular(int fd, struct stat& st) {
  int flags = ::fcntl(fd, F_GETFL);
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::string too_large_text(size_t limit) { return fmt::format("larger than {} MB", (limit + (1 << 20) - 1) >> 20); }

}  // namespace

int open_regular_file(const std::filesystem::path& path) {
  int fd = open_without_waiting(path);
  if (fd < 0) return -1;
  struct stat st {};
  if (!keep_if_regular(fd, st)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Result<std::optional<std::string>> read_file_within(const std::filesystem::path& path, size_t limit) {
  int fd = open_without_waiting(path);
  if (fd == -ENOENT) return std::optional<std::string>();
  if (fd < 0) return fail(os_error_text(-fd));
  struct stat st {};
  if (!keep_if_regular(fd, st)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : special_file_sentence());
  }
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return fail(too_large_text(limit));
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char piece[65536];
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    // The file may grow while it is read: stop at the limit all the same.
    if (static_cast<size_t>(n) > limit - text.size()) {
      ::close(fd);
      return fail(too_large_text(limit));
    }
    text.append(piece, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, size_t limit) {
  auto text = read_file_within(path, limit);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, size_t limit) {
  auto text = read_whole_file(path, limit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return std::error_code(e, std::generic_category());
  // A file system without the no-replace flag: look first, then rename.
  if (entry_exists(to)) return std::error_code(EEXIST, std::generic_category());
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace orvy
