/*
 * Runs the edit cycle against real files in temporary folders: load a list as an untyped tree,
 * change it, save it, then compare the bytes on disk. The remaining tests drive the paths that end
 * in a refusal or a failed write, where the earlier content has to survive and no temporary file
 * may stay behind. The last one checks which leftover temporary files the start-up cleanup
 * removes. Expected texts are spelled out in full, so a change to the JSON layout or to a
 * user-facing message shows up here.
 */
#include "clips/clip_storage.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "library/clip_list_lock.h"
#include "testing/harness.h"

namespace orvy::clips {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// As the worker writes a list: its own key order, keys we do not know at
// every depth, integers and fractions.
const std::string kWorkerList = R"({
  "file_hash": "ab12ab12ab12ab12ab12ab12ab12ab12",
  "worker_version": 7,
  "duration_s": 600,
  "chosen_by": {"picker": "ai", "cost_usd": 0.1, "tokens": {"in": 12, "out": 3}},
  "clips": [{"start_s": 10, "end_s": 42.5, "title": "Goal", "translations": {"fr": "But"}, "said": "\u00e9l\u00e8ve"}]
})";

// A fresh folder per test with the path a list would have in it. No file is created, so a test
// that writes nothing sees a missing list. `dir` must stay declared before `path`, which is
// initialised from it.
struct Folder {
  TempDir dir;
  fs::path path = dir / "ab12ab12ab12ab12ab12ab12ab12ab12.json";
};

TEST(ClipsFilePath, KeysAndRefusals) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", dir.path().string());
  const fs::path clips = dir / "clips";
  EXPECT_EQ(library::clips_file_path("ab12ab12ab12ab12ab12ab12ab12ab12"), clips / "ab12ab12ab12ab12ab12ab12ab12ab12.json");
  // Length and alphabet are both checked: 64 times "f" is refused although each character is a hex
  // digit, and the accepted hash is refused once its letters are upper case. "../a" and "ab.json"
  // show that no path syntax gets into the file name.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string(64, 'f'), std::string("AB12AB12AB12AB12AB12AB12AB12AB12"),
                          std::string("ab12"), std::string("abg1"), std::string("ab-1"),
                          std::string("ab 1"), std::string("\xc3\xa9"), std::string("../a"), std::string("ab.json")})
    EXPECT_FALSE(library::clips_file_path(bad)) << bad;
  // Working out a path must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(dir / "clips"));
}

// Follows one change through load and save. The typed answer must show the new value, while the
// file must still hold the keys that the typed reader doesn't know.
TEST(ClipStorage, EditSavesEveryKeyInByteOrderAndRereadsTheSame) {
  Folder f;
  write_file(f.path, kWorkerList);
  auto tree = load_clips_value(f.path);
  ASSERT_TRUE(tree) << tree.error();
  (*tree)["clips"][0]["kept"] = true;
  auto saved = save_clips_file(f.path, *tree);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->clips.at(0).kept);
  const std::string written = read_file(f.path);
  EXPECT_EQ(written,
            "{\n"
            "  \"chosen_by\": {\n"
            "    \"cost_usd\": 0.1,\n"
            "    \"picker\": \"ai\",\n"
            "    \"tokens\": {\n"
            "      \"in\": 12,\n"
            "      \"out\": 3\n"
            "    }\n"
            "  },\n"
            "  \"clips\": [\n"
            "    {\n"
            "      \"end_s\": 42.5,\n"
            "      \"kept\": true,\n"
            "      \"said\": \"\xc3\xa9l\xc3\xa8ve\",\n"
            "      \"start_s\": 10,\n"
            "      \"title\": \"Goal\",\n"
            "      \"translations\": {\n"
            "        \"fr\": \"But\"\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"duration_s\": 600,\n"
            "  \"file_hash\": \"ab12ab12ab12ab12ab12ab12ab12ab12\",\n"
            "  \"worker_version\": 7\n"
            "}");
  // The rename used up the temporary file, so its name must be free again.
  EXPECT_FALSE(fs::exists(library::clips_temp_path(f.path)));

  // Read and written again without a change: byte for byte the same.
  auto again = load_clips_value(f.path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(save_clips_file(f.path, *again));
  EXPECT_EQ(read_file(f.path), written);
}

// Number forms after a round trip: 120.0 keeps its fraction and 3 stays an integer, but 1e2 was
// parsed as floating point and comes back as 100.0. Empty containers stay on one line as [] and
// {}.
TEST(ClipStorage, EmptyContainersAndShortestNumbers) {
  Folder f;
  write_file(f.path, R"({"file_hash":"ab12ab12ab12ab12ab12ab12ab12ab12","sources":[],"asked":{},"joins":[0.1,120.0,1e2,3]})");
  auto tree = load_clips_value(f.path);
  ASSERT_TRUE(tree);
  ASSERT_TRUE(save_clips_file(f.path, *tree));
  EXPECT_EQ(read_file(f.path),
            "{\n  \"asked\": {},\n  \"file_hash\": \"ab12ab12ab12ab12ab12ab12ab12ab12\",\n  \"joins\": [\n    0.1,\n    120.0,\n    100.0,\n"
            "    3\n  ],\n  \"sources\": []\n}");
}

TEST(ClipStorage, LoadFailures) {
  Folder f;
  auto missing = load_clips_value(f.path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Orvy has no clips for this video yet. Find its clips first, then try again.");

  // The byte ff can't occur in UTF-8, so the text is refused before any JSON parsing and the
  // message names the encoding as the cause.
  write_file(f.path, "{\"file_hash\":\"\xff\"}");
  auto not_utf8 = load_clips_value(f.path);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "Orvy couldn't open its list of clips. (stream did not contain valid UTF-8)");

  // The file has to go first, since a folder can't be created under a name that a file holds.
  fs::remove(f.path);
  fs::create_directories(f.path);
  auto folder = load_clips_value(f.path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Orvy couldn't open its list of clips. (A folder stands where Orvy needs a file. Move the folder aside, then try again.)");
}

TEST(ClipStorage, AListThisVersionCannotReadIsRefusedAndLeftAlone) {
  Folder f;
  // Three ways to be unreadable: valid JSON whose clip lacks "end_s", JSON that breaks off, and a
  // "sources" that is text where the reader wants a list.
  for (const std::string text : {"{\"file_hash\": \"ab12ab12ab12ab12ab12ab12ab12ab12\", \"clips\": [{\"start_s\": 1}]}", "{\"file_hash\": ",
                                 "{\"file_hash\": \"ab12ab12ab12ab12ab12ab12ab12ab12\", \"sources\": \"/one.mp4\"}"}) {
    write_file(f.path, text);
    auto tree = load_clips_value(f.path);
    ASSERT_FALSE(tree) << text;
    // rfind with position 0 matches only at the start, which makes this a prefix test. The cause
    // in parentheses differs from case to case.
    EXPECT_EQ(tree.error().rfind("Orvy couldn't read the clips it suggested last time.", 0), 0u) << tree.error();
    EXPECT_EQ(read_file(f.path), text);
  }
}

// Without "end_s" the tree is still valid JSON, so only the typed check inside the save can stop
// it. That check runs on the dumped text before anything is written, which is why both the list
// and the temporary name are untouched afterwards.
TEST(ClipStorage, ATreeTheReaderRefusesIsNotWritten) {
  Folder f;
  write_file(f.path, kWorkerList);
  auto tree = load_clips_value(f.path);
  ASSERT_TRUE(tree);
  (*tree)["clips"][0].erase("end_s");
  auto saved = save_clips_file(f.path, *tree);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "Orvy couldn't read the clips it suggested last time. Find clips again to replace them. "
            "(missing field `end_s` at clips[0])");
  EXPECT_EQ(read_file(f.path), kWorkerList);
  EXPECT_FALSE(fs::exists(library::clips_temp_path(f.path)));
}

// The suffix goes after the whole file name, ".json" included, so the result no longer ends in
// ".json" and the folder views pass over it.
TEST(ClipStorage, TemporaryFileIsTheListsNameWithTheProcessId) {
  EXPECT_EQ(library::clips_temp_path("/w/clips/AB12.json"),
            fs::path("/w/clips/AB12.json.editing-" + std::to_string(::getpid())));
}

TEST(ClipStorage, TemporaryFileThatCannotBeMadeLeavesTheList) {
  Folder f;
  write_file(f.path, kWorkerList);
  auto tree = load_clips_value(f.path);
  ASSERT_TRUE(tree);
  // The temporary file can't be opened for writing here, so the save fails before the rename and
  // the list is never touched.
  fs::create_directories(library::clips_temp_path(f.path));  // something else holds the temporary name
  auto saved = save_clips_file(f.path, *tree);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Orvy couldn't save that change. (A folder stands where Orvy needs a file. Move the folder aside, then try again.)");
  EXPECT_EQ(read_file(f.path), kWorkerList);
}

// Calls the replacing step directly, without the parse that precedes it in a save. It answers an
// errno value, with 0 for success. Here the temporary file can be written and only the rename
// fails, so the function itself has to remove that file.
TEST(ClipStorage, ARenameThatFailsLeavesNoTemporaryFileBehind) {
  Folder f;
  fs::create_directories(f.path / "held");  // a folder where the list should be: rename cannot replace it
  EXPECT_EQ(library::replace_clips_text(f.path, kWorkerList), EISDIR);
  EXPECT_TRUE(fs::is_directory(f.path / "held"));
  EXPECT_FALSE(fs::exists(library::clips_temp_path(f.path)));
  // The same text goes through where the target name is free, so an existing list isn't a
  // precondition.
  EXPECT_EQ(library::replace_clips_text(f.dir / "cd34cd34cd34cd34cd34cd34cd34cd34.json", kWorkerList), 0);
  EXPECT_EQ(read_file(f.dir / "cd34cd34cd34cd34cd34cd34cd34cd34.json"), kWorkerList);
}

// A write that the system stops part way (the file-size limit stands in for a
// full disk) leaves the previous list byte for byte and no temporary file.
TEST(ClipStorage, AWriteStoppedPartWayLeavesThePreviousList) {
  Folder f;
  write_file(f.path, kWorkerList);
  auto tree = load_clips_value(f.path);
  ASSERT_TRUE(tree);
  (*tree)["clips"][0]["title"] = std::string(4000, 'x');

  // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write fails with EFBIG instead and the save can report it.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // The title alone has 4000 characters, so the dumped list can't fit into 1024 bytes. Only the
  // soft limit is lowered: a process may raise that again up to the unchanged hard limit.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = save_clips_file(f.path, *tree);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and the handler belong to the whole process, so both are put back before the
  // assertions below, which may leave the test early.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Orvy couldn't save that change. (A file would be larger than its disk allows. Free some space or use another disk, then try again.)");
  EXPECT_EQ(read_file(f.path), kWorkerList);
  EXPECT_FALSE(fs::exists(library::clips_temp_path(f.path)));
}

// An edit killed part way leaves its temporary file: a later start removes
// those of processes that are gone, and leaves those of live ones and any
// other file alone.
TEST(ClipListFiles, AbandonedEditsAreRemovedAtStart) {
  TempDir dir;
  ScopedEnv work("ORVY_WORK_DIR", dir.path().string());
  // Provides a process id that did exist and is now gone. The child leaves through _exit so that
  // it doesn't run the exit handlers it inherited from the test program.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, an ended child remains as a zombie and its id still counts as
  // existing.
  int status = 0;
  ::waitpid(gone, &status, 0);
  const std::string stale = fmt::format("ab12ab12ab12ab12ab12ab12ab12ab12.json.editing-{}", gone);
  // These must survive: edits of two live processes (the parent and this one), a plain list, a
  // suffix that isn't a process id, and the lock file.
  const std::vector<std::string> stay = {fmt::format("ab12ab12ab12ab12ab12ab12ab12ab12.json.editing-{}", ::getppid()),
                                         fmt::format("ab12ab12ab12ab12ab12ab12ab12ab12.json.editing-{}", ::getpid()), "ab12ab12ab12ab12ab12ab12ab12ab12.json",
                                         "ab12ab12ab12ab12ab12ab12ab12ab12.json.editing-x1", ".lock"};
  // Put-aside lists live in "deleted", and the cleanup has to cover that folder too.
  for (const fs::path folder : {dir / "clips", dir / "clips" / "deleted"}) {
    write_file(folder / stale, "{");
    for (const auto& name : stay) write_file(folder / name, "{");
  }
  library::remove_abandoned_clip_edits();
  for (const fs::path folder : {dir / "clips", dir / "clips" / "deleted"}) {
    EXPECT_FALSE(fs::exists(folder / stale)) << folder;
    for (const auto& name : stay) EXPECT_TRUE(fs::exists(folder / name)) << folder / name;
  }
}

}  // namespace
}  // namespace orvy::clips
