#include "core/failure_text.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "core/process.h"

namespace orvy {
namespace {

const std::string kFull = "The disk is full. Free some space, then try again.";
const std::string kDiskError = "The disk reported an error. Check the disk, then try again.";

// The failures a user can act on read as sentences that say what to do;
// any other system error is named inside a sentence, never as the system's
// bare words with its number; the database's other texts pass through.
TEST(FailureText, SentencesForWhatAUserCanActOn) {
  const std::string missing = "A file or folder Orvy needs isn't there. Check that it wasn't moved or deleted, then try again.";
  const std::string refused = "Orvy isn't allowed to use a file or folder it needs. Check its permissions, then try again.";
  const std::string too_many = "Too many files are open. Close some programs, then try again.";
  const std::string busy_file = "A file Orvy needs is busy. Try again in a moment.";
  struct OsCase {
    int e;
    std::string text;
  } os_cases[] = {
      {ENOSPC, kFull},
      {EDQUOT, kFull},
      {EIO, kDiskError},
      {EROFS, "The disk is read-only. Check where Orvy keeps its files, then try again."},
      {ENOENT, missing},
      {EACCES, refused},
      {EPERM, refused},
      {EISDIR, "A folder stands where Orvy needs a file. Move the folder aside, then try again."},
      {ENOTDIR, "A file stands where Orvy needs a folder. Move the file aside, then try again."},
      {ELOOP, "Links lead round in a circle where Orvy needs a file or folder. Remove one, then try again."},
      {ENAMETOOLONG, "A name is too long for the disk. Choose a shorter name, then try again."},
      {EFBIG, "A file would be larger than its disk allows. Free some space or use another disk, then try again."},
      {EEXIST, "Something already has that name. Choose another name, then try again."},
      {EXDEV, "Orvy can't move that file to another disk. Keep it on the same disk, then try again."},
      {EMFILE, too_many},
      {ENFILE, too_many},
      {ENOMEM, "The computer is short of memory. Close some programs, then try again."},
      {EBUSY, busy_file},
      {ETXTBSY, busy_file},
      {ECHILD, "The system refused with \u201cNo child processes\u201d. Try again; if it happens again, report the "
               "problem."},
  };
  for (const auto& c : os_cases) {
    EXPECT_EQ(os_error_text(c.e), c.text) << c.e;
    EXPECT_EQ(os_error_text(c.e).find("os error"), std::string::npos) << c.e;
  }

  const std::string busy =
      "Orvy's library is busy with another task (a run, or another copy of Orvy). Try again in a moment.";
  struct DbCase {
    int code;
    std::optional<std::string> text;
  } db_cases[] = {
      {SQLITE_FULL, kFull},
      {SQLITE_IOERR, kDiskError},
      {SQLITE_IOERR_WRITE, kDiskError},
      {SQLITE_BUSY, busy},
      {SQLITE_BUSY_SNAPSHOT, busy},
      {SQLITE_LOCKED, busy},
      {SQLITE_READONLY,
       "Orvy can't write to its file orvy.db: the file or its disk is read-only. Check its permissions, then try "
       "again."},
      {SQLITE_CORRUPT,
       "Orvy's file orvy.db is damaged. Move it out of Orvy's folder (keep it), and Orvy will start a new one."},
      {SQLITE_NOTADB,
       "Orvy's file orvy.db is damaged. Move it out of Orvy's folder (keep it), and Orvy will start a new one."},
      {SQLITE_ERROR, std::nullopt},
      {SQLITE_CONSTRAINT, std::nullopt},
  };
  for (const auto& c : db_cases) EXPECT_EQ(database_failure_sentence(c.code, "orvy.db"), c.text) << c.code;
}

// A layout that lacks a table or a column a statement needs is named as
// another program's or a damaged file, in each of SQLite's wordings; other
// errors are not.
TEST(FailureText, ADatabaseLaidOutOtherwise) {
  const std::string foreign =
      "Orvy's file orvy.db isn't laid out as Orvy keeps it: another program made it, or it was damaged. Move it out of "
      "Orvy's folder (keep it), and Orvy will start a new one.";
  struct Case {
    std::string message;
    std::optional<std::string> text;
  } cases[] = {
      {"no such table: proposals", foreign},
      {"no such column: file_hash", foreign},
      {"table opened has no column named file_hash", foreign},
      {"near \"SELEKT\": syntax error", std::nullopt},
      {"UNIQUE constraint failed: opened.file_hash", std::nullopt},
      {"the table has no column", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(database_layout_sentence(c.message, "orvy.db"), c.text) << c.message;
  EXPECT_EQ(not_a_regular_file_sentence("orvy.db-wal"),
            "Something other than a file (a folder, a pipe or a device) stands where Orvy keeps its file orvy.db-wal. "
            "Move it out of Orvy's folder, then try again.");
}

// A path that is refused is echoed as given while it is short; a long one
// shows its end (where the file name is), never the whole text.
TEST(FailureText, NotAFileEchoesAShortPathWholeAndTheEndOfALongOne) {
  const std::string eighty(80, 'a');
  const std::string long_dir = "/" + std::string(100'000, 'd') + "/";
  // 81 characters of which the first is two bytes: cut by characters, not bytes.
  const std::string wide = "\u00e9" + std::string(70, 'x') + "/clip.mp4x";
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {
      {"v/a.mp4", "v/a.mp4"},
      {"", ""},
      {eighty, eighty},
      {eighty + "b", "\u2026" + eighty.substr(2) + "b"},
      {long_dir + "holiday.mp4", "\u2026" + std::string(67, 'd') + "/holiday.mp4"},
      {wide, "\u2026" + wide.substr(3)},
      {"bad\xff.mp4", "bad\uFFFD.mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(not_a_file_text(c.path), "\u201c" + c.shown + "\u201d isn't a file Orvy can open.")
        << c.path.substr(0, 40);
}

}  // namespace
}  // namespace orvy
