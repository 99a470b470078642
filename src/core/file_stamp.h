// A file's stamp: what stat(2) says of it that changes whenever its contents
// may have, so that a copy kept in memory can be used while the stamp holds.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvy {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed); nothing when it cannot be
// looked at, with `*error` set to errno when given. Never fails otherwise.
std::optional<FileStamp> file_stamp(const char* path, int* error = nullptr);

// The stamp of what stat(2) answered. Never fails.
FileStamp stamp_of(const struct stat& st);

// True when the stamp's last change lies far enough in the past that another
// change of the same size within the file system's clock tick would show in
// the times: only such a stamp vouches for a kept copy. Never fails.
bool stamp_is_settled(const FileStamp& stamp);

}  // namespace orvy
