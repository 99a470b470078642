/*
 * These tests drive note_opened, hide_recents and restore_recents by name through TestApp, then
 * read the outcome from the library database or the settings file in a temporary work folder.
 * Videos live in a second temporary folder, because a file inside the work folder is refused.
 * note_opened checks its input in a fixed order: hash, length range, file identity, library, then
 * measured length. A test that ends before the last step can therefore use a file of plain text,
 * and the others need a clip that ffprobe can measure.
 */
#include "library/recents.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>

#include "core/hash.h"
#include "media/probe.h"
#include "testing/test_video.h"

#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::TestApp;

// Declared first in the tests, since the database and settings paths are built from its `dir`.
struct Work : testing::WorkInTemp {
  fs::path settings() const { return dir.path() / "settings.json"; }
};

// A video file outside the work folder and its fingerprint.
struct Video {
  fs::path path;
  // Has to be taken after the bytes are on disk, as note_opened fingerprints the file again and
  // compares.
  std::string hash;
};
// The bytes need not be a video, only non-empty, since is_that_video refuses a file of size 0.
Video video_file(const testing::TempDir& dir, const std::string& name, const std::string& bytes = "not much of a video") {
  Video v{dir / name, {}};
  testing::write_file(v.path, bytes);
  v.hash = fingerprint_file(v.path).value();
  return v;
}

// A real video of `seconds` at `name`, which ffprobe can measure.
Video real_video(const testing::TempDir& dir, const std::string& name, int seconds) {
  Video v{dir / name, {}};
  // Small pictures at 10 a second keep this quick: `seconds` = 2 makes 20 frames of 64x48.
  auto made = testing::make_test_video(
      v.path, {.pictures = fmt::format("testsrc2=s=64x48:r=10:d={}", seconds), .options = {"-threads", "4"}});
  // EXPECT and not ASSERT, because ASSERT returns from the function without a value and this one
  // must return a Video.
  EXPECT_TRUE(made) << made.error();
  v.hash = fingerprint_file(v.path).value();
  return v;
}

// The length ffprobe measures for `v`, as the library keeps it.
double measured(const Video& v) {
  // Runs the same probe note_opened uses, so a stored length can be compared with it exactly.
  return media::probe_video_path(v.path.string()).value()["duration_s"].get<double>();
}

// Argument object for note_opened; `seconds` is the caller's claim, which may differ from the
// file's real length.
Json opened(const std::string& hash, const std::string& path, double seconds) {
  return {{"fileHash", hash}, {"sourceFile", path}, {"durationS", seconds}};
}

TEST(NoteOpened, UpsertKeepsTheFirstOpening) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  TestApp t;
  testing::TempDir videos;
  const Video old_place = real_video(videos, "old.mp4", 2);
  // The copy made next has the same bytes, so the hash is carried over and the second call meets
  // the first one's row.
  Video new_place{videos / "new.mp4", old_place.hash};
  fs::copy_file(old_place.path, new_place.path);
  auto first = t.call("note_opened", opened(old_place.hash, old_place.path.string(), 2));
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(*first.value, true);
  // Both stamps are moved far back so that a kept first opening and a renewed last opening can be
  // told apart, even when the two calls fall within the same second.
  db.exec("UPDATE opened SET first_opened_at = '2000-01-01T00:00:00+00:00', last_opened_at = '2000-01-01T00:00:00+00:00'");
  // 2.5 lies about half a second from the measured 2 s, inside the leeway of 1.0, so the call is
  // accepted although the claim is not exact.
  auto second = t.call("note_opened", opened(new_place.hash, new_place.path.string(), 2.5));
  EXPECT_EQ(*second.value, true);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM opened"), "1");
  // The length kept is the one measured, not the one given.
  EXPECT_EQ(db.scalar("SELECT source_file || ' ' || first_opened_at FROM opened"),
            new_place.path.string() + " 2000-01-01T00:00:00+00:00");
  EXPECT_EQ(std::stod(db.scalar("SELECT duration_s FROM opened")), measured(new_place));
  std::string last = db.scalar("SELECT last_opened_at FROM opened");
  EXPECT_NE(last, "2000-01-01T00:00:00+00:00");
  EXPECT_TRUE(last.ends_with("+00:00")) << last;
}

TEST(NoteOpened, FalseWithoutLibraryOrTable) {
  Work w;
  TestApp t;
  testing::TempDir videos;
  const Video v = video_file(videos, "v.mp4");
  // The file passes the identity check, so false comes from the library step: there is still no
  // `opened` table after the worker was asked for one.
  EXPECT_EQ(*t.call("note_opened", opened(v.hash, v.path.string(), 1)).value, false);
  // Looking for the library must not leave a new database file behind.
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
  { FixtureDb db(w.dir / "orvy.db", Layout::BeforeCutEdits); }
  // The database now opens but has no `opened` table. False rather than an error text shows that
  // the call ended before ffprobe was given this file, which is not a video.
  EXPECT_EQ(*t.call("note_opened", opened(v.hash, v.path.string(), 1)).value, false);
  // Arguments are read before anything else, so a missing key is reported whatever state the
  // library is in.
  auto missing = t.call("note_opened", Json{{"fileHash", v.hash}, {"sourceFile", v.path.string()}});
  EXPECT_EQ(missing.error_text(),
            "invalid args `durationS` for command `note_opened`: command note_opened missing required key durationS");
}

// Only the video a hash names may be noted under it, with its own length:
// junk, a twin of a real hash, a file of another fingerprint, a special file,
// the library itself, a length out of range or more than a second from the
// measured one are refused with a sentence, and the real video's row stays
// as it was.
TEST(NoteOpened, RefusesWhatIsNotThatVideo) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  TestApp t;
  testing::TempDir videos;
  const Video real = real_video(videos, "real.mp4", 3), other = video_file(videos, "other.mp4", "another video");
  ASSERT_EQ(*t.call("note_opened", opened(real.hash, real.path.string(), 3)).value, true);
  // Taken before the refused calls, to prove afterwards that none of them touched the row.
  const std::string row = db.scalar("SELECT source_file || ' ' || duration_s FROM opened");
  // A pipe with no writer would block whoever opens it for reading, so this case also shows that
  // the file type is checked before the fingerprint is read.
  ASSERT_EQ(::mkfifo((videos / "pipe.mp4").c_str(), 0600), 0);
  // The hash is the file's own here, which leaves its place inside the work folder as the reason
  // for refusal.
  const Video library = {w.dir / "orvy.db", fingerprint_file(w.dir / "orvy.db").value()};
  // The same digits in capitals: a hash is accepted in lower case only.
  std::string upper = real.hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));

  const std::string not_known = "That isn't a video Orvy knows.";
  const std::string not_that = "Orvy couldn't note that video as opened: its file isn't the video it was asked about. Open it again.";
  const std::string no_length = "Orvy couldn't tell how long that video is. Open it again.";
  // The 60 s in the hash and file cases is a valid length, so it can't cause those refusals. In
  // the length cases 604800.5 is half a second above kLongestVideoS, and 5e-324 is above 0 but far
  // from 3 s. 1.9 and 4.1 each lie about 1.1 s from the real length, just past the leeway.
  struct Case {
    std::string hash, source;
    double seconds;
    std::string want;
  } cases[] = {
      {"", real.path.string(), 60, not_known},
      {"x", real.path.string(), 60, not_known},
      {std::string(100000, 'a'), real.path.string(), 60, not_known},
      {"../../../../etc/passwd", real.path.string(), 60, not_known},
      {upper, real.path.string(), 60, not_known},
      {real.hash, other.path.string(), 60, not_that},
      {real.hash, "real.mp4", 60, not_that},
      {real.hash, (videos / "missing.mp4").string(), 60, not_that},
      {real.hash, (videos / "pipe.mp4").string(), 60, not_that},
      {real.hash, "/proc/self/mem", 60, not_that},
      {library.hash, library.path.string(), 60, not_that},
      {real.hash, real.path.string(), -1, no_length},
      {real.hash, real.path.string(), 0, no_length},
      {real.hash, real.path.string(), 1e308, no_length},
      {real.hash, real.path.string(), 604800.5, no_length},
      // Lengths a video can have, but not this one's (3 s).
      {real.hash, real.path.string(), 99999, no_length},
      {real.hash, real.path.string(), 5e-324, no_length},
      {real.hash, real.path.string(), 1.9, no_length},
      {real.hash, real.path.string(), 4.1, no_length},
  };
  for (const auto& c : cases) {
    // Cut to 40 characters, as one of the hashes is 100000 long.
    SCOPED_TRACE(c.hash.substr(0, 40) + " " + c.source + " " + std::to_string(c.seconds));
    EXPECT_EQ(t.call("note_opened", opened(c.hash, c.source, c.seconds)).error_text(), c.want);
  }
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM opened"), "1");
  EXPECT_EQ(db.scalar("SELECT source_file || ' ' || duration_s FROM opened"), row);
}

TEST(HideRecents, AddsEachHashOnceAndWritesOnlyOnChange) {
  Work w;
  TestApp t;
  // The repeated "aa" is caught within a single call, because each hash is looked up in the list
  // as it grows.
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"aa", "bb", "aa"})}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, (std::vector<std::string>{"aa", "bb"}));
  auto before = fs::last_write_time(w.settings());
  // Moving the file time back an hour makes a rewrite visible even where file times are coarse.
  fs::last_write_time(w.settings(), before - std::chrono::hours(1));
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"bb"})}}).ok());
  EXPECT_EQ(fs::last_write_time(w.settings()), before - std::chrono::hours(1));
}

TEST(RestoreRecents, DeletedProjectsComeBackOnlyWhenSetUpAgain) {
  Work w;
  settings::Settings s;
  s.hidden_recents = {"aa", "dd", "bb", "aa"};
  // `set_up_again` is left false, which is what makes "dd" a deleted project and not an ordinary
  // one.
  s.forgotten["dd"] = {.runs_through = 4, .labels_through = 2, .at = "t"};
  ASSERT_TRUE(settings::write_settings(s));
  TestApp t;

  // An ordinary project leaves the list, every occurrence of it.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"aa"})}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, (std::vector<std::string>{"dd", "bb"}));

  // A deleted one stays hidden, and nothing is written.
  auto stamp = fs::last_write_time(w.settings()) - std::chrono::hours(1);
  fs::last_write_time(w.settings(), stamp);
  // A null `setUp` reads as not given, which counts as false.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", nullptr}}).ok());
  EXPECT_EQ(fs::last_write_time(w.settings()), stamp);

  // Set up again: it comes back, its forgotten runs stay forgotten.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", true}}).ok());
  auto after = settings::load_settings();
  EXPECT_EQ(after.hidden_recents, std::vector<std::string>{"bb"});
  // Only the flag changes; the limits and the time of the deletion must survive, or forgotten runs
  // would show up again.
  EXPECT_EQ(after.forgotten["dd"], (settings::Forgotten{.runs_through = 4, .labels_through = 2, .at = "t", .set_up_again = true}));

  // From now on it hides and unhides like any project.
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"dd"})}}).ok());
  // `setUp` false is enough this time: the flag stored earlier means the entry in `forgotten` no
  // longer holds the project back.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", false}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, std::vector<std::string>{"bb"});
}

TEST(Recents, BrokenSettingsAreLeftAlone) {
  Work w;
  // Valid JSON that the settings reader refuses, so the failure comes from a value and not from
  // the syntax.
  testing::write_file(w.settings(), "{\"use_api\": null}");
  TestApp t;
  for (const char* command : {"restore_recents", "hide_recents"}) {
    // Even an empty list has to fail, since the settings are read before the loop over the hashes.
    auto r = t.call(command, Json{{"fileHashes", Json::array()}});
    EXPECT_TRUE(r.error_text().starts_with("Your settings file could not be read (")) << r.error_text();
    // Compared as raw text: writing defaults over a file that can't be read would lose the user's
    // settings.
    EXPECT_EQ(testing::read_file(w.settings()), "{\"use_api\": null}");
  }
}

}  // namespace
}  // namespace orvy::library
