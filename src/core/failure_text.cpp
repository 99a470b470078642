/*
 * Maps errno values, SQLite result codes and SQLite messages to the sentences users read. The
 * errno lookup has two tiers: os_failure_sentence answers for disk failures or gives nothing, and
 * system_failure_sentence asks it first, then covers file, folder and resource errors and ends in
 * a catch-all, so it has an answer for any value. The database lookups give nothing for what they
 * don't recognise, so a caller must handle that case. The full-disk and disk-error sentences are
 * shared constants, which keeps errno and SQLite causes worded alike.
 */
#include "core/failure_text.h"

#include <sqlite3.h>  // the result codes only: nothing here calls the library

#include <cerrno>
#include <cstring>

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

std::string system_failure_sentence(int e) {
  if (auto sentence = os_failure_sentence(e)) return *sentence;
  switch (e) {
    case ENOENT: return "A file or folder Orvy needs isn't there. Check that it wasn't moved or deleted, then try again.";
    case EACCES:
    case EPERM: return "Orvy isn't allowed to use a file or folder it needs. Check its permissions, then try again.";
    case EISDIR: return "A folder stands where Orvy needs a file. Move the folder aside, then try again.";
    case ENOTDIR: return "A file stands where Orvy needs a folder. Move the file aside, then try again.";
    case ELOOP: return "Links lead round in a circle where Orvy needs a file or folder. Remove one, then try again.";
    case ENAMETOOLONG: return "A name is too long for the disk. Choose a shorter name, then try again.";
    case EFBIG: return "A file would be larger than its disk allows. Free some space or use another disk, then try again.";
    case EEXIST: return "Something already has that name. Choose another name, then try again.";
    case EXDEV: return "Orvy can't move that file to another disk. Keep it on the same disk, then try again.";
    case EMFILE:
    case ENFILE: return "Too many files are open. Close some programs, then try again.";
    case ENOMEM: return "The computer is short of memory. Close some programs, then try again.";
    case EBUSY:
    case ETXTBSY: return "A file Orvy needs is busy. Try again in a moment.";
    default:
      return fmt::format("The system refused with \u201c{}\u201d. Try again; if it happens again, report the problem.",
                         std::strerror(e));
  }
}

std::optional<std::string> database_failure_sentence(int code, std::string_view file_name) {
  // An extended result code keeps its primary code in the low byte, so SQLITE_IOERR_WRITE (778)
  // masks to SQLITE_IOERR (10) and needs no case of its own.
  switch (code & 0xff) {
    case SQLITE_FULL: return kDiskFull;
    case SQLITE_IOERR: return kDiskError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "Orvy's library is busy with another task (a run, or another copy of Orvy). Try again in a moment.";
    // This result can come from the file's own permissions as well as from the disk, so the
    // sentence names the file instead of using kReadOnly.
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

std::optional<std::string> database_layout_sentence(std::string_view message, std::string_view file_name) {
  // SQLite reports these under its generic SQLITE_ERROR, so only the message text tells them
  // apart. The third form has a table name in the middle and needs both its start and its inner
  // phrase: "the table has no column" matches neither.
  const bool missing = message.starts_with("no such table: ") || message.starts_with("no such column: ") ||
                       (message.starts_with("table ") && message.find(" has no column named ") != std::string_view::npos);
  if (!missing) return std::nullopt;
  return fmt::format("Orvy's file {} isn't laid out as Orvy keeps it: another program made it, or it was damaged. "
                     "Move it out of Orvy's folder (keep it), and Orvy will start a new one.",
                     file_name);
}

std::string not_a_regular_file_sentence(std::string_view file_name) {
  return fmt::format("Something other than a file (a folder, a pipe or a device) stands where Orvy keeps its file {}. "
                     "Move it out of Orvy's folder, then try again.",
                     file_name);
}

std::string special_file_sentence() {
  return "Something other than a file (a pipe or a device) stands where Orvy needs a file. Move it aside, then try again.";
}

std::string not_a_file_text(std::string_view path) {
  constexpr size_t kShown = 80;
  // Bytes that aren't valid UTF-8 are replaced first, so the count and the cut below both work on
  // whole characters.
  std::string text = lossy_utf8(path);
  const size_t n = count_scalars(text);
  if (n > kShown) {
    // Skip the first n - (kShown - 1) characters.
    size_t at = 0;
    // For 81 characters this skips 81 - 79 = 2 and keeps 79, which with the ellipsis makes 80.
    // next_scalar advances at by one character's bytes, so substr can't split a character.
    for (size_t skipped = 0; skipped < n - (kShown - 1); ++skipped) (void)next_scalar(text, at);
    text = "\u2026" + text.substr(at);
  }
  return fmt::format("\u201c{}\u201d isn't a file Orvy can open.", text);
}

}  // namespace orvy
