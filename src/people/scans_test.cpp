/*
 * Checks how people caches are opened and read, and what the scan commands answer from them. Cases
 * that need a cache make a Work first, then a CacheFile for a member hash, and read it back either
 * through open_people_cache or through a command called on TestApp. Replies are often compared as
 * dumped JSON, so key order and number form count as well as values. The detect_people cases need
 * no cache: they look at the refusals and at the arguments the worker receives.
 */
#include "people/scans.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "people/people_cache.h"
#include "run/run_test_support.h"
#include "people/testdata/people_world.h"

namespace orvy::people {
namespace {

using testing::add_reel;
using testing::CacheFile;
using testing::kA;
using testing::kB;
using testing::TestApp;
using testing::Work;

// The version is text read as a whole number with blanks around it and a plus sign allowed, so " 2
// " and "+2" open. "2.0" and "02x" do not, although a lenient number parser would get 2 from both.
TEST(PeopleCache, OnlyVersionTwoOpens) {
  Work w;
  struct Case {
    std::string version;
    bool opens;
  };
  for (const auto& c : std::vector<Case>{{"2", true}, {" 2 ", true}, {"+2", true}, {"2.0", false}, {"02x", false},
                                         {"3", false}, {"", false}}) {
    CacheFile cache(kA, c.version);
    EXPECT_EQ(open_people_cache(kA).has_value(), c.opens) << "version '" << c.version << "'";
  }
  // A version stored as a number is not text, so the layout is foreign.
  CacheFile number(kA, "");
  number.exec("INSERT INTO meta VALUES ('version', 2)");
  EXPECT_FALSE(open_people_cache(kA));
  // A broken file and a hash that is no fingerprint are no cache at all.
  std::ofstream(number.path(), std::ios::trunc) << "not a database";
  EXPECT_FALSE(open_people_cache(kA));
  // The hash becomes part of the cache's file name, so a path that climbs out of the folder,
  // capitals, a short hash and an empty one must all be refused.
  for (const std::string hash : {"../../orvy", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "aa", ""})
    EXPECT_FALSE(is_cache_hash(hash)) << hash;
}

// A people cache, or its journal, replaced by a FIFO or a link to a
// device is no cache: every command that reads caches answers as it does
// with no cache at all, and at once.
TEST(PeopleCache, SpecialFilesAreNoCache) {
  namespace fs = std::filesystem;
  Work w;
  TestApp t;
  // The library has to exist here: without one add_target would stop at its "getting this video
  // ready" answer and never reach the cache.
  auto library = w.library();
  const fs::path cache = fs::path(std::getenv("ORVY_WORK_DIR")) / "cache" / "people" / (kA + ".sqlite");
  const std::pair<const char*, Json> calls[] = {
      {"people_scan", Json{{"fileHash", kA}}},
      {"people_gallery", Json{{"fileHash", kA}, {"limit", 5}}},
      {"people_at", Json{{"fileHash", kA}, {"tS", 1.0}}},
      {"add_target", Json{{"fileHash", kA}, {"tS", 1.0}, {"boxId", 1}}},
      {"targets", Json{{"fileHash", kA}}},
  };
  // Runs the commands in order and keeps the reply or the error text of each, so a changed error
  // message shows up as a difference too.
  auto answers = [&](const fs::path& fifo) {
    std::vector<std::string> out;
    for (const auto& [name, args] : calls) {
      // The limit only ends a failing test; a reader stuck on the FIFO is
      // then let go so that the test can finish.
      auto r = t.call(name, args, true, std::chrono::seconds(60));
      // Opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has it open.
      // Closing it at once then gives that reader an end of file. With no reader the open fails
      // and there is nothing to close.
      if (r.error_text() == "test harness: no answer within the time limit" && !fifo.empty())
        if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
      out.push_back(fmt::format("{}: {}", name, r.ok() ? r.value->dump() : r.error_text()));
    }
    return out;
  };
  // Neither mkfifo nor create_symlink makes parent folders, so the folder must be there before the
  // first case.
  fs::create_directories(cache.parent_path());
  // The answers to compare with are taken while the cache path is still empty; after the first
  // case has made its file it would be too late.
  const auto without_cache = answers({});

  struct Case {
    const char* name;
    std::function<fs::path()> make;  // answers the FIFO made, if any
  } cases[] = {
      {"a FIFO", [&] { ::mkfifo(cache.c_str(), 0600); return cache; }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", cache); return fs::path(); }},
      {"a FIFO for its journal", [&] {
         // The database stays on disk when `real` goes out of scope, so in this case the cache
         // itself is sound and just the journal beside it is a FIFO. SQLite looks for a file of
         // that name when it reads a database.
         CacheFile real(kA);
         fs::path journal = cache.string() + "-journal";
         ::mkfifo(journal.c_str(), 0600);
         return journal;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fifo = c.make();
    EXPECT_EQ(answers(fifo), without_cache);
    // Clears both names for the next case, since create_symlink throws when the path is taken.
    // Removing a link leaves its target alone, and removing a name that does not exist is no
    // error.
    for (const char* suffix : {"", "-journal"}) fs::remove(cache.string() + suffix);
  }
}

// Meta values are text, read as decimals and cut toward zero: " 7.2e2 " gives 720 and "-3.9" gives
// -3, not -4. 1e30 is past the int64_t maximum of about 9.22e18 and stops there. Text that is no
// number reads the same as a missing key.
TEST(PeopleCache, MetaNumbersAndDimensions) {
  Work w;
  CacheFile cache(kA);
  cache.meta("width", "1280");
  cache.meta("height", " 7.2e2 ");
  cache.meta("frames", "-3.9");
  cache.meta("duration_ms", "1e30");
  cache.meta("state", "x");
  auto db = open_people_cache(kA);
  ASSERT_TRUE(db);
  EXPECT_EQ(read_cache_dimensions(*db), (std::pair<uint32_t, uint32_t>{1280, 720}));
  EXPECT_EQ(read_cache_meta_number(*db, "frames"), -3);
  EXPECT_EQ(read_cache_meta_number(*db, "duration_ms"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(read_cache_meta_number(*db, "state"), std::nullopt);
  EXPECT_EQ(read_cache_meta_number(*db, "missing"), std::nullopt);
}

// Meta numbers are decimal numbers and nothing else; out of range they
// saturate, and one too small to tell from zero is zero.
TEST(PeopleCache, MetaNumbersReadStrictlyAndSaturate) {
  const int64_t most = std::numeric_limits<int64_t>::max(), least = std::numeric_limits<int64_t>::min();
  // "1e-400" is too small and "1e400" too large for a double, yet both are well-formed: the first
  // gives 0, the second the end of the range on its side. Words such as "inf" and "nan" and
  // hexadecimal, which strtod would take, give no number. So do an exponent without digits, two
  // signs, and anything left over after the number.
  struct Case {
    std::string text;
    std::optional<int64_t> number;
  } cases[] = {
      {"+120", 120},        {"-120", -120},  {" 7.9 ", 7},         {".5", 0},           {"5.", 5},
      {"1e-400", 0},        {"-1e-400", 0},  {"0.0001e-400", 0},   {"1e400", most},     {"-1e400", least},
      {"123e99999999999", most},             {"9223372036854775807", most},             {"-0", 0},
      {"inf", std::nullopt}, {"-inf", std::nullopt}, {"Infinity", std::nullopt}, {"nan", std::nullopt},
      {"0x10", std::nullopt}, {"1e", std::nullopt},  {"+-1", std::nullopt},  {"12abc", std::nullopt},
      {".", std::nullopt},    {"", std::nullopt},    {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    Work w;
    CacheFile cache(kA);
    cache.meta("frames", c.text);
    auto db = open_people_cache(kA);
    ASSERT_TRUE(db);
    EXPECT_EQ(read_cache_meta_number(*db, "frames"), c.number) << "'" << c.text << "'";
  }
}

// Frame counts as large as the numbers go add up without wrapping.
TEST(PeopleScan, HugeFrameCountsSaturate) {
  Work w;
  TestApp t;
  auto db = w.library();
  add_reel(db, 60000, 10000);
  for (const auto& hash : {kA, kB}) {
    CacheFile cache(hash);
    cache.meta("state", "done");
    // Two counts of 9e18 make 1.8e19, while int64_t ends near 9.22e18, so a plain signed sum over
    // the two members would overflow.
    cache.meta("frames", "9e18");
  }
  auto reel = t.call("people_scan", Json{{"fileHash", "reel"}});
  ASSERT_TRUE(reel.ok()) << reel.error_text();
  EXPECT_EQ(reel.value->dump(), R"({"state":"done","scanned":1.0})");

  CacheFile a(kA);
  a.meta("state", "tracking");
  a.meta("duration_ms", "1e30");  // read as the largest integer: one frame every 500 ms of that
  // Frames lie 500 ms apart with both ends included, so 0 to 4500 makes 10 rows. The expected
  // total is 2^63 / 500, about 1.8447e16, which is the divisor below.
  a.frames(0, 4500);
  auto one = t.call("people_scan", Json{{"fileHash", kA}});
  ASSERT_TRUE(one.ok()) << one.error_text();
  EXPECT_DOUBLE_EQ((*one.value)["scanned"].get<double>(), 10.0 / 18446744073709552.0);
}

TEST(PeopleCache, Thumbnails) {
  // No bytes and zero bytes both mean no picture. "abc" fills one base64 group exactly, while "a"
  // needs two padding signs.
  EXPECT_EQ(thumb_data_url(std::nullopt), std::nullopt);
  EXPECT_EQ(thumb_data_url(std::string()), std::nullopt);
  EXPECT_EQ(thumb_data_url(std::string("abc")), "data:image/jpeg;base64,YWJj");
  EXPECT_EQ(thumb_data_url(std::string("a")), "data:image/jpeg;base64,YQ==");
  Work w;
  CacheFile cache(kA);
  // x'616263' is the blob "abc". Tracklet 2 holds an empty blob, 3 holds text instead of a blob,
  // and 4, asked for below, has no row; each of those three gives no thumbnail instead of an
  // error.
  cache.exec("INSERT INTO tracklets (id, class, start_ms, end_ms, thumb) VALUES (1, 'person', 0, 0, x'616263'),"
             " (2, 'person', 0, 0, x''), (3, 'person', 0, 0, 'text')");
  auto db = open_people_cache(kA);
  ASSERT_TRUE(db);
  EXPECT_EQ(tracklet_thumb(*db, 1), "data:image/jpeg;base64,YWJj");
  EXPECT_EQ(tracklet_thumb(*db, 2), std::nullopt);
  EXPECT_EQ(tracklet_thumb(*db, 3), std::nullopt);
  EXPECT_EQ(tracklet_thumb(*db, 4), std::nullopt);
}

TEST(PeopleScan, StateAndShareOfOneVideo) {
  // An empty string leaves that meta key out of the cache, and `rows` is the number of frames
  // already scanned.
  struct Case {
    std::string name, state, frames, duration;
    int rows;
    std::string answer;
  };
  // The share is scanned rows over expected frames. The expected count comes from `frames` (100 /
  // 120), else from the duration at one frame per 500 ms (10000 ms is 20 frames, so 10 / 20), else
  // from the rows themselves (3 / 3). "done" answers 1.0 even with 100 rows of 120, and a state
  // that is no known stage is told as "detecting".
  const std::vector<Case> cases = {
      {"done", "done", "120", "", 100, R"({"state":"done","scanned":1.0})"},
      {"tracking", "tracking", "120", "", 100, R"({"state":"tracking","scanned":0.8333333333333334})"},
      {"no stage word", "paused", "120", "", 60, R"({"state":"detecting","scanned":0.5})"},
      {"counts itself", "", "", "", 3, R"({"state":"detecting","scanned":1.0})"},
      {"nothing yet", "", "", "", 0, R"({"state":"detecting","scanned":0.0})"},
      {"from duration", "detecting", "", "10000", 10, R"({"state":"detecting","scanned":0.5})"},
  };
  for (const auto& c : cases) {
    Work w;
    TestApp t;
    {
      CacheFile cache(kA);
      if (!c.state.empty()) cache.meta("state", c.state);
      if (!c.frames.empty()) cache.meta("frames", c.frames);
      if (!c.duration.empty()) cache.meta("duration_ms", c.duration);
      // The last frame time is included, so `rows` frames end at (rows - 1) * 500: 100 rows run
      // from 0 to 49500. Zero rows would give a negative end and are skipped.
      if (c.rows) cache.frames(0, (c.rows - 1) * 500);
    }
    auto r = t.call("people_scan", Json{{"fileHash", kA}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(r.value->dump(), c.answer) << c.name;
  }
  Work w;
  TestApp t;
  // No cache at all is "none", unlike the empty cache above, which already counts as "detecting".
  EXPECT_EQ(t.call("people_scan", Json{{"fileHash", kA}}).value->dump(), R"({"state":"none","scanned":0.0})");
}

TEST(PeopleScan, AReelTakesItsLeastAdvancedMember) {
  Work w;
  TestApp t;
  auto db = w.library();
  add_reel(db, 60000, 10000);
  CacheFile b(kB);
  b.meta("state", "embedding");
  b.meta("frames", "20");
  // 0 to 9500 makes 20 rows, all of the 20 frames kB expects, so kB itself is fully scanned.
  b.frames(0, 9500);
  // kA has no cache: it counts as detecting with 120 frames still to come.
  auto r = t.call("people_scan", Json{{"fileHash", "reel"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["state"], "detecting");
  // Frames are summed over the members before dividing: 20 scanned of 20 + 120. Averaging the two
  // shares would give 0.5 instead. The 120 is kA's 60000 ms at one frame per 500 ms.
  EXPECT_DOUBLE_EQ((*r.value)["scanned"].get<double>(), 20.0 / 140.0);
}

TEST(PeopleAt, ChoosesTheNearestFrameWithin260Ms) {
  Work w;
  TestApp t;
  {
    CacheFile cache(kA);
    cache.meta("width", "640");
    cache.meta("height", "360");
    cache.exec("INSERT INTO frames VALUES (0), (500), (1000)");
    // The boxes go in out of order, so the order checked below must come from the command and not
    // from insertion.
    cache.box(3, 500, 0.5, 0.1, 0.7, 0.9);
    cache.box(1, 500, 0.1, 0.2, 0.3, 0.9);
    cache.box(2, 500, 0.1, 0.1, 0.3, 0.9);
    cache.box(4, 500, 0.0, 0.1, 0.2, 0.5, "cat");
    // The last argument sets `self`, which marks whoever carries the camera. This box covers the
    // whole frame and would sort first if it were not left out.
    cache.box(5, 500, 0.0, 0.0, 1.0, 1.0, "person", "NULL", 1);
  }
  auto at = [&](double s) {
    auto r = t.call("people_at", Json{{"fileHash", kA}, {"tS", s}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.value_or(Json());
  };
  // 750 ms is 250 ms from both frames, just inside the limit of 260.
  Json tie = at(0.75);  // 500 and 1000 are equally far: the earlier frame
  EXPECT_EQ(tie["t_s"], 0.5);
  EXPECT_EQ(tie["width"], 640);
  // Boxes 2 and 1 share x0 = 0.1, so y0 decides between them (0.1 before 0.2); box 3 comes last
  // with x0 = 0.5.
  std::vector<int64_t> ids;
  for (const auto& b : tie["boxes"]) ids.push_back(b["id"]);
  EXPECT_EQ(ids, (std::vector<int64_t>{2, 1, 3}));  // by x0, y0, id; no cat, nobody carrying the camera
  EXPECT_EQ(tie["boxes"][0].dump(), R"({"id":2,"class":"person","box":[0.1,0.1,0.3,0.9],"score":0.9})");
  EXPECT_EQ(tie["scan"]["state"], "detecting");
  // A negative time is taken as 0, which finds the frame at 0 even though -2 s itself is far
  // outside the limit.
  EXPECT_EQ(at(-2)["t_s"], 0.0);

  // Making a CacheFile for the same hash starts over: were the old frame at 500 still there, the
  // call at 0.5 would find it. Now 0 and 1000 are both 500 ms away, so there is no frame and no
  // box, but the video's dimensions are still given.
  CacheFile sparse(kA);
  sparse.meta("width", "640");
  sparse.meta("height", "360");
  sparse.exec("INSERT INTO frames VALUES (0), (1000)");
  Json none = at(0.5);
  EXPECT_EQ(none["t_s"], nullptr);
  EXPECT_EQ(none["boxes"], Json::array());
  EXPECT_EQ(none["width"], 640);
  EXPECT_EQ(none["height"], 360);
}

TEST(PeopleAt, AcrossReelMembersAndWithoutCache) {
  Work w;
  TestApp t;
  // With neither library nor cache the command still succeeds, with zero dimensions and state
  // "none".
  auto r0 = t.call("people_at", Json{{"fileHash", kA}, {"tS", 3}});
  ASSERT_TRUE(r0.ok()) << r0.error_text();
  EXPECT_EQ(r0.value->dump(),
            R"({"t_s":null,"width":0,"height":0,"boxes":[],"scan":{"state":"none","scanned":0.0}})");

  auto db = w.library();
  add_reel(db);
  CacheFile a(kA), b(kB);
  a.frames(0, 9500);
  b.frames(0, 9500);
  b.box(1, 0, 0.2, 0.2, 0.4, 0.8);
  // The second member starts at 10,000 ms on the reel clock. From 9,900 ms the last frame of kA,
  // at 9,500, is 400 ms away, while frame 0 of kB is 100 ms away. The time answered is on the reel
  // clock, hence 10.0 and not 0.0.
  auto r = t.call("people_at", Json{{"fileHash", "reel"}, {"tS", 9.9}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["t_s"], 10.0);
  EXPECT_EQ((*r.value)["boxes"].size(), 1u);
}

TEST(DetectPeople, RefusesBeforeAnyWorkerRuns) {
  Work w;
  TestApp t;
  EXPECT_EQ(t.call("detect_people", Json{{"paths", Json::array()}, {"fromS", 0}}).error_text(),
            "Nothing to look through \u2014 no source was given.");
  // One relative path refuses the whole list, and the message names that path and not the absolute
  // one before it.
  EXPECT_EQ(t.call("detect_people", Json{{"paths", {"/v/a.mp4", "b.mp4"}}, {"fromS", 0}}).error_text(),
            "\u201cb.mp4\u201d isn't a file Orvy can open.");
  EXPECT_NE(t.call("detect_people", Json{{"paths", {"/v/a.mp4"}}}).error_text().find("missing required key fromS"),
            std::string::npos);
  // 0.1 has no exact binary form; the shortest text that reads back the same is wanted, not its
  // long expansion.
  for (auto [seconds, text] : std::vector<std::pair<double, std::string>>{{0, "0"}, {12.5, "12.5"}, {90, "90"}, {0.1, "0.1"}})
    EXPECT_EQ(plain_seconds(seconds), text);
}

// A video named many times over is looked through once, in the order first named.
class DetectPeopleRun : public run::test::WorkerFixture {};

TEST_F(DetectPeopleRun, LooksAtEachVideoOnce) {
  const std::filesystem::path args = dir_ / "args";
  // The worker is a shell script that writes each argument it gets on a line of its own, then
  // prints the JSON outcome that lets the command succeed.
  worker("for a in \"$@\"; do echo \"$a\"; done > " + args.string() + "; echo '{\"ok\":true}'");
  std::vector<std::string> paths(500, "/v/a.mp4");
  // b.mp4 goes in after ten mentions of a.mp4, so first-named order is a, then b. The 501 paths
  // must shrink to those two lines, and 2.5 must reach the worker in plain decimal form.
  paths.insert(paths.begin() + 10, "/v/b.mp4");
  auto r = t_.call("detect_people", Json{{"paths", paths}, {"fromS", 2.5}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(orvy::testing::read_file(args), "detect\n/v/a.mp4\n/v/b.mp4\n--from\n2.5\n");
}

}  // namespace
}  // namespace orvy::people
