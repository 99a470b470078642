/*
 * Checks that dropping and restoring a still keeps its database row and its picture file in step.
 * Each StillWorld sets up one still of one run, with or without a file; a test runs `remove_still`
 * or `restore_still` and then compares the row and the disk. The awkward cases are a taken name, a
 * failed database write, two calls at once and two stills after the same path. In each of them no
 * picture may be overwritten and no two rows may point at one file.
 */
#include "cuts/stills.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "core/file_lock.h"
#include "cuts/cut_test_world.h"
#include "testing/lock_waiters.h"

namespace orvy::cuts {
namespace {

namespace fs = std::filesystem;
using test::CutWorld;

constexpr const char* kNoLibrary = "Make a highlight first — Orvy has nothing saved for this file yet.";

// Still 3 of run 1, whose project folder is <out>/Trip; its picture is stored
// at `stored` (relative to the temporary folder; empty for none).
struct StillWorld : CutWorld {
  // Makes <temp>/out the output folder, so pictures under it may be moved and those elsewhere may
  // not. `dir` belongs to the base, which is constructed before this member, and the variable is
  // set before the constructor body runs.
  testing::ScopedEnv out_env{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};

  StillWorld(const std::string& stored, bool on_disk) {
    // An empty `stored` becomes an unquoted NULL; otherwise the absolute path goes in as a quoted
    // SQL string. user_kept is left unset, so row() starts with "null" until a command changes it.
    exec(fmt::format(
        "INSERT INTO runs (id, file_hash, source_file, created_at, output_dir) VALUES (1, 'aa', '/a', 't', '{}');"
        "INSERT INTO stills (id, run_id, file_hash, frame_ms, output_path, chosen) VALUES (3, 1, 'aa', 100, {}, 1)",
        at("out/Trip"), stored.empty() ? "NULL" : "'" + at(stored) + "'"));
    // The content "jpeg" lets tests tell this picture from another under the same name.
    if (!stored.empty() && on_disk) testing::write_file(at(stored), "jpeg");
  }
  std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }
  // "<user_kept> <path relative to the temporary folder>"
  std::string row() {
    // NULLs are given words so that a missing path or choice still shows in the text: a dropped
    // still without a picture reads "0 none".
    std::string path = scalar("SELECT COALESCE(output_path, 'none') FROM stills WHERE id = 3");
    if (path.starts_with(dir.path().string() + "/")) path = path.substr(dir.path().string().size() + 1);
    return scalar("SELECT COALESCE(user_kept, 'null') FROM stills WHERE id = 3") + " " + path;
  }
  bool on_disk(const std::string& rel) const { return fs::exists(dir.path() / rel); }
};

// The user's choice is stored even when no file moves. A missing file and one outside Orvy's
// folders keep their path on removal, and only user_kept changes.
TEST(Stills, RemoveAndRestoreMoveThePictureWithTheRow) {
  struct Case {
    const char* what;
    std::string stored;
    bool on_disk;
    std::string after_remove, after_restore;
  } cases[] = {
      {"a picture in its project", "out/Trip/still_03.jpg", true, "0 out/Trip/discarded/still_03.jpg",
       "null out/Trip/still_03.jpg"},
      {"a picture deleted by hand", "out/Trip/still_03.jpg", false, "0 out/Trip/still_03.jpg", "null out/Trip/still_03.jpg"},
      {"no picture at all", "", false, "0 none", "null none"},
      {"a picture outside Orvy's folders stays put", "elsewhere/still_03.jpg", true, "0 elsewhere/still_03.jpg",
       "null elsewhere/still_03.jpg"},
  };
  for (const auto& c : cases) {
    StillWorld w(c.stored, c.on_disk);
    ASSERT_TRUE(w.call("remove_still", {{"id", 3}}).value->is_null()) << c.what;
    EXPECT_EQ(w.row(), c.after_remove) << c.what;
    if (c.on_disk) {
      // substr(2) cuts off the leading "0 " and leaves the path.
      EXPECT_TRUE(w.on_disk(c.after_remove.substr(2))) << c.what;
    }
    ASSERT_TRUE(w.call("restore_still", {{"id", 3}}).value->is_null()) << c.what;
    EXPECT_EQ(w.row(), c.after_restore) << c.what;
    if (c.on_disk) {
      // Here the prefix is "null ", five characters.
      EXPECT_TRUE(w.on_disk(c.after_restore.substr(5))) << c.what;
    }
  }
}

// The folder name is compared exactly, so "Discarded" is an ordinary folder and its picture stays.
// user_kept is cleared in each case.
TEST(Stills, RestoreFollowsTheDiscardedFolderOnly) {
  struct Case {
    std::string stored;
    bool on_disk;
    std::string after;
  } cases[] = {
      {"out/Trip/discarded/still_03.jpg", false, "null out/Trip/still_03.jpg"},  // gone: pointed home all the same
      {"out/Trip/Discarded/still_03.jpg", true, "null out/Trip/Discarded/still_03.jpg"},  // letter case differs
      {"out/Trip/still_03.jpg", true, "null out/Trip/still_03.jpg"},
  };
  for (const auto& c : cases) {
    StillWorld w(c.stored, c.on_disk);
    // Starts from a dropped still, so that the "null" expected afterwards shows the choice was
    // really cleared.
    w.exec("UPDATE stills SET user_kept = 0");
    ASSERT_TRUE(w.call("restore_still", {{"id", 3}}).ok());
    EXPECT_EQ(w.row(), c.after) << c.stored;
  }
}

TEST(Stills, NeverLosesAPicture) {
  // Another picture already lies in discarded/ under the same name: both stay.
  {
    StillWorld w("out/Trip/still_03.jpg", true);
    // No row points at this file, so the check for another still's path lets the move through; it
    // is the rename that refuses to replace. The still is marked dropped all the same, with its
    // old path.
    testing::write_file(w.at("out/Trip/discarded/still_03.jpg"), "older");
    ASSERT_TRUE(w.call("remove_still", {{"id", 3}}).ok());
    EXPECT_EQ(w.row(), "0 out/Trip/still_03.jpg");
    EXPECT_EQ(testing::read_file(w.at("out/Trip/still_03.jpg")), "jpeg");
    EXPECT_EQ(testing::read_file(w.at("out/Trip/discarded/still_03.jpg")), "older");
  }
  // The database refuses the change: the picture goes back where the row says it is.
  for (const char* command : {"remove_still", "restore_still"}) {
    const bool removing = std::string(command) == "remove_still";
    // Each command starts from the place it moves away from, so there is a real move to undo.
    StillWorld w(removing ? "out/Trip/still_03.jpg" : "out/Trip/discarded/still_03.jpg", true);
    // The picture moves before the row is written, so aborting the update fails the call after the
    // move. edit_still then has to move the file back.
    w.exec("CREATE TRIGGER no_change BEFORE UPDATE ON stills BEGIN SELECT RAISE(ABORT, 'stills are read-only'); END");
    EXPECT_EQ(w.call(command, {{"id", 3}}).error_text(), "stills are read-only");
    const std::string stored = removing ? "out/Trip/still_03.jpg" : "out/Trip/discarded/still_03.jpg";
    EXPECT_EQ(w.row(), "null " + stored);
    EXPECT_TRUE(w.on_disk(stored)) << command;
  }
}

// The second remove finds the picture's parent already named "discarded" and leaves it; otherwise
// it would land in discarded/discarded.
TEST(Stills, APictureAlreadyAsideStaysThere) {
  StillWorld w("out/Trip/still_03.jpg", true);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(w.call("remove_still", {{"id", 3}}).ok());
    EXPECT_EQ(w.row(), "0 out/Trip/discarded/still_03.jpg");
  }
  EXPECT_EQ(testing::read_file(w.at("out/Trip/discarded/still_03.jpg")), "jpeg");
  EXPECT_FALSE(w.on_disk("out/Trip/discarded/discarded"));
}

// A double click: both removes are under way before either has moved the
// picture (another copy of Orvy holds the stills meanwhile). They take
// turns, and the second finds the picture already aside.
TEST(Stills, TwoRemovesAtOnceKeepThePicture) {
  StillWorld w("out/Trip/still_03.jpg", true);
  const fs::path lock_file = w.work() / "stills.lock";
  // The same file lock_stills takes, so both removes below have to wait for it.
  auto held = FileLock::acquire(lock_file);
  ASSERT_TRUE(held) << held.error();
  // std::launch::async forces a thread of its own; a deferred call would not start until get() and
  // never show up as a waiter.
  auto first = std::async(std::launch::async, [&] { return w.call("remove_still", {{"id", 3}}); });
  auto second = std::async(std::launch::async, [&] { return w.call("remove_still", {{"id", 3}}); });
  // Waiting until two are queued makes sure neither remove has yet read the still's path, which
  // edit_still does after taking the lock.
  ASSERT_TRUE(testing::wait_for_lock_waiter(lock_file, 2));
  EXPECT_EQ(w.row(), "null out/Trip/still_03.jpg");  // nothing moved while the other held them
  *held = FileLock();
  // get() joins the threads, so the row below is read after both edits have ended. Whichever goes
  // second reads the new path and returns early.
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());
  EXPECT_EQ(w.row(), "0 out/Trip/discarded/still_03.jpg");
  EXPECT_EQ(testing::read_file(w.at("out/Trip/discarded/still_03.jpg")), "jpeg");
}

// Still 3's picture went missing from discarded/; still 4, made again since,
// lies where still 3 would go back to. Neither ever points at the other's file.
TEST(Stills, TwoStillsNeverShareAPicture) {
  StillWorld w("out/Trip/discarded/still_03.jpg", false);
  // Runs before still 4 is inserted: the update has no WHERE and would mark that one as dropped
  // too.
  w.exec("UPDATE stills SET user_kept = 0");
  w.exec(fmt::format("INSERT INTO stills (id, run_id, file_hash, frame_ms, output_path, chosen) VALUES (4, 1, 'aa', 200, '{}', 1)",
                     w.at("out/Trip/still_03.jpg")));
  testing::write_file(w.at("out/Trip/still_03.jpg"), "still four");
  const auto path_of = [&](int id) { return w.scalar(fmt::format("SELECT output_path FROM stills WHERE id = {}", id)); };

  // Still 3 would go back to out/Trip/still_03.jpg, which is still 4's path. Its choice is
  // cleared, but it keeps pointing into discarded/.
  ASSERT_TRUE(w.call("restore_still", {{"id", 3}}).ok());
  EXPECT_EQ(w.row(), "null out/Trip/discarded/still_03.jpg");
  // No file lies at discarded/still_03.jpg, so the rename would succeed; the check of the other
  // rows is what stops this move.
  ASSERT_TRUE(w.call("remove_still", {{"id", 4}}).ok());  // its place aside is still 3's
  EXPECT_EQ(path_of(4), w.at("out/Trip/still_03.jpg"));
  EXPECT_EQ(testing::read_file(w.at("out/Trip/still_03.jpg")), "still four");
  EXPECT_NE(path_of(3), path_of(4));
}

TEST(Stills, AnswersWithoutALibraryOrARow) {
  CutWorld none(std::nullopt);
  EXPECT_EQ(none.call("remove_still", {{"id", 3}}).error_text(), kNoLibrary);
  EXPECT_EQ(none.call("restore_still", {{"id", 3}}).error_text(), kNoLibrary);
  CutWorld w;
  // An unknown id is no error: there is no path to move, the update matches no row, and the answer
  // is null.
  EXPECT_TRUE(w.call("remove_still", {{"id", 99}}).value->is_null());
  EXPECT_TRUE(w.call("restore_still", {{"id", 99}}).value->is_null());
  // The id is read before the library is opened, and a fraction is refused rather than rounded.
  EXPECT_TRUE(w.call("remove_still", {{"id", -1.5}}).error_text().starts_with("invalid args `id`"));
}

// A refused move has to leave both files alone: "b" keeps its content, and "a" is still there for
// the second move to take.
TEST(MoveWithoutReplacing, RefusesATakenName) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "a");
  testing::write_file(dir / "b", "b");
  EXPECT_FALSE(move_without_replacing(dir / "a", dir / "b"));
  EXPECT_EQ(testing::read_file(dir / "b"), "b");
  ASSERT_TRUE(move_without_replacing(dir / "a", dir / "c"));
  EXPECT_EQ(testing::read_file(dir / "c"), "a");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
}  // namespace orvy::cuts
