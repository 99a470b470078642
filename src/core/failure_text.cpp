#include "core/failure_text.h"

#include <sqlite3.h>  // the result codes only: nothing here calls the library

#include <cerrno>

#include <fmt/format.h>

#include "core/text.h"

namespace orvy {

namespace {

constexpr const char* kDiskFull = "The disk is full. Free some space, then try again.";
constexpr const char* kDiskError = "The disk reported an error. Check the disk, then try again.";
constexpr const char* kReadOnly = "The disk is read-only. Check where Orvy keeps its files, then try again.";

}  // namespace

std::optional<std::string> os_failure_sentence(int e) {
  switch (e) {
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EIO: return kDiskError;
    case EROFS: return kReadOnly;
    default: return std::nullopt;
  }
}

std::optional<std::string> database_failure_sentence(int code, std::string_view file_name) {
  switch (code & 0xff) {
    case SQLITE_FULL: return kDiskFull;
    case SQLITE_IOERR: return kDiskError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Orvy's library is busy with another task (a run, or another copy of Orvy). Try again in a moment.";
    case SQLITE_READONLY:
      return fmt::format("Orvy can't write to its file {}: the file or its disk is read-only. Check its permissions, "
                         "then try again.",
                         file_name);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return fmt::format("Orvy's file {} is damaged. Move it out of Orvy's folder (keep it), and Orvy will start a "
                         "new one.",
                         file_name);
    default: return std::nullopt;
  }
}

std::string not_a_file_text(std::string_view path) {
  constexpr size_t kShown = 80;
  std::string text = lossy_utf8(path);
  const size_t n = count_scalars(text);
  if (n > kShown) {
    // Skip the first n - (kShown - 1) characters.
    size_t at = 0;
    for (size_t skipped = 0; skipped < n - (kShown - 1); ++skipped) (void)next_scalar(text, at);
    text = "\u2026" + text.substr(at);
  }
  return fmt::format("\u201c{}\u201d isn't a file Orvy can open.", text);
}

}  // namespace orvy
