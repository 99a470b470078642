/*
 * Drives the rename_cut command against a real folder tree and a fixture database, then compares
 * the answer, the files on disk, the stored paths and the clip list. Each test builds a World,
 * lays out a cut with project() (run 1, hash aa) or run_folder() (run 5, hash bb) and calls
 * rename(). Ids and hashes differ, so one World can hold both layouts. Many tests end with
 * expect_stored_paths_exist(), which reads the paths back from the database and looks for them on
 * disk. The failure tests block one chosen step and check that the earlier steps were undone.
 */
#include "library/rename_cut.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

// The tests compare the whole sentence, so a change of wording in the command has to be made here
// too.
constexpr const char* kBusy = "Couldn't rename it while Orvy is making something. Try again when it's done.";

// A work folder with a library, an output folder and the application.
struct World {
  TempDir dir;
  // Members are built in this order and destroyed in reverse: both variables are set before the
  // database and the application exist, and stay set until those two are gone.
  ScopedEnv work{"ORVY_WORK_DIR", (dir / "work").string()};
  ScopedEnv home{"HOME", dir.path().string()};
  fs::path out = dir / "out";
  std::unique_ptr<FixtureDb> db;
  TestApp t;

  // The database sits at orvy.db inside the folder that ORVY_WORK_DIR names, which is where the
  // command looks for it. The folder has to be created first so that the file can be opened there.
  World() {
    fs::create_directories(dir / "work");
    db = std::make_unique<FixtureDb>(dir / "work" / "orvy.db");
  }
  fs::path clips() const { return dir / "work" / "clips"; }
  std::string s(const fs::path& p) const { return p.string(); }

  // A project folder <out>/Trip with the cut, its subtitle file and its
  // recorded stills, and beside them files of the user's that share the
  // cut's stem: other subtitles, notes, stills of their own.
  fs::path project() {
    fs::path p = out / "Trip";
    for (std::string f : {"Highlight cut/Trip.mp4", "Highlight cut/Trip.srt", "Highlight cut/Trip.chapters.txt",
                          "Highlight cut/Trip.en.srt", "Highlight cut/Trip.my notes.txt", "Highlight cut/My Trip.mp4",
                          "Stills/Trip_still1.jpg", "Stills/Trip_still2.jpg", "Stills/Trip_still9 favourite.jpg",
                          "Stills/Trip_stillA.jpg", "Stills/Trip_stillB.jpg", "Stills/Other_still1.jpg"})
      write_file(p / f, f);
    db->exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (1, 'aa', "
             "'/v/trip.mov', 't', '" + s(p / "Highlight cut/Trip.mp4") + "', '" + s(p) + "')");
    // Only still1 and stillA are recorded, so only these two belong to the cut, whatever the other
    // names in Stills look like. The third row has no path at all and must not upset the rename.
    db->exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES "
             "(1, 'aa', 0, '" + s(p / "Stills/Trip_still1.jpg") + "'), (1, 'aa', 1, '" +
             s(p / "Stills/Trip_stillA.jpg") + "'), (1, 'aa', 2, NULL)");
    // The same path appears twice: as a whole value in "cut", which has to follow the rename, and
    // inside a sentence in "note", which has to stay.
    write_file(clips() / "aa.json", "{\"file_hash\": \"aa\", \"clips\": [], \"cut\": \"" + s(p / "Highlight cut/Trip.mp4") +
                                        "\", \"note\": \"made " + s(p / "Highlight cut/Trip.mp4") + "\"}");
    return p;
  }

  // A run folder <out>/runs/Run 1 holding the cut and a still.
  fs::path run_folder(const std::string& video = "cut.mp4") {
    // "Run 1" is a plain text prefix of its neighbour "Run 10". The second still row points into
    // that neighbour, so a rewrite that compares text without a path separator would change it
    // wrongly.
    fs::path r = out / "runs" / "Run 1";
    write_file(r / video, "v");
    write_file(r / "stills" / "s1.jpg", "s");
    write_file(out / "runs" / "Run 10" / "s9.jpg", "other");
    db->exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (5, 'bb', "
             "'/v/b.mov', 't', '" + s(r / video) + "', '" + s(r) + "')");
    db->exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (5, 'bb', 0, '" +
             s(r / "stills/s1.jpg") + "'), (5, 'bb', 1, '" + s(out / "runs/Run 10/s9.jpg") + "')");
    return r;
  }

  // A null run_id leaves the runId key out of the arguments entirely, which makes the command
  // choose the run itself.
  testing::CallOutcome rename(const std::string& hash, const std::string& name, Json run_id = nullptr) {
    Json args = {{"fileHash", hash}, {"name", name}};
    if (!run_id.is_null()) args["runId"] = run_id;
    return t.call("rename_cut", args);
  }

  // Every stored path of the library names something on disk.
  void expect_stored_paths_exist() {
    // Only the stills are filtered for NULL, so call this when every row in runs has both a
    // cut_path and an output_dir.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(),
                                 "SELECT cut_path FROM runs UNION ALL SELECT output_dir FROM runs "
                                 "UNION ALL SELECT output_path FROM stills WHERE output_path IS NOT NULL",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      EXPECT_TRUE(fs::exists(path)) << path;
    }
    sqlite3_finalize(stmt);
  }
};

TEST(RenameCut, ProjectLayoutMovesExactlyTheCutsOwnFilesAndRewritesStoredPaths) {
  World w;
  fs::path p = w.project();
  const std::string clip_list_before = read_file(w.clips() / "aa.json");
  auto r = w.rename("aa", "Beach");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, Json((p / "Highlight cut/Beach.mp4").string()));

  // Exactly the cut, its subtitle file and the stills recorded for it move;
  // what only shares the stem stays as it is.
  for (std::string f : {"Highlight cut/Beach.mp4", "Highlight cut/Beach.srt", "Highlight cut/Trip.chapters.txt",
                        "Highlight cut/Trip.en.srt", "Highlight cut/Trip.my notes.txt", "Highlight cut/My Trip.mp4",
                        "Stills/Beach_still1.jpg", "Stills/Trip_still2.jpg", "Stills/Trip_still9 favourite.jpg",
                        "Stills/Beach_stillA.jpg", "Stills/Trip_stillB.jpg", "Stills/Other_still1.jpg"})
    EXPECT_TRUE(fs::exists(p / f)) << f;
  // Beach.en.srt and Beach_still2.jpg would appear if files were picked by their stem; their
  // absence shows that the unrecorded neighbours were not carried along.
  for (std::string f : {"Highlight cut/Trip.mp4", "Highlight cut/Trip.srt", "Stills/Trip_still1.jpg",
                        "Stills/Trip_stillA.jpg", "Highlight cut/Beach.en.srt", "Stills/Beach_still2.jpg"})
    EXPECT_FALSE(fs::exists(p / f)) << f;
  // The content is still the old path, so this is the original subtitle file moved and not a new
  // one.
  EXPECT_EQ(read_file(p / "Highlight cut/Beach.srt"), "Highlight cut/Trip.srt");

  EXPECT_EQ(w.db->scalar("SELECT cut_path FROM runs WHERE id = 1"), (p / "Highlight cut/Beach.mp4").string());
  // In this layout the project folder itself keeps its name; only items inside it move.
  EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs WHERE id = 1"), p.string());
  EXPECT_EQ(w.db->scalar("SELECT output_path FROM stills WHERE frame_ms = 1"), (p / "Stills/Beach_stillA.jpg").string());
  w.expect_stored_paths_exist();

  // The exact path is rewritten; the sentence that mentions it is not.
  Json list = Json::parse(read_file(w.clips() / "aa.json"));
  EXPECT_EQ(list["cut"], (p / "Highlight cut/Beach.mp4").string());
  EXPECT_EQ(list["note"], "made " + (p / "Highlight cut/Trip.mp4").string());
}

// A name long in bytes (120 CJK characters, 360 bytes) is cut at a character
// to fit a file name, in both layouts, and everything moves.
TEST(RenameCut, ANameLongInBytesIsCutToFit) {
  std::string wish, kept;
  for (int i = 0; i < 120; ++i) wish += "\u6F22";
  // At 3 bytes each, 66 characters make 198 bytes and a 67th would make 201. The cut falls between
  // whole characters, so no partial UTF-8 sequence ends up in a file name.
  for (int i = 0; i < 66; ++i) kept += "\u6F22";  // 198 bytes
  World w;
  fs::path p = w.project();
  auto project = w.rename("aa", wish);
  ASSERT_TRUE(project.ok()) << project.error_text();
  EXPECT_EQ(*project.value, Json((p / "Highlight cut" / (kept + ".mp4")).string()));
  EXPECT_TRUE(fs::exists(p / "Highlight cut" / (kept + ".srt")));
  EXPECT_TRUE(fs::exists(p / "Stills" / (kept + "_still1.jpg")));

  fs::path r = w.run_folder();
  auto folder = w.rename("bb", wish);
  ASSERT_TRUE(folder.ok()) << folder.error_text();
  // Here the shortened name is used twice, once for the run folder and once for the video inside
  // it.
  EXPECT_EQ(*folder.value, Json((w.out / "runs" / kept / (kept + ".mp4")).string()));
  EXPECT_FALSE(fs::exists(r));
  w.expect_stored_paths_exist();
}

TEST(RenameCut, SameStemTouchesNothingAndACaseChangeIsNoClash) {
  World w;
  fs::path p = w.project();
  const std::string clip_list_before = read_file(w.clips() / "aa.json");
  // The unchanged name is a success that answers the current path, and the clip list stays the
  // same byte for byte.
  auto same = w.rename("aa", "Trip");
  ASSERT_TRUE(same.ok()) << same.error_text();
  EXPECT_EQ(*same.value, Json((p / "Highlight cut/Trip.mp4").string()));
  EXPECT_EQ(read_file(w.clips() / "aa.json"), clip_list_before);

  // The cut's own files match the new stem when case is ignored. They must not count as a clash,
  // or the answer would be "TRIP (2).mp4".
  auto upper = w.rename("aa", "TRIP");
  ASSERT_TRUE(upper.ok()) << upper.error_text();
  EXPECT_EQ(*upper.value, Json((p / "Highlight cut/TRIP.mp4").string()));
  for (std::string f : {"Highlight cut/TRIP.mp4", "Highlight cut/TRIP.srt", "Stills/TRIP_still1.jpg"})
    EXPECT_TRUE(fs::exists(p / f)) << f;
  w.expect_stored_paths_exist();
}

TEST(RenameCut, ProjectLayoutNumbersTheStemOnAClashOfAnyCase) {
  World w;
  fs::path p = w.project();
  // Two obstacles in two folders: beach.SRT rules out "Beach", and BEACH (2)_still9.jpg rules out
  // "Beach (2)", which leaves "Beach (3)". No still9 is recorded for this cut, so the second clash
  // comes from the stem alone and not from a name the rename would need.
  write_file(p / "Highlight cut/beach.SRT", "other");
  write_file(p / "Stills/BEACH (2)_still9.jpg", "other");
  auto r = w.rename("aa", "Beach");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r.value, Json((p / "Highlight cut/Beach (3).mp4").string()));
  EXPECT_TRUE(fs::exists(p / "Stills/Beach (3)_still1.jpg"));
  EXPECT_EQ(read_file(p / "Highlight cut/beach.SRT"), "other");
}

TEST(RenameCut, ATargetTakenBySomethingElseStopsBeforeAnythingMoves) {
  World w;
  fs::path p = w.project();
  // The new stem differs from the old one only in case, so it is not numbered, and the subtitle
  // file's target is then found taken. The setup needs a file system on which Trip.srt and
  // TRIP.srt are two files.
  write_file(p / "Highlight cut/TRIP.srt", "someone else's");
  auto r = w.rename("aa", "TRIP");
  EXPECT_EQ(r.error_text(), (p / "Highlight cut/TRIP.srt").string() + " is already there.");
  EXPECT_TRUE(fs::exists(p / "Highlight cut/Trip.mp4"));
  EXPECT_EQ(read_file(p / "Highlight cut/TRIP.srt"), "someone else's");
  w.expect_stored_paths_exist();
}

TEST(RenameCut, BusyOnlyForAForegroundRunAndBeforeTheNameIsLookedAt) {
  World w;
  fs::path p = w.project();
  auto& state = w.t.app().state<run::RunState>();
  {
    // Each lock lives in its own block so that it is released before rename() runs, because the
    // command takes the same lock for its whole run.
    auto g = state.mutex.lock();
    state.slot.emplace();
  }
  // A blank name would be refused on its own account; getting the busy text instead shows that the
  // slot is checked first.
  EXPECT_EQ(w.rename("aa", "   ").error_text(), kBusy);
  EXPECT_EQ(w.rename("aa", "Beach").error_text(), kBusy);
  {
    auto g = state.mutex.lock();
    // The slot is still occupied, but a background run does not hold up a rename.
    state.slot->background = true;
  }
  auto r = w.rename("aa", "Beach");
  EXPECT_TRUE(r.ok()) << r.error_text();
  {
    auto g = state.mutex.lock();
    state.slot.reset();
  }
  // The slot is empty by now, so the refusal comes from the poisoned lock alone. The cut keeps the
  // name Beach from the rename that succeeded before.
  state.mutex.poison();
  EXPECT_EQ(w.rename("aa", "Sea").error_text(), kBusy);
  EXPECT_TRUE(fs::exists(p / "Highlight cut/Beach.mp4"));
}

TEST(RenameCut, RefusalsBeforeAnythingMoves) {
  World w;
  w.project();
  // Nothing usable is left of a name made of dots and spaces. The hash is a valid one here, so the
  // name is the only reason to refuse.
  EXPECT_EQ(w.rename("aa", " ... ").error_text(), "That name cannot be used for a folder.");
  EXPECT_EQ(w.rename("cc", "Beach").error_text(), "There is no run to rename.");
  // This run has neither cut_path nor output_dir, which is a different refusal from a hash without
  // any run.
  w.db->exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (2, 'dd', '/v', 't')");
  EXPECT_EQ(w.rename("dd", "Beach").error_text(), "That run did not produce a video to rename.");
  fs::remove(w.out / "Trip/Highlight cut/Trip.mp4");
  EXPECT_EQ(w.rename("aa", "Beach").error_text(), (w.out / "Trip/Highlight cut/Trip.mp4").string() + " is no longer there.");
  auto missing = w.t.call("rename_cut", {{"fileHash", "aa"}});
  EXPECT_EQ(missing.error_text(),
            "invalid args `name` for command `rename_cut`: command rename_cut missing required key name");

  // The inner variable hides the World's work folder until the end of the test. The new folder has
  // no database, and the message differs from the one for a missing run.
  TempDir empty;
  ScopedEnv work("ORVY_WORK_DIR", empty.path().string());
  EXPECT_EQ(w.rename("aa", "Beach").error_text(), "Make a highlight first — Orvy has nothing saved for this file yet.");
}

TEST(RenameCut, ForgottenRunsAreChosenOnlyByTheirId) {
  World w;
  fs::path p = w.project();
  settings::Settings s = settings::default_settings();
  // With runs_through at 1, run 1 counts as forgotten, so a call without runId finds no run for
  // aa. Giving the id explicitly still reaches it.
  s.forgotten["aa"] = settings::Forgotten{.runs_through = 1, .labels_through = 0, .at = "t"};
  ASSERT_TRUE(settings::write_settings(s));
  EXPECT_EQ(w.rename("aa", "Beach").error_text(), "There is no run to rename.");
  auto r = w.rename("aa", "Beach", 1);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(fs::exists(p / "Highlight cut/Beach.mp4"));
}

TEST(RenameCut, RunFolderLayoutRenamesFolderAndVideoAndStillsByPrefix) {
  World w;
  fs::path r = w.run_folder();
  fs::create_directories(w.out / "runs" / "Beach");
  // "Beach" is taken by a folder and "Beach (2)" by a plain file, so the folder becomes "Beach
  // (3)".
  write_file(w.out / "runs" / "Beach (2)", "a file counts too");
  auto a = w.rename("bb", "Beach");
  ASSERT_TRUE(a.ok()) << a.error_text();
  fs::path moved = w.out / "runs" / "Beach (3)";
  // The video takes the name itself; only the folder is numbered.
  EXPECT_EQ(*a.value, Json((moved / "Beach.mp4").string()));
  EXPECT_FALSE(fs::exists(r));
  EXPECT_EQ(read_file(moved / "Beach.mp4"), "v");
  EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs WHERE id = 5"), moved.string());
  EXPECT_EQ(w.db->scalar("SELECT output_path FROM stills WHERE frame_ms = 0"), (moved / "stills/s1.jpg").string());
  // "Run 10" merely starts like "Run 1": it is not inside the renamed folder.
  EXPECT_EQ(w.db->scalar("SELECT output_path FROM stills WHERE frame_ms = 1"), (w.out / "runs/Run 10/s9.jpg").string());
  w.expect_stored_paths_exist();
}

TEST(RenameCut, RunFolderLayoutVideoWithoutExtensionOrMissing) {
  {
    World w;
    w.run_folder("cut");
    auto a = w.rename("bb", "Beach");
    ASSERT_TRUE(a.ok()) << a.error_text();
    // The stored video has no extension, and the renamed one gets .mp4.
    EXPECT_EQ(*a.value, Json((w.out / "runs/Beach/Beach.mp4").string()));
    EXPECT_TRUE(fs::exists(w.out / "runs/Beach/Beach.mp4"));
  }
  {
    World w;
    fs::path r = w.run_folder();
    fs::remove(r / "cut.mp4");
    auto a = w.rename("bb", "Beach");
    ASSERT_TRUE(a.ok()) << a.error_text();
    // A missing video does not stop the folder's rename. The stored cut_path still changes to the
    // name the video would have had, so it stays inside the renamed folder.
    EXPECT_TRUE(fs::is_directory(w.out / "runs/Beach"));
    EXPECT_EQ(w.db->scalar("SELECT cut_path FROM runs WHERE id = 5"), (w.out / "runs/Beach/Beach.mp4").string());
  }
  {
    World w;
    fs::path r = w.run_folder();
    fs::remove_all(r);
    EXPECT_EQ(w.rename("bb", "Beach").error_text(), r.string() + " is no longer there.");
  }
}

// A failed step leaves every file where a stored path says it is.
TEST(RenameCut, ProjectLayoutUndoesItsMovesWhenAMoveFails) {
  World w;
  fs::path p = w.project();
  // A recorded still whose name runs long after the stem: with the new stem
  // its name is longer than a file name may be, so its move, after the
  // video's, the subtitle file's and the other stills', fails.
  const std::string long_still = "Trip_still" + std::string(200, 'x') + ".jpg";
  write_file(p / "Stills" / long_still, "still");
  w.db->exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (1, 'aa', 3, '" +
             w.s(p / "Stills" / long_still) + "')");
  std::string name;
  // The name is 50 times 4, or 200 bytes. The long still has 10 + 200 + 4 = 214 bytes now, but
  // with this stem in place of "Trip" it would need 200 + 6 + 200 + 4 = 410, well over the usual
  // limit of 255.
  for (int i = 0; i < 50; ++i) name += "\xF0\x9F\x8C\x8A";  // U+1F30A, four bytes
  auto r = w.rename("aa", name);
  EXPECT_EQ(r.error_text(), "Couldn't rename it. (A name is too long for the disk. Choose a shorter name, then try again.)");
  for (std::string f : std::vector<std::string>{"Highlight cut/Trip.mp4", "Highlight cut/Trip.srt",
                                                "Stills/Trip_still1.jpg", "Stills/Trip_stillA.jpg",
                                                "Stills/" + long_still})
    EXPECT_TRUE(fs::exists(p / f)) << f;
  // Six files were laid out in Highlight cut, and six plus the long one in Stills. Equal counts
  // mean that nothing was left behind under the new name.
  EXPECT_EQ(std::distance(fs::directory_iterator(p / "Highlight cut"), fs::directory_iterator()), 6);
  EXPECT_EQ(std::distance(fs::directory_iterator(p / "Stills"), fs::directory_iterator()), 7);
  w.expect_stored_paths_exist();
}

TEST(RenameCut, ProjectLayoutUndoesItsMovesWhenTheClipListsCannotBeWritten) {
  World w;
  fs::path p = w.project();
  const std::string before = read_file(w.clips() / "aa.json");
  // A folder with a file in it occupies the name with this process's id, which makes the clip
  // list's rewrite fail. The command runs inside the test process, so getpid() gives the matching
  // number.
  write_file(w.clips() / ("aa.json.editing-" + std::to_string(::getpid())) / "x", "");
  auto r = w.rename("aa", "Beach");
  EXPECT_TRUE(r.error_text().starts_with("Orvy couldn't update its list of clips. (")) << r.error_text();
  EXPECT_TRUE(fs::exists(p / "Highlight cut/Trip.mp4"));
  EXPECT_TRUE(fs::exists(p / "Stills/Trip_stillA.jpg"));
  EXPECT_FALSE(fs::exists(p / "Highlight cut/Beach.mp4"));
  EXPECT_EQ(read_file(w.clips() / "aa.json"), before);
  w.expect_stored_paths_exist();
}

TEST(RenameCut, ProjectLayoutUndoesMovesAndClipListsWhenTheDatabaseRewriteFails) {
  World w;
  fs::path p = w.project();
  const std::string before = read_file(w.clips() / "aa.json");
  // The trigger aborts an UPDATE on stills only, with its own text as the error. The unchanged
  // cut_path checked below shows that runs is not left rewritten when stills fails.
  w.db->exec("CREATE TRIGGER fixed BEFORE UPDATE ON stills BEGIN SELECT RAISE(ABORT, 'stills are fixed'); END");
  auto r = w.rename("aa", "Beach");
  EXPECT_EQ(r.error_text(), "Couldn't rename it. (stills are fixed)");
  EXPECT_TRUE(fs::exists(p / "Highlight cut/Trip.mp4"));
  EXPECT_TRUE(fs::exists(p / "Stills/Trip_still1.jpg"));
  EXPECT_EQ(read_file(w.clips() / "aa.json"), before);
  EXPECT_EQ(w.db->scalar("SELECT cut_path FROM runs WHERE id = 1"), (p / "Highlight cut/Trip.mp4").string());
  w.expect_stored_paths_exist();
}

TEST(RenameCut, RunFolderLayoutPutsTheFolderBackWhenTheVideoCannotMove) {
  World w;
  fs::path r = w.run_folder();
  // The obstacle travels with the folder: the error names runs/Beach/Beach.mp4, so the folder had
  // already moved when the video's move was refused, and it has to be moved back.
  write_file(r / "Beach.mp4", "already here");
  auto a = w.rename("bb", "Beach");
  EXPECT_EQ(a.error_text(), (w.out / "runs/Beach/Beach.mp4").string() + " is already there.");
  EXPECT_TRUE(fs::exists(r / "cut.mp4"));
  EXPECT_EQ(read_file(r / "Beach.mp4"), "already here");
  EXPECT_FALSE(fs::exists(w.out / "runs/Beach"));
  w.expect_stored_paths_exist();
}

TEST(RenameCut, RunFolderLayoutPutsEverythingBackWhenAnUpdateFails) {
  World w;
  fs::path r = w.run_folder();
  w.db->exec("CREATE TRIGGER fixed BEFORE UPDATE ON stills BEGIN SELECT RAISE(ABORT, 'stills are fixed'); END");
  auto a = w.rename("bb", "Beach");
  // In this layout the database's text is answered as it is, without the "Couldn't rename it."
  // that the project layout puts around it.
  EXPECT_EQ(a.error_text(), "stills are fixed");
  EXPECT_TRUE(fs::exists(r / "cut.mp4"));
  EXPECT_FALSE(fs::exists(w.out / "runs/Beach"));
  EXPECT_EQ(w.db->scalar("SELECT output_dir FROM runs WHERE id = 5"), r.string());  // rolled back
  w.expect_stored_paths_exist();
}

}  // namespace
}  // namespace orvy::library
