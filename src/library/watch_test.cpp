/*
 * Checks the watch folder commands and their record on disk from the outside, by comparing command
 * answers with the text of watch.json and with what read_watch gives back. A test builds Work
 * first, so that the environment variables already point into a fresh temporary folder when
 * TestApp starts. From there the usual path is set_watch_folder to take stock, aged files to stand
 * for new footage, watch_scan to list them and watch_done to record them. Ages are set on the
 * files rather than waited for, so no test sleeps.
 */
#include "library/watch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/time.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// Member order matters: dir comes first because the three variables are built from its path, and
// it is destroyed last. The constructor makes only the output folder; a test that needs cam to
// exist creates it or writes a file below it.
struct Work {
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
  fs::path watch_json() const { return dir.path() / "work/watch.json"; }
  fs::path cam() const { return dir.path() / "cam"; }
  Work() { fs::create_directories(dir.path() / "out"); }
};

// A file last modified `age` seconds ago.
void write_aged(const fs::path& p, int64_t age, std::string_view content = "video") {
  write_file(p, content);
  // The times are set after the write, since writing would move the modification time back to now.
  // Both access and modification time get the same whole second.
  struct timespec t[2] = {{unix_now() - age, 0}, {unix_now() - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// With no folder the key stays in the answer with a null value; leaving it out would not compare
// equal.
Json state(bool present, std::optional<std::string> folder) {
  return Json{{"folder", folder ? Json(*folder) : Json(nullptr)}, {"present", present}};
}

TEST(Watch, NoStateFile) {
  Work w;
  TestApp t;
  EXPECT_EQ(*t.call("watch_state").value, state(false, std::nullopt));
  EXPECT_EQ(*t.call("watch_scan").value, Json::array());
  // With no folder set, marking a path succeeds and records nothing, so the state file is not even
  // created.
  EXPECT_EQ(*t.call("watch_done", Json{{"path", "/x.mp4"}}).value, nullptr);
  EXPECT_FALSE(fs::exists(w.watch_json()));
}

TEST(Watch, MalformedStateFilesReadAsEmpty) {
  Work w;
  fs::create_directories(w.cam());
  const std::string folder = w.cam().string();
  // The well-formed record is read first, which shows that the empty results below come from the
  // damage and not from a wrong path.
  const std::string good = R"({"folder":")" + folder + R"(","seen":{"/a.mp4":[1,2]}})";
  write_file(w.watch_json(), good);
  EXPECT_EQ(read_watch().folder, folder);
  EXPECT_EQ(read_watch().seen.at("/a.mp4"), (std::pair<uint64_t, uint64_t>(1, 2)));
  // One fault anywhere empties the whole record, even where the folder itself reads well as F.
  // Entries must be exactly two non-negative integers, nothing but white space may follow the
  // object, and a repeated key is refused at any depth, even inside a key that is otherwise
  // ignored.
  for (std::string bad : {R"({"folder":"F","seen":{"/a.mp4":[-1,2]}})", R"({"folder":"F","seen":{"/a.mp4":[1,2,3]}})",
                          R"({"folder":"F","seen":{}} x)", R"({"folder":"F","folder":"G","seen":{}})",
                          R"({"folder":"F","seen":{"/a.mp4":[1.5,2]}})", R"({"folder":7})", "[]",
                          R"({"folder":"F","seen":{"/b.mp4":[1,2],"/a.mp4":[1,2],"/b.mp4":[3,4]}})",
                          R"({"folder":"F","seen":{"/a.mp4":[1]}})", R"({"folder":"F","seen":{"/a.mp4":["1","2"]}})",
                          R"({"folder":"F","seen":[]})", R"({"folder":null})", R"({"folder":"F","seen":{"/a.mp4":{}}})",
                          R"({"other":{"a":[1,{"b":2,"b":3}]},"folder":"F"})", R"({"other":1,"other":2,"folder":"F"})",
                          R"({"folder":"F"})" "\n{}", R"({"folder":"F")", ""}) {
    write_file(w.watch_json(), bad);
    EXPECT_EQ(read_watch().folder, "") << bad;
  }
  write_file(w.watch_json(), R"({"other":1,"folder":"F"})");  // unknown keys ignored, missing ones empty
  EXPECT_EQ(read_watch().folder, "F");
  write_file(w.watch_json(), R"({"other":{"a":[1,{"b":null}],"c":"d"},"more":[[],{}],"folder":"F"} )" "\n");
  EXPECT_EQ(read_watch().folder, "F");
  // Entries in any order (the file is written sorted, but need not be).
  write_file(w.watch_json(), R"({"seen":{"/c.mp4":[5,6],"/a.mp4":[1,2],"/b.mp4":[3,4]},"folder":"F"})");
  Watch unsorted = read_watch();
  EXPECT_EQ(unsorted.folder, "F");
  EXPECT_EQ(unsorted.seen, (std::map<std::string, std::pair<uint64_t, uint64_t>>{
                               {"/a.mp4", {1, 2}}, {"/b.mp4", {3, 4}}, {"/c.mp4", {5, 6}}}));
}

TEST(Watch, ManyThousandsOfSeenFilesRoundTrip) {
  Work w;
  Watch watch;
  watch.folder = "/home/me/Cam \"A\"";
  for (int i = 0; i < 20000; ++i)
    watch.seen[fmt::format("/home/me/Cam/day {}/clip-{:05}-\u00e9\"\\.mp4", i % 31, i)] = {
        static_cast<uint64_t>(i) * 1000003, 1700000000u + static_cast<uint64_t>(i)};
  // The largest 64-bit values must come back exactly, which they would not if numbers passed
  // through a double or a signed integer on the way.
  watch.seen["/max.mp4"] = {UINT64_MAX, UINT64_MAX};
  ASSERT_TRUE(write_watch(watch));
  Watch back = read_watch();
  EXPECT_EQ(back.folder, watch.folder);
  EXPECT_EQ(back.seen, watch.seen);
}

// The watch commands wait on the file system, so they run on the blocking
// pool: they answer even while every thread of the async pool is busy.
TEST(Watch, CommandsAnswerWhileTheAsyncPoolIsBusy) {
  Work w;
  TestApp t;
  // hardware_concurrency may return 0, hence the lower bound of 4. The wait for busy below ends
  // only if the pool can run this many blocked tasks at once.
  const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
  std::mutex m;
  std::condition_variable cv;
  unsigned busy = 0;
  bool release = false;
  for (unsigned i = 0; i < threads; ++i) {
    t.app().spawn([&] {
      std::unique_lock lock(m);
      ++busy;
      cv.notify_all();
      // The wait gives up the mutex, so the next task can count itself while this one keeps its
      // pool thread occupied.
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return busy == threads; });
  }
  // Both answers are collected before release is set, so they had to be produced while the spawned
  // tasks were still blocked.
  auto answered = t.call("watch_state", Json::object(), true, std::chrono::seconds(30));
  auto scanned = t.call("watch_scan", Json::object(), true, std::chrono::seconds(30));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(answered.value, state(false, std::nullopt)) << answered.error_text();
  EXPECT_EQ(scanned.value, Json::array()) << scanned.error_text();
}

TEST(Watch, SetFolderMarksWhatIsThereAsSeen) {
  Work w;
  write_aged(w.cam() / "a.mp4", 100);
  write_aged(w.cam() / "b.MOV", 100);
  write_aged(w.cam() / "sub/c.mkv", 100);
  TestApp t;
  // The blanks and the tab around the path must be gone from both the answer and the record.
  auto set = t.call("set_watch_folder", Json{{"folder", "  " + w.cam().string() + "\t"}});
  ASSERT_TRUE(set.ok()) << set.error_text();
  EXPECT_EQ(*set.value, state(true, w.cam().string()));
  EXPECT_EQ(*t.call("watch_state").value, state(true, w.cam().string()));
  // Three entries show that the upper-case extension and the file in the subfolder were recorded
  // too.
  EXPECT_EQ(read_watch().seen.size(), 3u);
  // One compact line: folder first, then the seen map in key order.
  std::string text = read_file(w.watch_json());
  EXPECT_TRUE(text.starts_with(R"({"folder":")" + w.cam().string() + R"(","seen":{")" + w.cam().string() + "/a.mp4\":["));
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(*t.call("watch_scan").value, Json::array());

  // A new video is held back while fresh, then reported; the folder's own
  // entries are not left behind as temporary files.
  write_aged(w.cam() / "d.mp4", 2);
  EXPECT_EQ(*t.call("watch_scan").value, Json::array());
  // The same file, now 11 seconds old instead of 2, counts as settled: the age a video must reach
  // lies between those two.
  write_aged(w.cam() / "d.mp4", 11);
  EXPECT_EQ(*t.call("watch_scan").value, Json::array({(w.cam() / "d.mp4").string()}));
  for (const auto& entry : fs::directory_iterator(w.dir / "work"))
    EXPECT_EQ(entry.path().filename(), "watch.json");
}

TEST(Watch, ClearingWritesTheEmptyRecord) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  // Null, only blanks and a missing key all mean clearing. From the second round on the record is
  // already empty, and clearing it again still succeeds.
  for (Json arg : {Json{{"folder", nullptr}}, Json{{"folder", "   "}}, Json::object()}) {
    auto r = t.call("set_watch_folder", arg);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, state(false, std::nullopt));
    EXPECT_EQ(read_file(w.watch_json()), R"({"folder":"","seen":{}})");
  }
}

TEST(Watch, RefusalsKeepTheOldState) {
  Work w;
  fs::create_directories(w.cam());
  fs::create_directories(w.dir / "out/inner");
  write_file(w.dir / "file.mp4", "x");
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  const std::string before = read_file(w.watch_json());
  const std::string find = "Orvy can't find that folder.";
  const std::string apart =
      "Pick a folder apart from where Orvy saves what it makes, or it would make highlights of its own highlights.";
  struct Case {
    std::string folder;
    std::string refusal;
  };
  // Overlap is refused in both directions: the output folder itself, a folder inside it, and the
  // last case, a parent that contains it. A trailing slash makes no difference.
  const Case cases[] = {
      {"", find},
      {"relative/cam", find},
      {(w.dir / "file.mp4").string(), find},
      {(w.dir / "missing").string(), find},
      {(w.dir / "out").string(), apart},
      {(w.dir / "out/").string(), apart},
      {(w.dir / "out/inner").string(), apart},
      {w.dir.path().string(), apart},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*t.call("watch_folder_refusal", Json{{"folder", c.folder}}).value, c.refusal) << c.folder;
    // The empty text is left out here because set_watch_folder takes it as a request to clear,
    // which would change the record compared below.
    if (!c.folder.empty()) {
      EXPECT_EQ(t.call("set_watch_folder", Json{{"folder", c.folder}}).error_text(), c.refusal);
    }
  }
  EXPECT_EQ(read_file(w.watch_json()), before);
  // A sibling whose name begins with the output folder's is no overlap.
  fs::create_directories(w.dir / "output-raw");
  // The text "output-raw" starts with "out", so the comparison has to go by whole path components
  // and not by characters.
  EXPECT_EQ(*t.call("watch_folder_refusal", Json{{"folder", (w.dir / "output-raw").string()}}).value, nullptr);
  EXPECT_EQ(*t.call("watch_folder_refusal", Json{{"folder", w.cam().string()}}).value, nullptr);
}

TEST(Watch, WalkRulesAndOrder) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  write_aged(w.cam() / "UPPER.MP4", 50);
  write_aged(w.cam() / "a/b/c/d/deep4.webm", 50);
  write_aged(w.cam() / "a/b/c/d/e/deep5.mp4", 50);  // five levels down: not found
  write_aged(w.cam() / ".hidden.mp4", 50);
  write_aged(w.cam() / ".dot/x.mp4", 50);
  // This extension is not among those taken for video, so the file is missing from the expected
  // list.
  write_aged(w.cam() / "clip.insv", 50);
  write_aged(w.dir / "elsewhere.mp4", 50);
  fs::create_symlink(w.dir / "elsewhere.mp4", w.cam() / "link.mp4");
  write_aged(w.cam() / "old.m2ts", 500);
  write_aged(w.cam() / "tie-b.mts", 40);
  write_aged(w.cam() / "tie-a.avi", 40);
  Json scan = *t.call("watch_scan").value;
  std::vector<std::string> got;
  for (const auto& p : scan) got.push_back(fs::path(p.get<std::string>()).lexically_relative(w.cam()).string());
  // Oldest comes first, and equal times are ordered by path: "UPPER.MP4" precedes "a/b" because
  // capitals sort before small letters in byte order, and tie-a precedes tie-b although it was
  // written later.
  EXPECT_EQ(got, (std::vector<std::string>{"old.m2ts", "UPPER.MP4", "a/b/c/d/deep4.webm", "tie-a.avi", "tie-b.mts"}));
}

TEST(Watch, AtMostFiftyOldestFirst) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  // Ages run from 1000 seconds for v00 down to 941 for v59, so the fifty oldest end at v49 and the
  // ten newest are held back.
  for (int i = 0; i < 60; ++i) write_aged(w.cam() / fmt::format("v{:02}.mp4", i), 1000 - i);
  Json scan = *t.call("watch_scan").value;
  ASSERT_EQ(scan.size(), 50u);
  EXPECT_EQ(scan.front(), (w.cam() / "v00.mp4").string());
  EXPECT_EQ(scan.back(), (w.cam() / "v49.mp4").string());
}

TEST(Watch, OutputFolderInsideTheWatchFolderIsLeftOut) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  write_aged(w.cam() / "made/cut.mp4", 50);
  write_aged(w.cam() / "made-not/raw.mp4", 50);
  // The output folder moves only after the watch folder was accepted, since a watch folder that
  // contains the output folder would be refused. The scan therefore has to leave it out by itself,
  // again without catching the sibling "made-not".
  ScopedEnv output("ORVY_OUTPUT_DIR", (w.cam() / "made").string());
  EXPECT_EQ(*t.call("watch_scan").value, Json::array({(w.cam() / "made-not/raw.mp4").string()}));
}

TEST(Watch, DoneRecordsAndChangedFilesComeBack) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  ASSERT_TRUE(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).ok());
  write_aged(w.cam() / "new.mp4", 30);
  const std::string path = (w.cam() / "new.mp4").string();
  EXPECT_EQ(*t.call("watch_scan").value, Json::array({path}));
  EXPECT_EQ(*t.call("watch_done", Json{{"path", path}}).value, nullptr);
  EXPECT_EQ(*t.call("watch_scan").value, Json::array());
  // The age is the same as before, so it is the size, 14 bytes instead of 5, that makes the
  // recorded file count as new.
  write_aged(w.cam() / "new.mp4", 30, "a longer video");
  EXPECT_EQ(*t.call("watch_scan").value, Json::array({path}));

  // Paths outside the folder change nothing, also when written with "..".
  write_aged(w.dir / "outside.mp4", 30);
  const std::string before = read_file(w.watch_json());
  // The second path begins with the folder's own text but leaves it through "..", so a plain
  // prefix check would wrongly accept it.
  for (std::string outside : {(w.dir / "outside.mp4").string(), w.cam().string() + "/../outside.mp4",
                              std::string("outside.mp4")}) {
    EXPECT_EQ(*t.call("watch_done", Json{{"path", outside}}).value, nullptr);
    EXPECT_EQ(read_file(w.watch_json()), before) << outside;
  }
  EXPECT_EQ(t.call("watch_done", Json::object()).error_text(),
            "invalid args `path` for command `watch_done`: command watch_done missing required key path");
}

// A record with `present` existing files and the given vanished names.
Watch record_with(const fs::path& cam, int present, std::vector<std::string> gone) {
  // Existing files are named "2-", so names with "0-" or "1-" sort before them and "9-" after
  // them; pruning follows that key order.
  Watch watch;
  watch.folder = cam.string();
  for (int i = 0; i < present; ++i) {
    fs::path p = cam / fmt::format("2-{:04}.mp4", i);
    if (!fs::exists(p)) write_file(p, "");
    // The recorded time of 1 does not match the real file, so an entry that survives does so
    // because its file exists, not because its values agree.
    watch.seen[p.string()] = {0, 1};
  }
  for (const auto& name : gone) watch.seen[(cam / name).string()] = {1, 1};
  return watch;
}

TEST(Watch, PrunesOnlyVanishedEntriesBeyondTheLimit) {
  Work w;
  fs::create_directories(w.cam());
  TestApp t;
  // The path lies inside the watch folder but has no file, so marking it adds no entry and still
  // sets off the pruning.
  const std::string gone_file = (w.cam() / "3-gone.mp4").string();

  // 5,003 entries, the first two in key order gone: those two go, even though
  // the marked file is gone too and adds nothing.
  ASSERT_TRUE(write_watch(record_with(w.cam(), 5001, {"0-gone.mp4", "1-gone.mp4"})));
  EXPECT_EQ(*t.call("watch_done", Json{{"path", gone_file}}).value, nullptr);
  Watch after = read_watch();
  // The limit is 5,000. Here 5,003 entries are three too many, but just two have vanished, so
  // 5,001 remain: a file that still exists is kept even above the limit.
  EXPECT_EQ(after.seen.size(), 5001u);
  EXPECT_FALSE(after.seen.contains((w.cam() / "0-gone.mp4").string()));

  // Four gone of 5,003: only three may go, the first three in key order.
  ASSERT_TRUE(write_watch(record_with(w.cam(), 4999, {"9-a.mp4", "9-b.mp4", "9-c.mp4", "9-d.mp4"})));
  EXPECT_EQ(*t.call("watch_done", Json{{"path", gone_file}}).value, nullptr);
  after = read_watch();
  EXPECT_EQ(after.seen.size(), 5000u);
  // Pruning stops as soon as 5,000 entries are left, so the fourth vanished name stays.
  EXPECT_TRUE(after.seen.contains((w.cam() / "9-d.mp4").string()));

  // Below the limit nothing is pruned.
  ASSERT_TRUE(write_watch(record_with(w.cam(), 10, {"0-gone.mp4"})));
  EXPECT_EQ(*t.call("watch_done", Json{{"path", gone_file}}).value, nullptr);
  EXPECT_EQ(read_watch().seen.size(), 11u);
}

TEST(Watch, FailedWriteIsAnsweredAndLeavesNoTemporaryFile) {
  Work w;
  fs::create_directories(w.cam());
  write_file(w.watch_json() / "keep", "x");  // a folder where the file belongs: the rename fails
  TestApp t;
  EXPECT_EQ(t.call("set_watch_folder", Json{{"folder", w.cam().string()}}).error_text(),
            "A folder stands where Orvy needs a file. Move the folder aside, then try again.");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(w.dir / "work")) names.push_back(entry.path().filename().string());
  // Only the folder in the way is left, so the temporary file was removed after the rename failed.
  EXPECT_EQ(names, std::vector<std::string>{"watch.json"});
}

}  // namespace
}  // namespace orvy::library
