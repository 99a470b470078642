/*
 * Checks the lookups and rewrites that a change of name relies on: stored paths in JSON clip lists
 * and in database columns, found by case-folded text but replaced only as whole exact texts, and a
 * move that refuses a taken target. Every test but the last constructs a Work first, whose
 * temporary folder holds the settings, clip lists and orvy.db that the calls then use. Both
 * rewrites take a map from old text to new. The clip list one answers with backups for
 * restore_clip_lists, and either must leave everything as it was when one write fails.
 */
#include "library/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Work : testing::WorkInTemp {
  fs::path clips() const { return dir.path() / "clips"; }
};

TEST(RunsThroughFor, ZeroUnlessForgottenAndKeyExact) {
  Work w;
  EXPECT_EQ(runs_through_for("abc"), 0);
  settings::Settings s = settings::default_settings();
  // The two counts differ, so an answer taken from labels_through would give 2 and fail. The entry
  // for "abc" must not answer for "ABC".
  s.forgotten["abc"] = settings::Forgotten{.runs_through = 7, .labels_through = 2, .at = "t"};
  ASSERT_TRUE(settings::write_settings(s));
  EXPECT_EQ(runs_through_for("abc"), 7);
  EXPECT_EQ(runs_through_for("ABC"), 0);
}

TEST(ClipListFolders, PutAsideFirstThenLive) {
  Work w;
  // Compared as a vector, so the order counts as well as the content.
  EXPECT_EQ(clip_list_folders(), (std::vector<fs::path>{w.clips() / "deleted", w.clips()}));
}

TEST(FindClipListValues, StringValuesAtAnyDepthCaseFoldedOnlyJsonFiles) {
  Work w;
  // Holds a match in an array, one nested three levels down and one in a plain sentence. The text
  // "/o/trip-key" is an object key, not a value, so it must not be found.
  write_file(w.clips() / "a.json",
             R"({"file_hash":"a","sources":["/v/Trip.MOV"],"clips":[{"saved":{"path":"/o/ÉTÉ/Trip.mp4"}}],)"
             R"("/o/trip-key":1,"said":"I went on a trip"})");
  write_file(w.clips() / "deleted" / "b.json", R"(["/o/Été/x.mp4", 3, null])");
  write_file(w.clips() / "c.JSON", R"(["/o/trip/c.mp4"])");
  // The array is never closed, so the file doesn't parse and is passed over without failing the
  // search.
  write_file(w.clips() / "broken.json", R"(["/o/trip/d.mp4")");
  // A name that is nothing but ".json" has an empty extension in std::filesystem, so it doesn't
  // count as a JSON file.
  write_file(w.clips() / ".json", R"(["/o/trip/e.mp4"])");
  // A folder with a matching name must not be read as a list, and the files in "nested" below are
  // not reached because the search doesn't descend.
  fs::create_directories(w.clips() / "sub.json");
  write_file(w.clips() / "nested" / "f.json", R"(["/o/trip/f.mp4"])");

  EXPECT_EQ(find_clip_list_values(clip_list_folders(), "TRIP"),
            (std::set<std::string>{"/o/ÉTÉ/Trip.mp4", "/v/Trip.MOV", "I went on a trip"}));
  // Full Unicode case folding, not ASCII only.
  EXPECT_EQ(find_clip_list_values(clip_list_folders(), "été"),
            (std::set<std::string>{"/o/ÉTÉ/Trip.mp4", "/o/Été/x.mp4"}));
  // An empty search text with a folder that doesn't exist gives an empty answer, not an error.
  EXPECT_TRUE(find_clip_list_values({w.dir / "missing"}, "").empty());
}

TEST(RewriteClipLists, ExactValuesOnlyAndUntouchedListsKeepTheirBytes) {
  Work w;
  // The uneven spacing would be lost if this list were parsed and written out again, so equal
  // bytes later show it was left alone.
  const std::string untouched = "{ \"file_hash\" : \"b\",\n\"clips\": [] }";
  write_file(w.clips() / "b.json", untouched);
  // The same path appears as a value, inside a longer text, in capitals and as an object key. Only
  // the values of "z" and of the inner array equal it exactly.
  write_file(w.clips() / "a.json",
             R"({"z":"/o/Trip/a.mp4","said":"see /o/Trip/a.mp4","upper":"/O/TRIP/A.MP4",)"
             R"("k":{"/o/Trip/a.mp4":["/o/Trip/a.mp4"]}})");
  write_file(w.clips() / "deleted" / "c.json", "not json /o/Trip/a.mp4");

  auto backups = rewrite_clip_lists(clip_list_folders(), {{"/o/Trip/a.mp4", "/o/Beach/a.mp4"}});
  ASSERT_TRUE(backups) << backups.error();
  // Just a.json changes: b.json has no matching value and c.json doesn't parse, so neither gets a
  // backup.
  ASSERT_EQ(backups->size(), 1u);
  EXPECT_EQ((*backups)[0].path, w.clips() / "a.json");

  // Keys sorted, two-blank indentation; object keys, longer texts and other
  // letter case stay as they were.
  EXPECT_EQ(read_file(w.clips() / "a.json"),
            "{\n  \"k\": {\n    \"/o/Trip/a.mp4\": [\n      \"/o/Beach/a.mp4\"\n    ]\n  },\n"
            "  \"said\": \"see /o/Trip/a.mp4\",\n  \"upper\": \"/O/TRIP/A.MP4\",\n  \"z\": \"/o/Beach/a.mp4\"\n}");
  EXPECT_EQ(read_file(w.clips() / "b.json"), untouched);
  EXPECT_EQ(read_file(w.clips() / "deleted" / "c.json"), "not json /o/Trip/a.mp4");

  // A backup carries the full former text, so restoring brings back the one-line layout too, and
  // no temporary file may remain beside the list.
  restore_clip_lists(*backups);
  EXPECT_EQ(read_file(w.clips() / "a.json"), (*backups)[0].text);
  EXPECT_FALSE(fs::exists(w.clips() / ("a.json.editing-" + std::to_string(::getpid()))));
}

TEST(RewriteClipLists, AFailedWritePutsBackWhatWasRewrittenAndStops) {
  Work w;
  std::map<std::string, std::string> before;
  for (std::string n : {"a", "b", "c"}) {
    before[n] = R"({"path": "/o/Trip/)" + n + R"(.mp4", "keep": "x"})";
    write_file(w.clips() / (n + ".json"), before[n]);
  }
  // A folder where b's temporary file would go makes its write fail.
  write_file(w.clips() / ("b.json.editing-" + std::to_string(::getpid())) / "x", "");

  // All three lists have a path to change, so c.json would differ at the end if the rewrite
  // carried on past b.
  PathMapping mapping;
  for (std::string n : {"a", "b", "c"}) mapping["/o/Trip/" + n + ".mp4"] = "/o/Beach/" + n + ".mp4";
  auto backups = rewrite_clip_lists(clip_list_folders(), mapping);
  ASSERT_FALSE(backups);
  // Only the start of the message is fixed here; whatever follows it may vary.
  EXPECT_TRUE(backups.error().starts_with("Orvy couldn't update its list of clips. (A folder stands where Orvy needs a file."))
      << backups.error();
  // Lists rewritten before b are back to their bytes; those after b were never touched.
  for (std::string n : {"a", "b", "c"}) EXPECT_EQ(read_file(w.clips() / (n + ".json")), before[n]) << n;
}

TEST(PathValues, FindAndRewriteInEveryColumnOrRunsOnlyWithoutStills) {
  // The second pass drops the stills table, so both functions have to work with runs alone.
  for (bool with_stills : {true, false}) {
    Work w;
    FixtureDb fixture(w.dir / "orvy.db");
    if (!with_stills) fixture.exec("DROP TABLE stills");
    // Run 2 differs from run 1 by a numbered folder in cut_path and by letter case in output_dir:
    // the search must find both, the rewrite must change neither.
    fixture.exec(
        "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
        "(1, 'aa', '/v.mp4', 't', '/o/Trip/Highlight cut/Trip.mp4', '/o/Trip'),"
        "(2, 'bb', '/v.mp4', 't', '/o/Trip (2)/Highlight cut/Trip.mp4', '/o/TRIP')");
    // The second still has a NULL output_path, which must not appear among the values found.
    if (with_stills)
      fixture.exec(
          "INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES "
          "(1, 'aa', 0, '/o/Trip/Stills/Trip_still1.jpg'), (1, 'aa', 5, NULL)");
    LibraryOpen opened = open_library_db();
    ASSERT_EQ(opened.state(), LibraryOpen::State::Connected);

    auto found = find_path_values(opened.db(), "trip");
    // Gathered in a set, so neither the order nor repeats in the answer matter.
    std::set<std::string> distinct(found.begin(), found.end());
    std::set<std::string> expected = {"/o/Trip/Highlight cut/Trip.mp4", "/o/Trip (2)/Highlight cut/Trip.mp4",
                                      "/o/Trip", "/o/TRIP"};
    if (with_stills) expected.insert("/o/Trip/Stills/Trip_still1.jpg");
    EXPECT_EQ(distinct, expected);

    // In the pass without stills the second entry matches nothing, and the rewrite must still
    // succeed.
    ASSERT_TRUE(rewrite_path_values(opened.db(), {{"/o/Trip", "/o/Beach"},
                                                  {"/o/Trip/Stills/Trip_still1.jpg", "/o/Beach/Stills/B_still1.jpg"}}));
    EXPECT_EQ(fixture.scalar("SELECT output_dir FROM runs WHERE id = 1"), "/o/Beach");
    EXPECT_EQ(fixture.scalar("SELECT output_dir FROM runs WHERE id = 2"), "/o/TRIP");  // exact texts only
    // This path begins with the mapped "/o/Trip" but isn't equal to it, so it stays. Moving a
    // folder therefore needs an entry for each stored path below it.
    EXPECT_EQ(fixture.scalar("SELECT cut_path FROM runs WHERE id = 1"), "/o/Trip/Highlight cut/Trip.mp4");
    if (with_stills) {
      EXPECT_EQ(fixture.scalar("SELECT output_path FROM stills WHERE frame_ms = 0"), "/o/Beach/Stills/B_still1.jpg");
    }
  }
}

TEST(PathValues, AFailingUpdateLeavesNothingChanged) {
  Work w;
  FixtureDb fixture(w.dir / "orvy.db");
  // The trigger makes any update of stills fail while runs can still be updated. Without a shared
  // rollback, an update of runs made first would leave output_dir at "/o/U".
  fixture.exec(
      "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
      "(1, 'aa', '/v.mp4', 't', '/o/T/a.mp4', '/o/T');"
      "INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (1, 'aa', 0, '/o/T/s.jpg');"
      "CREATE TRIGGER no_still_moves BEFORE UPDATE ON stills BEGIN SELECT RAISE(ABORT, 'stills are fixed'); END;");
  LibraryOpen opened = open_library_db();
  ASSERT_EQ(opened.state(), LibraryOpen::State::Connected);
  auto r = rewrite_path_values(opened.db(), {{"/o/T", "/o/U"}, {"/o/T/s.jpg", "/o/U/s.jpg"}});
  ASSERT_FALSE(r);
  // The trigger's own message comes back as the error, with nothing added.
  EXPECT_EQ(r.error(), "stills are fixed");
  EXPECT_EQ(fixture.scalar("SELECT output_dir FROM runs"), "/o/T");
}

TEST(MoveNoReplace, NeverReplacesAFileOrFolder) {
  TempDir dir;
  write_file(dir / "a", "a");
  write_file(dir / "b", "b");
  fs::create_directories(dir / "empty");
  // The result is an error code, which tests false on success; hence the EXPECT_FALSE on the move
  // to the free name "c".
  EXPECT_EQ(move_no_replace(dir / "a", dir / "b").value(), EEXIST);
  // An empty folder counts as taken too. A plain rename(2) of a file onto a folder would report
  // EISDIR instead.
  EXPECT_EQ(move_no_replace(dir / "a", dir / "empty").value(), EEXIST);
  EXPECT_EQ(read_file(dir / "b"), "b");
  EXPECT_FALSE(move_no_replace(dir / "a", dir / "c"));
  EXPECT_EQ(read_file(dir / "c"), "a");
  // Doubled and trailing slashes don't make two paths differ.
  EXPECT_FALSE(paths_differ("/o//Trip/", "/o/Trip"));
  EXPECT_TRUE(paths_differ("/o/Trip", "/o/Trip (2)"));
}

}  // namespace
}  // namespace orvy::library
