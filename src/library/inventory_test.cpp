/*
 * Checks the inventory against real files: each test lays out a temporary folder, with a fixture
 * database where it needs one, and compares the exact lists or folders that come back. The
 * inventory tests cover a missing library, an older layout and the full order of made paths. The
 * folder test builds a small output tree and runs files, folders and outside paths through the
 * lookup. Order is part of what is checked, so a change to the order of the pushes in the
 * inventory shows up here.
 */
#include "library/inventory.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::TempDir;
using testing::write_file;

// The clips folder has to match the one the inventory looks in, directly under the work folder.
struct Work : testing::WorkInTemp {
  fs::path clips() const { return dir.path() / "clips"; }
};

}  // namespace
// Stands outside the unnamed namespace because GoogleTest finds it through MadeItem's own
// namespace. A folder prints with a trailing slash, as in "aa:/o/Trip/".
void PrintTo(const MadeItem& m, std::ostream* os) { *os << m.file_hash << ":" << m.path << (m.is_folder ? "/" : ""); }
namespace {

// With no orvy.db the library part returns early. The list has no "clips" member and still gives
// its source.
TEST(InventoryOwnedFiles, WithoutALibraryOnlyTheClipListsCount) {
  Work w;
  write_file(w.clips() / "aa.json", R"({"file_hash":"aa","sources":["/v/a.mov"]})");
  OwnedFiles owned = inventory_owned_files();
  EXPECT_TRUE(owned.made.empty());
  EXPECT_EQ(owned.sources, std::vector<std::string>{"/v/a.mov"});
}

TEST(InventoryOwnedFiles, OlderLayoutsGiveTheSourcesOfTheTablesTheyHave) {
  Work w;
  FixtureDb db(w.dir / "orvy.db", Layout::BeforeCutEdits);  // no opened, no reel tables
  db.exec(
      "INSERT INTO runs (file_hash, source_file, created_at) VALUES ('aa', '/v/a.mov', 't');"
      "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, created_at) VALUES ('aa', '/v/l.mov', 0, 1, 't');");
  // The tables that are missing are passed over rather than ending the read, so both runs and
  // labels still answer, in that order.
  OwnedFiles owned = inventory_owned_files();
  EXPECT_TRUE(owned.made.empty());
  EXPECT_EQ(owned.sources, (std::vector<std::string>{"/v/a.mov", "/v/l.mov"}));
}

TEST(ProjectFolderOf, StandardSubfoldersDecide) {
  TempDir dir;
  // The lookup compares against a canonical root, and a temporary folder may itself be reached
  // through a link.
  const fs::path root = *canonical_or_none(dir.path());
  write_file(root / "Trip/Clips/a.mp4", "");
  write_file(root / "Trip/a.mp4", "");
  write_file(root / "Trip/Other/a.mp4", "");
  fs::create_directories(root / "Trip/Stills");
  write_file(root / "Flat/a.mp4", "");
  struct Case {
    std::string path;
    bool folder;
    std::optional<fs::path> out;
  };
  // Trip qualifies as a folder because it holds Clips and Stills, and Flat fails for having
  // neither. Trip/Stills exists but lies two levels down, and gone.mp4 was never written, so it
  // cannot be resolved.
  const std::vector<Case> cases = {
      {"Trip/Clips/a.mp4", false, root / "Trip"},
      {"Trip/a.mp4", false, std::nullopt},
      {"Trip/Other/a.mp4", false, std::nullopt},
      {"Trip", true, root / "Trip"},
      {"Flat", true, std::nullopt},
      {"Trip/Stills", true, std::nullopt},
      {"Trip/Clips/gone.mp4", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(project_folder_of(root, {"aa", (root / c.path).string(), c.folder}), c.out) << c.path;
  // The root itself leaves no components below it, and the next path resolves to a place outside
  // the root it is given.
  EXPECT_EQ(project_folder_of(root, {"aa", root.string(), true}), std::nullopt);
  EXPECT_EQ(project_folder_of(root / "Trip", {"aa", (dir / "Flat/a.mp4").string(), false}), std::nullopt);

  // Two folders whose names share a beginning must stay apart. The list names "Trip (2)" first and
  // Trip twice, so the expected answer shows both the sorting and the removal of repeats.
  write_file(root / "Trip (2)/Clips/b.mp4", "");
  OwnedFiles owned{{{"aa", (root / "Trip (2)/Clips/b.mp4").string(), false},
                    {"aa", (root / "Trip/Clips/a.mp4").string(), false},
                    {"aa", (root / "Trip").string(), true},
                    {"AA", (root / "Flat").string(), true},
                    {"bb", (root / "Trip").string(), true}},
                   {}};
  EXPECT_EQ(project_folders(owned, "aa", root), (std::vector<fs::path>{root / "Trip", root / "Trip (2)"}));
}

TEST(InventoryOwnedFiles, RunsStillsSourcesThenClipListsInOrder) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  // Run 2 has a blank cut, run 3 has neither a usable cut nor a usable folder, and run 4 has a cut
  // without an extension. Runs 1 and 4 share a source, which DISTINCT reduces to one. The second
  // still has no path and must not appear.
  db.exec(
      "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
      "(1, 'aa', '/v/trip.mov', 't', '/o/Trip/Highlight cut/Trip.mp4', '/o/Trip'),"
      "(2, 'bb', '/v/b.mov', 't', '   ', '/o/B'),"
      "(3, 'cc', '/v/c.mov', 't', NULL, ' '),"
      "(4, 'dd', '/v/trip.mov', 't', '/o/D/cut', NULL);"
      "INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES "
      "(1, 'aa', 0, '/o/Trip/Stills/Trip_still1.jpg'), (1, 'aa', 1, NULL);"
      "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, created_at) VALUES ('aa', '/v/label.mov', 0, 1, 't');");
  // Only the first of the three clips was saved. A clip without "saved" and one where it is null
  // both add nothing.
  write_file(w.clips() / "aa.json",
             R"({"file_hash":"aa","sources":["/v/trip.mov"],"clips":[)"
             R"({"start_s":1,"end_s":2,"saved":{"path":"/o/Trip/Clips/a.mp4","captions":"/o/Trip/Clips/a.ass"}},)"
             R"({"start_s":3,"end_s":4},{"start_s":5,"end_s":6,"saved":null}]})");
  write_file(w.clips() / "deleted" / "ee-1Z.json",
             R"({"file_hash":"ee","sources":["/v/e.mov"],"clips":[{"start_s":1,"end_s":2,"saved":{"path":"/o/E/Clips/x"}}]})");
  // The extension is compared exactly, so ".JSON" is not taken for a clip list.
  write_file(w.clips() / "ff.JSON", R"({"file_hash":"ff","sources":["/v/f.mov"]})");
  write_file(w.clips() / "gg.json", R"({"file_hash":"gg","sources":["/v/g.mov"],"sources":[]})");  // duplicate key
  write_file(w.clips() / "hh.json", R"({"sources":["/v/h.mov"]})");                                // no file_hash

  OwnedFiles owned = inventory_owned_files();
  // Per run: subtitle file, cut, folder (blank texts add nothing); then the
  // stills; then live clip lists before put-aside ones: sidecar, words,
  // captions, clip.
  const std::vector<MadeItem> expected = {
      {"aa", "/o/Trip/Highlight cut/Trip.srt", false},
      {"aa", "/o/Trip/Highlight cut/Trip.mp4", false},
      {"aa", "/o/Trip", true},
      {"bb", "/o/B", true},
      {"dd", "/o/D/cut.srt", false},
      {"dd", "/o/D/cut", false},
      {"aa", "/o/Trip/Stills/Trip_still1.jpg", false},
      {"aa", "/o/Trip/Clips/a.xml", false},
      {"aa", "/o/Trip/Clips/a.srt", false},
      {"aa", "/o/Trip/Clips/a.ass", false},
      {"aa", "/o/Trip/Clips/a.mp4", false},
      {"ee", "/o/E/Clips/x.xml", false},
      {"ee", "/o/E/Clips/x.srt", false},
      {"ee", "/o/E/Clips/x", false},
  };
  EXPECT_EQ(owned.made, expected);
  // Sorted in a copy, since SELECT DISTINCT promises no order within a table.
  std::vector<std::string> sources = owned.sources;
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources, (std::vector<std::string>{"/v/b.mov", "/v/c.mov", "/v/e.mov", "/v/label.mov", "/v/trip.mov",
                                               "/v/trip.mov"}));
  // Three distinct sources from runs, one from labels and two from the clip lists make six, which
  // puts the clip lists' at indexes 4 and 5.
  ASSERT_EQ(owned.sources.size(), 6u);
  EXPECT_EQ(owned.sources[4], "/v/trip.mov");  // the clip lists' sources come last
  EXPECT_EQ(owned.sources[5], "/v/e.mov");
}

}  // namespace
}  // namespace orvy::library
