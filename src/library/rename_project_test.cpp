/*
 * Drives the rename_project command against a temporary output folder, a SQLite library, a clip
 * list and a settings file, then compares the answer, the disk and the stored paths with one
 * another. World supplies that ground: project() lays down a finished project, rename() calls the
 * command and record() loads the settings again to see what was saved. Each scenario builds its
 * own World, so nothing carries over from one to the next. Where a folder must stay, the tests
 * check two things: the name was saved, and the stored paths or files are as before. The name
 * cleaning and free folder helpers are called directly.
 */
#include "library/rename_project.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/paths.h"
#include "library/testdata/fixture_db.h"
#include "run/run_state.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// Well formed as a hash, unlike the "xyz" that is refused below. The several folders test spells
// the same text out inside its SQL, so the two must change together.
const std::string kHash = "aa11aa11aa11aa11aa11aa11aa11aa11";
// Expected when the folder could move but the clip lists or the database could not follow. A move
// that itself fails has another text, written out in its own test.
constexpr const char* kFailedNote = "The name is saved; the folder couldn't be renamed.";

// The base is built before the members, so its folders are there for the constructor. Members go
// in reverse order, so the database connection closes before the app is torn down.
struct World : testing::WorkAndOutput {
  TestApp t;
  // Stays null until library() is first called, which lets a test run the command with no library
  // in the work folder at all.
  std::unique_ptr<FixtureDb> db;

  World() { fs::create_directories(out); }
  // The first call creates orvy.db with the newest layout; later calls must reuse that connection,
  // because opening another FixtureDb would run the layout script on the same file again.
  FixtureDb& library() {
    if (!db) db = std::make_unique<FixtureDb>(work / "orvy.db");
    return *db;
  }
  // The project's cut in <out>/<folder>, with a saved clip in its clip list.
  fs::path project(const std::string& folder = "Trip", const std::string& hash = kHash, int id = 1) {
    fs::path p = out / folder;
    write_file(p / "Highlight cut/trip.mp4", "cut");
    write_file(p / "Clips/a.mp4", "clip");
    // Both columns hold absolute paths into the project folder, so a test can tell whether each
    // was rewritten. The values are pasted into the SQL, so `folder` and `hash` must contain no
    // single quote.
    library().exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (" +
                   std::to_string(id) + ", '" + hash + "', '/v/trip.mov', 't', '" + (p / "Highlight cut/trip.mp4").string() +
                   "', '" + p.string() + "')");
    // Three kinds of path are planted: a saved clip that exists, a deleted one that can be matched
    // by its text alone, and one in a folder whose name merely begins alike. Replacing the bare
    // text "Trip" would turn "Trip (2)/x.mp4" into "Beach (2)/x.mp4", which the rewrite must not
    // do.
    write_file(work / "clips" / (hash + ".json"),
               Json{{"file_hash", hash},
                    {"sources", {"/v/trip.mov"}},
                    {"clips", {{{"start_s", 1}, {"end_s", 2}, {"saved", {{"path", (p / "Clips/a.mp4").string()}}}}}},
                    {"gone", (p / "Clips/deleted.mp4").string()},
                    {"neighbour", (out / (folder + " (2)") / "x.mp4").string()}}
                   .dump());
    return p;
  }
  testing::CallOutcome rename(const std::string& hash, const std::string& name) {
    return t.call("rename_project", {{"fileHash", hash}, {"name", name}});
  }
  settings::ProjectName record(const std::string& hash = kHash) {
    auto names = settings::load_settings().project_names;
    auto found = names.find(hash);
    return found == names.end() ? settings::ProjectName{"<none>", "<none>"} : found->second;
  }
};

// The whole answer is compared, so an unexpected note or an extra member fails a test too; `note`
// is null when there is nothing to tell.
Json outcome(const std::string& name, bool moved, Json note = nullptr) {
  return Json{{"name", name}, {"moved", moved}, {"note", note}};
}

TEST(CleanProjectName, TidiesTheTypedName) {
  EXPECT_EQ(clean_project_name("  Summer\ttrip \n"), "Summer trip");
  // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be the
  // single character 0x1B.
  EXPECT_EQ(clean_project_name("a\x01" "b"), "a b");
  EXPECT_EQ(clean_project_name(std::string(100, 'x')), std::string(80, 'x'));
  // The input is 81 characters; cutting to 80 leaves a blank at the end, which has to go as well,
  // so 79 remain. Trimming before the cut alone would miss it.
  EXPECT_EQ(clean_project_name(std::string(79, 'x') + " y"), std::string(79, 'x'));
  EXPECT_EQ(clean_project_name("   "), "");
}

TEST(RenameProject, MovesTheOneFolderAndRewritesStoredPathsByPrefix) {
  World w;
  fs::path p = w.project();
  // The neighbour exists on disk, so its stored path resolves and is judged by its real place, not
  // just by its text.
  write_file(w.out / "Trip (2)" / "x.mp4", "neighbour");
  auto r = w.rename(kHash, "Beach");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, outcome("Beach", true));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_file(w.out / "Beach/Clips/a.mp4"), "clip");
  EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Beach"}));

  EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs"), (w.out / "Beach").string());
  EXPECT_EQ(w.db->scalar("SELECT cut_path FROM runs"), (w.out / "Beach/Highlight cut/trip.mp4").string());
  Json list = Json::parse(read_file(w.work / "clips" / (kHash + ".json")));
  EXPECT_EQ(list["clips"][0]["saved"]["path"], (w.out / "Beach/Clips/a.mp4").string());
  EXPECT_EQ(list["gone"], (w.out / "Beach/Clips/deleted.mp4").string());       // gone, rewritten by its text
  EXPECT_EQ(list["neighbour"], (w.out / "Trip (2)/x.mp4").string());           // only starts alike: untouched
}

TEST(RenameProject, AnOutputFolderStoredBeforeTheFolderCheckMovesNoFolder) {
  World w;
  // The home folder as output folder (a setting from before the check): the
  // project's folder there is left where it is and only the name is saved.
  w.out = w.dir.path();
  // The variable must name the same folder as `w.out`: the command takes its output folder from
  // the settings, while project() and the checks build their paths from `w.out`.
  testing::ScopedEnv home_out{"ORVY_OUTPUT_DIR", w.out.string()};
  fs::path p = w.project();
  auto r = w.rename(kHash, "Beach");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, outcome("Beach", false));
  EXPECT_EQ(read_file(p / "Clips/a.mp4"), "clip");
  EXPECT_FALSE(fs::exists(w.out / "Beach"));
  EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs"), p.string());
  EXPECT_EQ(w.record().name, "Beach");
}

TEST(RenameProject, ATakenNameIsNumberedAndTheSameNameMovesNothing) {
  World w;
  w.project();
  // A plain file takes the name just as a folder would, so the project lands in "Beach (2)". The
  // answer still gives the typed name, and the record keeps the two apart.
  write_file(w.out / "Beach", "a file");
  auto r = w.rename(kHash, "Beach");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, outcome("Beach", true));
  EXPECT_TRUE(fs::exists(w.out / "Beach (2)/Highlight cut/trip.mp4"));
  EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Beach (2)"}));

  // The free name search meets the project's own folder first and accepts it, so there is no move
  // and no "Beach (2) (2)".
  auto again = w.rename(kHash, "Beach (2)");
  EXPECT_EQ(*again.value, outcome("Beach (2)", false));
  EXPECT_TRUE(fs::exists(w.out / "Beach (2)/Highlight cut/trip.mp4"));
}

TEST(RenameProject, BackToItsOwnNameRemovesTheSavedName) {
  World w;
  w.project();
  ASSERT_TRUE(w.rename(kHash, "Beach").ok());
  // A name that cleans to nothing means going back to the video's own: the answer shows
  // "trip.mov", the folder takes the stem "trip", and the settings entry is removed instead of
  // being saved empty.
  auto r = w.rename(kHash, "  ");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, outcome("trip.mov", true));
  EXPECT_TRUE(fs::exists(w.out / "trip/Highlight cut/trip.mp4"));
  EXPECT_EQ(w.record().name, "<none>");
}

TEST(RenameProject, RefusalsAndNotesThatMoveNothing) {
  World w;
  EXPECT_EQ(w.rename("xyz", "Beach").error_text(), "That isn't a project Orvy knows.");
  // Not in the library (no library at all): the name is saved with the free folder name.
  write_file(w.out / "Beach", "taken");
  // This call has to come before project(), which creates the library. With no folder to move, the
  // record holds the name a new folder could take: "Beach" is occupied, so "Beach (2)".
  auto unknown = w.rename("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Beach");
  EXPECT_EQ(*unknown.value, outcome("Beach", false));
  EXPECT_EQ(w.record("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), (settings::ProjectName{"Beach", "Beach (2)"}));

  fs::path p = w.project();
  // CON is a device name Windows reserves, so it is turned down as a folder name here as well,
  // though it remains fine as a display name.
  auto con = w.rename(kHash, "CON");
  EXPECT_EQ(*con.value, outcome("CON", false, "The name is saved; it can't be a folder's name, so the folder keeps its old one."));
  EXPECT_TRUE(fs::exists(p));
}

TEST(RenameProject, SharedFoldersAndSourceVideosKeepTheirNames) {
  {
    World w;
    fs::path p = w.project();
    // The second video is tied to the folder by `cut_path` alone, as its row has no `output_dir`.
    // One such path is enough to make the folder shared.
    w.library().exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES (2, 'bb', '/v/b.mov', 't', '" +
                     (p / "Highlight cut/other.mp4").string() + "')");
    write_file(p / "Highlight cut/other.mp4", "other");
    auto r = w.rename(kHash, "Beach");
    EXPECT_EQ(*r.value, outcome("Beach", false,
                                "The name is saved. Its old folder has another video's things in it too, so it stays as it is."));
    EXPECT_TRUE(fs::exists(p));
    EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Beach"}));
  }
  {
    World w;
    fs::path p = w.project();
    write_file(p / "mine.mov", "the user's video");
    // The video is known from a label and has no run. It is also a file Orvy didn't make, so the
    // expected note shows that the source video reason comes before the foreign files one.
    w.library().exec("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, created_at) VALUES ('cc', '" +
                     (p / "mine.mov").string() + "', 0, 1, 't')");
    auto r = w.rename(kHash, "Beach");
    EXPECT_EQ(*r.value, outcome("Beach", false,
                                "The name is saved. Its old folder holds a video you gave Orvy, so it stays as it is."));
    EXPECT_TRUE(fs::exists(p));
  }
}

// A project folder that holds files Orvy did not make (the user's own
// folder that a run went into, or files put beside the results) is not
// Orvy's to take elsewhere: it keeps its name, and the note names what in
// it is not Orvy's. Later results go to a folder of the new name.
TEST(RenameProject, AFolderHoldingTheUsersOwnFilesKeepsItsName) {
  // `named` is the text expected between the brackets of the note.
  struct Case {
    std::vector<std::string> files;  // below the project folder
    bool link = false;               // the last of them a link instead
    std::string named;
  };
  // The names come out in byte order whatever order they were written in, so "Clips/e.txt"
  // precedes "a.txt". At most three are spelled out: five files give three names "and 2 more".
  // Lying in Stills or Highlight cut does not make a file Orvy's, and a link there counts as
  // foreign too.
  const Case cases[] = {
      {{"notes.txt", "family.png"}, false, "family.png and notes.txt"},
      {{"Stills/mine.jpg"}, false, "Stills/mine.jpg"},
      {{"Highlight cut/elsewhere.mp4"}, true, "Highlight cut/elsewhere.mp4"},
      {{"a.txt", "b.txt", "c.txt", "d.txt", "Clips/e.txt"}, false, "Clips/e.txt, a.txt, b.txt and 2 more"},
  };
  for (const auto& c : cases) {
    World w;
    fs::path p = w.project();
    for (size_t i = 0; i < c.files.size(); ++i) {
      if (c.link && i + 1 == c.files.size()) {
        write_file(w.dir / "elsewhere.mp4", "the user's");
        fs::create_symlink(w.dir / "elsewhere.mp4", p / c.files[i]);
      } else {
        write_file(p / c.files[i], "the user's");
      }
    }
    auto r = w.rename(kHash, "Beach");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(*r.value, outcome("Beach", false,
                                "The name is saved. Its old folder has files Orvy didn't make in it too (" + c.named +
                                    "), so it stays as it is."));
    // The link itself is looked at, not its target, so a link that was removed could not pass
    // because the file it pointed to is still there.
    for (const auto& f : c.files) EXPECT_TRUE(fs::exists(fs::symlink_status(p / f))) << f;
    EXPECT_EQ(read_file(p / "Clips/a.mp4"), "clip");
    EXPECT_FALSE(fs::exists(w.out / "Beach"));
    EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs"), p.string());
    EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Beach"}));
  }
}

TEST(RenameProject, SeveralFoldersKeepTheirNamesAndTheNewestIsRecorded) {
  World w;
  w.project("Trip");
  w.library().exec("INSERT INTO runs (id, file_hash, source_file, created_at, output_dir) VALUES (7, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v/trip.mov', 't', '" +
                   (w.out / "Later").string() + "')");
  write_file(w.out / "Later/Stills/s.jpg", "s");
  // Set after all the writes, since adding an entry to a folder renews its time. The hour's gap
  // makes "Later" the newest beyond doubt, however fast the writes were.
  fs::last_write_time(w.out / "Trip", fs::last_write_time(w.out / "Later") - std::chrono::hours(1));
  auto r = w.rename(kHash, "Beach");
  EXPECT_EQ(*r.value, outcome("Beach", false,
                              "The name is saved; what it made is in more than one folder, so they keep their names."));
  EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Later"}));
}

TEST(RenameProject, BusyOnlyForAForegroundRun) {
  World w;
  fs::path p = w.project();
  auto& state = w.t.app().state<run::RunState>();
  {
    // The guard ends with its block: the rename looks at the same run state and must find the
    // mutex free.
    auto g = state.mutex.lock();
    state.slot.emplace();
  }
  auto busy = w.rename(kHash, "Beach");
  EXPECT_EQ(*busy.value, outcome("Beach", false,
                                 "The name is saved; the folder keeps its old name while Orvy is making something."));
  EXPECT_TRUE(fs::exists(p));
  // While busy, the folder part of the record is left as it was: empty here, as nothing had been
  // recorded, and "Beach" after the poisoned call below.
  EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", ""}));
  {
    auto g = state.mutex.lock();
    // A replaceable run in the slot does not hold the folder, so the same rename now goes through.
    state.slot->replaceable = true;
  }
  EXPECT_EQ(*w.rename(kHash, "Beach").value, outcome("Beach", true));
  {
    auto g = state.mutex.lock();
    // The slot is emptied first so that the poisoned mutex alone can account for the busy answer
    // that follows.
    state.slot.reset();
  }
  state.mutex.poison();  // a broken run state counts as busy
  auto poisoned = w.rename(kHash, "Sea");
  EXPECT_EQ((*poisoned.value)["note"], "The name is saved; the folder keeps its old name while Orvy is making something.");
  EXPECT_TRUE(fs::exists(w.out / "Beach"));
  EXPECT_EQ(w.record(), (settings::ProjectName{"Sea", "Beach"}));
}

TEST(RenameProject, ABrokenSettingsFileStopsItBeforeTheFolderMoves) {
  World w;
  fs::path p = w.project();
  // Unreadable settings are an error and not a note, because then even the name could not be
  // saved.
  write_file(w.work / "settings.json", "{ broken");
  auto r = w.rename(kHash, "Beach");
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(fs::exists(p));
  EXPECT_FALSE(fs::exists(w.out / "Beach"));
}

// A failed step leaves every file where a stored path says it is.
TEST(RenameProject, EveryFailedStepPutsTheFolderBack) {
  {
    World w;  // the move itself fails: the folder's new path is longer than a path may be
    // An output folder so deep that the project's files lie within the limit
    // of 4,096 bytes a path, but a folder of a long name beside them does not.
    fs::path deep = w.out;
    while (deep.native().size() < 3950) deep /= std::string(std::min<size_t>(200, 3950 - deep.native().size()), 'd');
    ScopedEnv deep_env{"ORVY_OUTPUT_DIR", deep.string()};
    w.out = deep;
    fs::path p = w.project();
    std::string name;
    // Seventy characters of four bytes stay under the 80-character cut, so the answer holds the
    // name whole. The deep folder already takes about 3,950 bytes, so even 200 bytes of folder
    // name would pass 4,096, while "/Trip/Highlight cut/trip.mp4" adds just 28.
    for (int i = 0; i < 70; ++i) name += "\xF0\x9F\x8C\x8A";
    auto r = w.rename(kHash, name);
    EXPECT_EQ(*r.value, outcome(name, false, "The name is saved; the folder couldn't be renamed because something has it open."));
    EXPECT_TRUE(fs::exists(p / "Clips/a.mp4"));
    EXPECT_EQ(w.record(), (settings::ProjectName{name, "Trip"}));
  }
  {
    World w;  // the clip lists cannot be written
    fs::path p = w.project();
    const std::string before = read_file(w.work / "clips" / (kHash + ".json"));
    // Puts a folder with a file in it where the rewrite wants its temporary file, so that step
    // fails after the move. The name, process id included, has to match the one the rewrite uses,
    // or nothing fails here.
    write_file(w.work / "clips" / (kHash + ".json.editing-" + std::to_string(::getpid())) / "x", "");
    auto r = w.rename(kHash, "Beach");
    EXPECT_EQ(*r.value, outcome("Beach", false, kFailedNote));
    EXPECT_TRUE(fs::exists(p / "Clips/a.mp4"));
    EXPECT_FALSE(fs::exists(w.out / "Beach"));
    EXPECT_EQ(read_file(w.work / "clips" / (kHash + ".json")), before);
    EXPECT_EQ(w.record(), (settings::ProjectName{"Beach", "Trip"}));
  }
  {
    World w;  // the database cannot be rewritten
    fs::path p = w.project();
    // Another video's clip list also points into the folder, so it must read as before once the
    // rename is undone. Such a mention does not make the folder shared, or the note would be a
    // different one.
    write_file(w.work / "clips" / "bb.json", Json{{"file_hash", "bb"}, {"x", (p / "Clips/a.mp4").string()}}.dump());
    const std::string before = read_file(w.work / "clips" / "bb.json");
    // Reads of `runs` still work and just the updates abort, so the command gets as far as
    // rewriting the rows before it fails.
    w.library().exec("CREATE TRIGGER fixed BEFORE UPDATE ON runs BEGIN SELECT RAISE(ABORT, 'runs are fixed'); END");
    auto r = w.rename(kHash, "Beach");
    EXPECT_EQ(*r.value, outcome("Beach", false, kFailedNote));
    EXPECT_TRUE(fs::exists(p / "Clips/a.mp4"));
    EXPECT_FALSE(fs::exists(w.out / "Beach"));
    EXPECT_EQ(read_file(w.work / "clips" / "bb.json"), before);
    EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs"), p.string());
  }
}

TEST(FreeFolderTarget, ADanglingLinkCountsAndTheCurrentFolderMayKeepItsName) {
  TempDir dir;
  // A check that follows links would report nothing at "Beach", and the move would then meet the
  // link.
  fs::create_symlink(dir / "nowhere", dir / "Beach");
  EXPECT_EQ(free_folder_target(dir.path(), "Beach", std::nullopt), dir / "Beach (2)");
  fs::create_directories(dir / "Trip");
  // The current folder is passed resolved; given it, its own name is free, and without it the same
  // folder counts as taken.
  EXPECT_EQ(free_folder_target(dir.path(), "Trip", canonical_or_none(dir / "Trip")), dir / "Trip");
  EXPECT_EQ(free_folder_target(dir.path(), "Trip", std::nullopt), dir / "Trip (2)");
}

}  // namespace
}  // namespace orvy::library
