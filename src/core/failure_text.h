// The sentences a user reads for the failures of the system and of the
// database that they can meet and do something about: a full disk, a disk
// error, a read-only disk, a busy or damaged database. One place names them,
// so that every message that carries such a cause says the same thing, in
// the application and in the worker alike.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvy {

// The sentence for system error `e` (an errno) when it is one of those
// (ENOSPC, EDQUOT, EIO, EROFS); nothing for any other. Pure.
std::optional<std::string> os_failure_sentence(int e);

// The sentence for SQLite result code `code` (primary or extended) when it is
// one of those (SQLITE_FULL, SQLITE_IOERR, SQLITE_BUSY, SQLITE_LOCKED,
// SQLITE_READONLY, SQLITE_CORRUPT, SQLITE_NOTADB); a damaged file is named by
// `file_name`. Nothing for any other. Pure.
std::optional<std::string> database_failure_sentence(int code, std::string_view file_name);

// "“{path}” isn't a file Orvy can open." with the path as given, or, when it
// is longer than 80 characters, an ellipsis and its last 79 (the file name
// stays in view; a long path is not echoed whole). Never fails.
std::string not_a_file_text(std::string_view path);

}  // namespace orvy
