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
// the system's and the database's other texts pass through as they are.
TEST(FailureText, SentencesForWhatAUserCanActOn) {
  struct OsCase {
    int e;
    std::string text;
  } os_cases[] = {
      {ENOSPC, kFull},
      {EDQUOT, kFull},
      {EIO, kDiskError},
      {EROFS, "The disk is read-only. Check where Orvy keeps its files, then try again."},
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
  };
  for (const auto& c : os_cases) EXPECT_EQ(os_error_text(c.e), c.text) << c.e;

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
