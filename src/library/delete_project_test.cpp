/*
 * Calls the delete command by name through a test app and checks what it leaves behind: the
 * report, the stored settings, the library rows and the files on disk. A test lays down its files,
 * rows, run slot or lock first and then deletes, often twice in one world to see how repeated
 * deletes build on each other. Set-up order counts, since the command reads the run slot twice,
 * first to refuse and later to decide whether working copies may go. Reasons for files left behind
 * are checked through captured standard error, because the report only counts them.
 */
#include "library/delete_project.h"

#include <gtest/gtest.h>

#include <set>

#include "core/file_lock.h"
#include "core/time.h"
#include "library/testdata/fixture_db.h"
#include "run/run_state.h"
#include "run/stopped_runs.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::read_file;
using testing::TestApp;
using testing::write_file;

// Has to pass is_file_hash, or the command refuses at once. Short ids such as "bb" stand for other
// projects that appear in rows and settings but are never passed to the command. Many SQL strings
// below spell this hash out, so a change here must be repeated there.
const std::string kHash = "aa11aa11aa11aa11aa11aa11aa11aa11";

// The base is built before the app and destroyed after it, so its folders outlast the app. No
// library exists until a test calls make_db.
struct World : testing::WorkAndOutput {
  TestApp t;

  // The command opens its library without being given a path, so the fixture has to sit under this
  // name in the work folder. Tests keep the returned object to add rows and query them after a
  // delete.
  std::unique_ptr<FixtureDb> make_db() { return std::make_unique<FixtureDb>(work / "orvy.db"); }
  // Sends both arguments even when trash_made is left out, because the command fails if it can't
  // read either one.
  testing::CallOutcome remove(const std::string& hash, bool trash_made = false) {
    return t.call("delete_project", {{"fileHash", hash}, {"trashMade", trash_made}});
  }
  // No value empties the slot, false makes it a foreground run (delete refused) and true a
  // background run (delete goes on, working copies stay). The guard is released on return, which
  // matters because the command takes the same mutex.
  void set_slot(std::optional<bool> background) {
    auto& state = t.app().state<run::RunState>();
    auto g = state.mutex.lock();
    if (!background) {
      state.slot.reset();
      return;
    }
    state.slot.emplace();
    state.slot->background = *background;
  }
};

// The moved counts are fixed at 0, and the test that does move files overwrites them. Reports are
// compared as dumped text, so a missing or extra key fails just as a wrong value does.
Json report(uint64_t freed, bool kept, size_t left, Json note) {
  return Json{{"copies_freed", freed}, {"copies_kept", kept}, {"moved_files", 0},
              {"moved_bytes", 0},      {"left_files", left},  {"trash_note", note}};
}

TEST(DeleteProject, ThresholdsSettingsPicksAndFence) {
  World w;
  auto db = w.make_db();
  // Run 12 and label 3 belong to other projects on purpose. Thresholds come from the highest id in
  // the whole table, so this delete must store 12 and 3, not 9 and 0.
  db->exec(
      "INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (4, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v', 't'), (9, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v', 't'),"
      "(12, 'bb', '/w', 't');"
      "INSERT INTO labels (id, file_hash, source_file, start_ms, end_ms, created_at) VALUES (3, 'cc', '/x', 0, 1, 't');"
      "INSERT INTO targets (file_hash, member_hash, t_ms, box, class, created_at) VALUES "
      "('aa11aa11aa11aa11aa11aa11aa11aa11', 'aa11aa11aa11aa11aa11aa11aa11aa11', 0, '[]', 'person', 't'), ('bb', 'bb', 0, '[]', 'person', 't');"
      "INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES ('aa11aa11aa11aa11aa11aa11aa11aa11', 0, 5, 't'), ('bb', 0, 5, 't');");
  settings::Settings s = settings::default_settings();
  s.project_names[kHash] = {"Trip", "Trip"};
  s.project_names["bb"] = {"Other", ""};
  ASSERT_TRUE(settings::write_settings(s));

  auto r = w.remove(kHash);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), report(0, false, 0, nullptr).dump());
  settings::Settings after = settings::load_settings();
  EXPECT_EQ(after.hidden_recents, std::vector<std::string>{kHash});
  EXPECT_FALSE(after.project_names.contains(kHash));
  EXPECT_TRUE(after.project_names.contains("bb"));
  ASSERT_TRUE(after.forgotten.contains(kHash));
  EXPECT_EQ(after.forgotten[kHash].runs_through, 12);
  EXPECT_EQ(after.forgotten[kHash].labels_through, 3);
  EXPECT_FALSE(after.forgotten[kHash].set_up_again);
  // Picks are kept but switched off, so the project's row reads 0 while the other project's stays
  // 1. The fence row, by contrast, is deleted outright.
  EXPECT_EQ(db->scalar("SELECT group_concat(file_hash || current) FROM targets ORDER BY id"), kHash + "0,bb1");
  EXPECT_EQ(db->scalar("SELECT group_concat(file_hash) FROM source_ranges"), "bb");

  // Again after a later run: thresholds rise, never fall, and the hash is hidden once.
  db->exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (13, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v', 't')");
  settings::Settings raised = settings::load_settings();
  // Lifted by hand above the highest label in the table, so the next delete has to keep max(3, 50)
  // = 50, while the runs threshold rises to max(13, 12) = 13.
  raised.forgotten[kHash].labels_through = 50;
  // Must be false again after the second delete, since the command replaces the whole entry and
  // carries over only the two thresholds.
  raised.forgotten[kHash].set_up_again = true;
  ASSERT_TRUE(settings::write_settings(raised));
  ASSERT_TRUE(w.remove(kHash).ok());
  after = settings::load_settings();
  EXPECT_EQ(after.hidden_recents, std::vector<std::string>{kHash});
  EXPECT_EQ(after.forgotten[kHash].runs_through, 13);
  EXPECT_EQ(after.forgotten[kHash].labels_through, 50);
  EXPECT_FALSE(after.forgotten[kHash].set_up_again);
}

TEST(DeleteProject, RefusalsChangeNothing) {
  World w;
  write_file(w.work / "clips" / (kHash + ".json"), "{}");
  EXPECT_EQ(w.remove("xyz").error_text(), "That isn't a project Orvy knows.");
  EXPECT_EQ(w.remove("").error_text(), "That isn't a project Orvy knows.");
  // Settings that can't be parsed stop the delete at its first write. The file must keep its exact
  // bytes rather than be replaced by defaults, and the clip list must still be live because it is
  // put aside only after the settings are written.
  write_file(w.work / "settings.json", "{ broken");
  auto r = w.remove(kHash);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(read_file(w.work / "settings.json"), "{ broken");
  EXPECT_TRUE(fs::exists(w.work / "clips" / (kHash + ".json")));
}

// A deleted project opened again starts afresh: a run of it that Orvy's end
// cut short no longer reads as stopped. Other projects keep their marks, and
// a refused delete keeps its own.
TEST(DeleteProject, TakesAwayTheStoppedRunMark) {
  World w;
  ASSERT_TRUE(run::mark_run_started(kHash));
  ASSERT_TRUE(run::mark_run_started("bb"));
  // Makes the delete fail at the settings step, which comes before the mark is cleared, so both
  // marks must survive.
  write_file(w.work / "settings.json", "{ broken");
  EXPECT_FALSE(w.remove(kHash).ok());
  EXPECT_EQ(run::stopped_run_hashes(), (std::set<std::string>{kHash, "bb"}));
  // A missing settings file, unlike a broken one, doesn't stop a delete.
  fs::remove(w.work / "settings.json");
  ASSERT_TRUE(w.remove(kHash).ok());
  EXPECT_EQ(run::stopped_run_hashes(), std::set<std::string>{"bb"});
}

TEST(DeleteProject, WithoutALibraryTheClipListIsStillPutAsideNumberedOnAClash) {
  World w;
  write_file(w.work / "clips" / (kHash + ".json"), "live list");
  // Whatever second the command stamps, its first name is taken.
  const int64_t now = unix_now();
  // Covers five seconds from now. If the command ran later than that, its first name would be free
  // and the check for " (2)" would fail.
  for (int64_t t = now; t < now + 5; ++t)
    write_file(w.work / "clips" / "deleted" / put_aside_name(kHash, utc_timestamp(t)), "earlier");
  auto r = w.remove(kHash);
  ASSERT_TRUE(r.ok()) << r.error_text();
  settings::Settings s = settings::load_settings();
  // With no library to ask for the highest ids, both thresholds are stored as 0, yet the project
  // still gets its forgotten entry.
  EXPECT_EQ(s.forgotten[kHash].runs_through, 0);
  EXPECT_EQ(s.forgotten[kHash].labels_through, 0);
  EXPECT_FALSE(fs::exists(w.work / "clips" / (kHash + ".json")));
  // The stamp saved in the settings is the one used for the file name, so the name can be worked
  // out afterwards. Dropping the 5 characters of ".json" leaves room for the number:
  // "<hash>-<stamp>Z.json" becomes "<hash>-<stamp>Z (2).json".
  const std::string first = put_aside_name(kHash, s.forgotten[kHash].at);
  const fs::path second = w.work / "clips" / "deleted" / (first.substr(0, first.size() - 5) + " (2).json");
  EXPECT_EQ(read_file(second), "live list");
  EXPECT_EQ(read_file(w.work / "clips" / "deleted" / first), "earlier");

  // No clip list: nothing put aside, no error.
  EXPECT_TRUE(w.remove(kHash).ok());
}

// While a run goes on (ours in the foreground, or any of another copy of
// Orvy) a delete is refused with nothing changed: the run would write the
// project's clip list and media back when it ends.
TEST(DeleteProject, RefusedWhileARunGoesOn) {
  // The second case needs an empty slot: the command tries the lock file only when no run of ours
  // holds the slot.
  struct Case {
    const char* name;
    std::optional<bool> our_background;  // our slot, when held
    bool other_copy;                     // another copy holds the run lock
  } cases[] = {{"a run of ours", false, false}, {"a run of another copy", std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    write_file(w.work / "clips" / (kHash + ".json"), R"({"file_hash":"aa11aa11aa11aa11aa11aa11aa11aa11","clips":[]})");
    write_file(w.work / "media" / kHash / "proxy.mp4", "p");
    w.set_slot(c.our_background);
    std::optional<FileLock> other;
    // Held by this same process, so the case relies on the lock refusing a second holder within
    // one process too.
    if (c.other_copy) other = FileLock::acquire(w.work / "worker-run.lock").value();
    EXPECT_EQ(w.remove(kHash).error_text(),
              "Orvy is working on a run. Wait for it to finish, or stop it, then delete the project.");
    EXPECT_TRUE(fs::exists(w.work / "clips" / (kHash + ".json")));
    EXPECT_TRUE(fs::exists(w.work / "media" / kHash / "proxy.mp4"));
    // Shows that the refusal came before the settings were written, not just before files were
    // touched.
    EXPECT_TRUE(settings::load_settings().forgotten.empty());
    // With the slot emptied and the lock let go, the same delete must pass, which proves that
    // nothing else in the set-up caused the refusal.
    w.set_slot(std::nullopt);
    other.reset();
    ASSERT_TRUE(w.remove(kHash).ok());
    EXPECT_FALSE(fs::exists(w.work / "clips" / (kHash + ".json")));
  }
}

TEST(DeleteProject, PutAsideName) {
  // The first 19 characters are "2024-05-06T12:34:56". Dropping the dashes and colons gives
  // 20240506T123456, the offset is cut off, and the Z is added by the function itself.
  EXPECT_EQ(put_aside_name("ab", "2024-05-06T12:34:56+00:00"), "ab-20240506T123456Z.json");
}

TEST(DeleteProject, WorkingCopiesGoUnlessARunHoldsTheSlot) {
  World w;
  // The sizes add up to the freed count expected later: 1000 here, 24 in a nested folder to show
  // that counting goes down the tree, and 100 in the premade cache, 1124 in all.
  write_file(w.work / "media" / kHash / "proxy.mp4", std::string(1000, 'p'));
  write_file(w.work / "media" / kHash / "strip" / "s.jpg", std::string(24, 's'));
  write_file(w.work / "cache" / "premade" / kHash / "c.mp4", std::string(100, 'c'));
  write_file(w.work / "media" / "bb" / "proxy.mp4", "other");

  w.set_slot(true);  // even a background run keeps the copies
  auto kept = w.remove(kHash);
  ASSERT_TRUE(kept.ok()) << kept.error_text();
  // The rest of the delete succeeded; only the removal of copies was skipped, so nothing is freed
  // and copies_kept is true. Deleting again once the slot is empty picks them up.
  EXPECT_EQ(kept.value->dump(), report(0, true, 0, nullptr).dump());
  EXPECT_TRUE(fs::exists(w.work / "media" / kHash / "proxy.mp4"));

  w.set_slot(std::nullopt);
  auto freed = w.remove(kHash);
  ASSERT_TRUE(freed.ok()) << freed.error_text();
  EXPECT_EQ(freed.value->dump(), report(1124, false, 0, nullptr).dump());
  EXPECT_FALSE(fs::exists(w.work / "media" / kHash));
  EXPECT_FALSE(fs::exists(w.work / "cache" / "premade" / kHash));
  EXPECT_TRUE(fs::exists(w.work / "media" / "bb" / "proxy.mp4"));

  // A broken run state: refused before anything is changed.
  write_file(w.work / "media" / kHash / "proxy.mp4", "p");
  write_file(w.work / "clips" / (kHash + ".json"), "{}");
  // The command checks for poisoning twice with the same text. The second check comes after the
  // clip list is put aside, so finding the list still live below shows that the first one stopped
  // it.
  w.t.app().state<run::RunState>().mutex.poison();
  EXPECT_EQ(w.remove(kHash).error_text(), "Something went wrong inside Orvy. Restart the app and try again.");
  EXPECT_TRUE(fs::exists(w.work / "media" / kHash / "proxy.mp4"));
  EXPECT_TRUE(fs::exists(w.work / "clips" / (kHash + ".json")));
}

TEST(DeleteProject, AReelTakesOnlyMembersNothingElseUses) {
  World w;
  auto db = w.make_db();
  // Four members, one for each outcome: e1 has no other use, e2 has a run, e3 gets a clip list
  // file below, and e4 is also in reel ff. They need full-length hashes, because members that fail
  // is_file_hash are skipped.
  db->exec(
      "INSERT INTO reels (file_hash, name, created_at) VALUES ('aa11aa11aa11aa11aa11aa11aa11aa11', 'Reel', 't'), ('ff', 'Other', 't');"
      "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) VALUES "
      "('aa11aa11aa11aa11aa11aa11aa11aa11', 0, 'e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1', '/v/1', 0, 10), ('aa11aa11aa11aa11aa11aa11aa11aa11', 1, 'e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2', '/v/2', 10, 10), ('aa11aa11aa11aa11aa11aa11aa11aa11', 2, 'e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3', '/v/3', 20, 10),"
      "('aa11aa11aa11aa11aa11aa11aa11aa11', 3, 'e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4', '/v/4', 30, 10), ('ff', 0, 'e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4', '/v/4', 0, 10);"
      "INSERT INTO runs (file_hash, source_file, created_at) VALUES ('e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2', '/v/2', 't');");
  write_file(w.work / "clips" / "e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3.json", "{}");
  for (std::string m : {"e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1", "e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2", "e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3", "e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4"}) write_file(w.work / "media" / m / "proxy.mp4", "12345");
  auto r = w.remove(kHash);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Only e1's 5 bytes. The reel has no working copies of its own here, and clearing all four
  // members would give 20.
  EXPECT_EQ((*r.value)["copies_freed"], 5);
  EXPECT_FALSE(fs::exists(w.work / "media" / "e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1e1"));
  EXPECT_TRUE(fs::exists(w.work / "media" / "e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2e2"));  // a project of its own
  EXPECT_TRUE(fs::exists(w.work / "media" / "e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3"));  // has its own clip list
  EXPECT_TRUE(fs::exists(w.work / "media" / "e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4e4"));  // in another reel
}

// A file's bytes, or "" once it is gone.
std::string trashed(const fs::path& trash, const std::string& name) { return read_file(trash / "files" / name); }

TEST(DeleteProject, MadeFilesGoToTheTrashAndTheirEmptiedFoldersGo) {
  World w;
  // The desktop's Trash of this test: GIO reads the user's data folder once a
  // process, so this is the only test here that moves files there.
  const fs::path data = w.dir / "data";
  // Must be set before the first move. It places the Trash at data/Trash, where the checks below
  // look for the files and their origin records.
  testing::ScopedEnv data_env{"XDG_DATA_HOME", data.string()};
  auto db = w.make_db();
  const fs::path p = w.out / "Trip";
  const fs::path q = w.out / "Beach";
  write_file(p / "Highlight cut/Trip.mp4", "cut!");
  // No row names this file. It is among the 5 moved only because the inventory also lists the
  // subtitles that belong to a cut.
  write_file(p / "Highlight cut/Trip.srt", "1\n");
  write_file(p / "Stills/a.jpg", "aaa");
  write_file(p / "Stills/b.jpg", "bb");
  write_file(q / "Stills/c.png", "c");
  write_file(q / "Stills/notes.txt", "the user's own");  // keeps its folder
  // The last still, gone.jpg, was never written to disk. Such an entry is passed over silently,
  // counted neither as moved nor as left.
  db->exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v', 't', '" +
           (p / "Highlight cut/Trip.mp4").string() + "', '" + p.string() + "'), (2, 'aa11aa11aa11aa11aa11aa11aa11aa11', '/v', 't', NULL, '" +
           q.string() + "');"
           "INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', 0, '" +
           (p / "Stills/a.jpg").string() + "'), (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', 1, '" + (p / "Stills/b.jpg").string() + "'), (2, 'aa11aa11aa11aa11aa11aa11aa11aa11', 2, '" +
           (q / "Stills/c.png").string() + "'), (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', 3, '" + (p / "Stills/gone.jpg").string() + "')");
  ::testing::internal::CaptureStderr();
  auto r = w.remove(kHash, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error_text();
  Json expected = report(0, false, 0, nullptr);
  expected["moved_files"] = 5;
  // Cut 4, subtitles 2, then the stills with 3, 2 and 1, 12 bytes in all. Each size is measured
  // before its move, since the path is empty afterwards.
  expected["moved_bytes"] = 4 + 2 + 3 + 2 + 1;
  EXPECT_EQ(r.value->dump(), expected.dump());
  EXPECT_EQ(err.find("left "), std::string::npos) << err;

  const fs::path trash = data / "Trash";
  EXPECT_EQ(trashed(trash, "Trip.mp4"), "cut!");
  EXPECT_EQ(trashed(trash, "Trip.srt"), "1\n");
  EXPECT_EQ(trashed(trash, "a.jpg"), "aaa");
  EXPECT_EQ(trashed(trash, "c.png"), "c");
  // The Trash knows where each came from, so the file manager can put it back.
  EXPECT_NE(read_file(trash / "info" / "Trip.mp4.trashinfo").find("Path="), std::string::npos);
  // The standard folders inside are removed first, which is what leaves the project folder empty
  // and lets it go as well. In the other project folder the text file keeps Stills, and so its
  // parent.
  EXPECT_FALSE(fs::exists(p)) << "the emptied project folder goes";
  EXPECT_TRUE(fs::exists(q / "Stills" / "notes.txt"));
  EXPECT_FALSE(fs::exists(q / "Stills" / "c.png"));
}

TEST(DeleteProject, MadeFilesKeptForAReasonAreNamed) {
  World w;
  auto db = w.make_db();
  const fs::path p = w.out / "Trip";
  write_file(w.dir / "elsewhere" / "real.mp4", "x");
  fs::create_directories(p / "Highlight cut");
  // The link itself is examined, not what it points to, so a link to a real mp4 still counts as
  // not a plain file. That test comes before the folder test, which its target would fail too.
  fs::create_symlink(w.dir / "elsewhere" / "real.mp4", p / "Highlight cut" / "Trip.mp4");
  write_file(p / "Stills/a.webp", "x");
  write_file(p / "Stills/shared.jpg", "x");
  // A plain mp4 whose run names no output folder, so neither the output folder nor a folder of the
  // project's own covers it.
  write_file(w.dir / "outside" / "cut.mp4", "x");
  // Lies inside the output folder and so passes the folder test; only the rule for fetched source
  // videos keeps it.
  write_file(w.out / "From links" / "fetched.mp4", "x");
  // The cut path is quoted here, but dir is pasted in as raw SQL so that a caller can pass NULL.
  // Callers with a real folder add the quotes themselves.
  auto run = [&](int id, const std::string& hash, const fs::path& cut, const std::string& dir) {
    db->exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (" + std::to_string(id) +
             ", '" + hash + "', '/v', 't', '" + cut.string() + "', " + dir + ")");
  };
  run(1, kHash, p / "Highlight cut/Trip.mp4", "'" + p.string() + "'");
  run(2, kHash, w.dir / "outside" / "cut.mp4", "NULL");
  run(3, kHash, w.out / "From links" / "fetched.mp4", "NULL");
  // Gives the other project a run for its claim on shared.jpg. Its own cut is never written, so it
  // plays no part in the counts.
  run(4, "bb", w.dir / "b.mp4", "NULL");
  db->exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', 0, '" +
           (p / "Stills/a.webp").string() + "'), (1, 'aa11aa11aa11aa11aa11aa11aa11aa11', 1, '" + (p / "Stills/shared.jpg").string() +
           "'), (4, 'bb', 0, '" + (p / "Stills/shared.jpg").string() + "')");
  ::testing::internal::CaptureStderr();
  auto r = w.remove(kHash, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Five files are kept by rule, none by a failed move, so the note stays null even though
  // left_files is 5.
  EXPECT_EQ(r.value->dump(), report(0, false, 5, nullptr).dump());
  for (std::string line : {"left " + (p / "Highlight cut/Trip.mp4").string() + ": not a plain file\n",
                           "left " + (p / "Stills/a.webp").string() + ": not something Orvy makes\n",
                           "left " + (w.dir / "outside/cut.mp4").string() + ": outside Orvy's folders\n",
                           "left " + (w.out / "From links/fetched.mp4").string() + ": a source video\n",
                           "left " + (p / "Stills/shared.jpg").string() + ": made for another video too\n"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\nin:\n" << err;
  EXPECT_TRUE(fs::is_symlink(p / "Highlight cut" / "Trip.mp4"));

  // Without trashMade nothing is sorted.
  auto plain = w.remove(kHash, false);
  // The same five files are still there, yet the count is 0 because sorting happens only when
  // trashMade is true.
  EXPECT_EQ(plain.value->dump(), report(0, false, 0, nullptr).dump());
}

TEST(DeleteProject, AnOutputFolderStoredBeforeTheFolderCheckCountsAsNoneOfOrvys) {
  World w;
  // The home folder as output folder, as a setting from before the check may
  // hold it: files there are not Orvy's to move, nor is a run's "own" folder
  // that is the home folder itself.
  testing::ScopedEnv home_out{"ORVY_OUTPUT_DIR", w.dir.path().string()};
  // Both files below are plain files with endings Orvy makes, so only the folder rules keep them
  // from the Trash. The run also names the same folder as its output_dir, which tests the fallback
  // to a project's own folders as well as the main setting.
  auto db = w.make_db();
  write_file(w.dir / "Documents" / "talk.mp4", "the user's");
  write_file(w.dir / "holiday.jpg", "the user's");
  db->exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES (1, '" + kHash +
           "', '/v', 't', '" + (w.dir / "Documents" / "talk.mp4").string() + "', '" + w.dir.path().string() +
           "');"
           "INSERT INTO stills (run_id, file_hash, frame_ms, output_path) VALUES (1, '" +
           kHash + "', 0, '" + (w.dir / "holiday.jpg").string() + "')");
  ::testing::internal::CaptureStderr();
  auto r = w.remove(kHash, true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error_text();
  // One cut and one still, both left as outside Orvy's folders.
  EXPECT_EQ(r.value->dump(), report(0, false, 2, nullptr).dump());
  EXPECT_NE(err.find(": outside Orvy's folders"), std::string::npos) << err;
  EXPECT_EQ(read_file(w.dir / "Documents" / "talk.mp4"), "the user's");
  EXPECT_EQ(read_file(w.dir / "holiday.jpg"), "the user's");
}

}  // namespace
}  // namespace orvy::library
