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

// A sentence for system error `e` (an errno) that says what went wrong in
// the user's terms and what to do: os_failure_sentence's where it has one,
// else one for each failure a user meets on files and folders (missing,
// refused, a folder or file in the way, a name too long, a busy or full
// system), else the system's description inside a sentence. Pure.
std::string system_failure_sentence(int e);

// The sentence for SQLite result code `code` (primary or extended) when it is
// one of those (SQLITE_FULL, SQLITE_IOERR, SQLITE_BUSY, SQLITE_LOCKED,
// SQLITE_READONLY, SQLITE_CORRUPT, SQLITE_NOTADB); a damaged file is named by
// `file_name`. Nothing for any other. Pure.
std::optional<std::string> database_failure_sentence(int code, std::string_view file_name);

// The sentence for a database whose layout is not one Orvy wrote (a table
// or column it needs is missing: another program made the file, or it was
// damaged) when `message` is SQLite's text for that ("no such table: …",
// "no such column: …", "table … has no column named …"); the file is named
// by `file_name`. Nothing for any other text. Pure.
std::optional<std::string> database_layout_sentence(std::string_view message, std::string_view file_name);

// The sentence for one of Orvy's own files (`file_name`) that is there as
// something other than a regular file: a folder, a pipe, a device. Pure.
std::string not_a_regular_file_sentence(std::string_view file_name);

// The sentence for a pipe or device found where a file was to be read. Pure.
std::string special_file_sentence();

// "“{path}” isn't a file Orvy can open." with the path as given, or, when it
// is longer than 80 characters, an ellipsis and its last 79 (the file name
// stays in view; a long path is not echoed whole). Never fails.
std::string not_a_file_text(std::string_view path);

}  // namespace orvy
