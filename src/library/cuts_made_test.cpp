/*
 * Runs the cuts_made command against fixture databases and folders on disk, and checks both its
 * JSON and the file access it grants. A test first fills the library, files and settings it needs,
 * then makes a TestApp and calls the command. The answer depends on three sources: rows from the
 * database, the present state of the files, and the settings. Grants are a side effect of a
 * successful call, so they are read from the app's asset scope afterwards.
 */
#include "library/cuts_made.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/process.h"
#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::TestApp;
using testing::write_file;

using Work = testing::WorkAndOutput;

// Lets a test pick an entry by run id, but loses the listing's order and would hide a run listed
// twice. Order and number therefore have to be checked on the list itself.
std::map<int64_t, Json> by_run(const Json& list) {
  std::map<int64_t, Json> out;
  for (const auto& e : list) out[e["run_id"].get<int64_t>()] = e;
  return out;
}

// Sets access and modification time alike. A failed ASSERT leaves only this helper, not the test
// that called it.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A work folder without a library file is a normal state and gives an empty list, not an error.
TEST(CutsMade, NoDatabaseIsAnEmptyList) {
  Work w;
  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, Json::array());
}

TEST(CutsMade, NamesLengthsPostersAndPresence) {
  Work w;
  fs::path cut = w.out / "Beach day/Beach day.mp4";
  write_file(cut, "video");
  // The 999,000,000 ns become 999 ms, so cut_written_ms is 1700000000 * 1000 + 999. Whole seconds
  // alone would not show whether the fraction is kept.
  set_mtime(cut, 1700000000, 999000000);
  // Run 2 has no cut, so whether it is present depends on this folder being there.
  fs::create_directories(w.out / "Stills only");
  FixtureDb db(w.work / "orvy.db");
  db.exec(fmt::format(
      "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
      "(1, 'aa', '/v/beach.mp4', 't1', '{0}', '{1}'),"
      "(2, 'aa', '/v/beach.mp4', 't2', NULL, '{2}'),"
      "(3, 'bb', '/v/other.mp4', 't3', NULL, NULL),"       // no cut, no stills written: not listed
      "(4, 'bb', '/v/other.mp4', 't4', NULL, NULL),"       // stills written but all dropped
      "(5, 'cc', '/v/c.mp4', 't5', '/gone/Gone.cut.mp4', NULL)",
      cut.string(), (w.out / "Beach day").string(), (w.out / "Stills only").string()));
  // The second segment has edited bounds, 900 to 2100, which replace 1000 to 2000 in both the
  // length and the opening. The removed one starts earliest, at 500, so counting it by mistake
  // would change the number of clips, the length and opens_at_s together.
  db.exec("INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
          "auto_selected, user_added, user_kept, created_at) VALUES "
          "(1, 'aa', '/v', 4000, 6000, NULL, NULL, 1, 0, NULL, 't'),"
          "(1, 'aa', '/v', 1000, 2000, 900, 2100, 1, 0, NULL, 't'),"
          "(1, 'aa', '/v', 500, 700, NULL, NULL, 1, 0, 0, 't'),"     // removed by the user
          "(1, 'aa', '/v', 8000, 8250, NULL, NULL, 0, 1, NULL, 't')");  // added by the user
  // The poster is the kept, written still with the smallest frame_ms. For run 1 that is p1 at 100:
  // the still at 50 was dropped and the one at 10 has no file. In run 2 a still that was not
  // chosen still counts because the user added it.
  db.exec(fmt::format(
      "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen, user_kept, user_added) VALUES "
      "(1, 'aa', 300, '{0}/p2.jpg', 1, NULL, 0), (1, 'aa', 100, '{0}/p1.jpg', 1, NULL, 0),"
      "(1, 'aa', 50, '{0}/p0.jpg', 1, 0, 0),"       // dropped: not the poster
      "(1, 'aa', 10, NULL, 1, NULL, 0),"            // only considered
      "(2, 'aa', 10, '{0}/s.jpg', 0, NULL, 1),"     // added by the user
      "(4, 'bb', 10, '/x.jpg', 1, 0, 0)",
      (w.out / "Beach day").string()));
  settings::Settings s;
  // Covers file cc through run 5, so run 5 must come back flagged as forgotten while staying in
  // the list.
  s.forgotten["cc"] = {.runs_through = 5};
  ASSERT_TRUE(settings::write_settings(s));

  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok()) << r.error_text();
  std::vector<int64_t> order;
  for (const auto& e : *r.value) order.push_back(e["run_id"].get<int64_t>());
  // Newest first, by id. Run 4 is listed because a still was written for it, even though that
  // still was dropped later; run 3 has neither a cut nor a written still.
  EXPECT_EQ(order, (std::vector<int64_t>{5, 4, 2, 1}));
  auto runs = by_run(*r.value);

  const Json& one = runs[1];
  EXPECT_EQ(one["name"], "Beach day");
  EXPECT_EQ(one["source_name"], "beach.mp4");
  EXPECT_EQ(one["made_at"], "t1");
  EXPECT_EQ(one["cut_written_ms"], 1700000000999LL);
  EXPECT_EQ(one["present"], true);
  EXPECT_EQ(one["clips"], 3);
  EXPECT_DOUBLE_EQ(one["cut_seconds"].get<double>(), 3.45);  // 2000 + 1200 + 250 ms
  EXPECT_EQ(one["still_count"], 2);
  EXPECT_EQ(one["poster_path"], (w.out / "Beach day/p1.jpg").string());
  EXPECT_EQ(one["opens_at_s"], 0.9);
  EXPECT_EQ(one["forgotten"], false);

  const Json& two = runs[2];
  EXPECT_EQ(two["name"], "Stills only");
  EXPECT_EQ(two["present"], true);
  EXPECT_EQ(two["cut_path"], nullptr);
  EXPECT_EQ(two["cut_written_ms"], nullptr);
  EXPECT_EQ(two["cut_seconds"], 0.0);
  EXPECT_EQ(two["opens_at_s"], nullptr);
  EXPECT_EQ(two["still_count"], 1);

  const Json& four = runs[4];
  // With neither a cut path nor an output folder to name it, the run falls back to its source
  // name, here the file name with its extension.
  EXPECT_EQ(four["name"], "other.mp4");
  EXPECT_EQ(four["present"], false);
  EXPECT_EQ(four["still_count"], 0);
  EXPECT_EQ(four["poster_path"], nullptr);

  const Json& five = runs[5];
  // Only the last extension goes, so Gone.cut.mp4 becomes Gone.cut.
  EXPECT_EQ(five["name"], "Gone.cut");
  EXPECT_EQ(five["present"], false);
  EXPECT_EQ(five["cut_written_ms"], nullptr);
  EXPECT_EQ(five["forgotten"], true);
  // Looks in the dumped text so that the order is checked as well: both strip members are written
  // as null, not left out, and come just before forgotten.
  EXPECT_EQ(five.dump().find("\"strip\":null,\"strip_path\":null,\"forgotten\":true") != std::string::npos, true);
}

TEST(CutsMade, ReelRunOpensInReelTime) {
  Work w;
  FixtureDb db(w.work / "orvy.db");
  // Segment times count from the start of their own member file, so the 4,000 ms in m2 must be
  // shifted by that member's offset to give a time in the reel. The run's source_file is the first
  // member, which would give the wrong source name if the reel's own name were not used.
  db.exec("INSERT INTO reels VALUES ('rr', 'Trip', 90, 't');"
          "INSERT INTO reel_members VALUES ('rr', 0, 'm1', '/v/1.mp4', 0, 60000), ('rr', 1, 'm2', '/v/2.mp4', 60000, 30000);"
          "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES (1, 'rr', '/v/1.mp4', 't', '/o/trip.mp4');"
          "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) VALUES "
          "(1, 'm1', '/v/1.mp4', 5000, 6000, 1, 't'), (1, 'm2', '/v/2.mp4', 4000, 5000, 1, 't')");
  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value->size(), 1u);
  // The smallest start within its own member is the second member's 4,000 ms, at offset 60,000.
  EXPECT_EQ((*r.value)[0]["opens_at_s"], 64.0);
  EXPECT_EQ((*r.value)[0]["source_name"], "Trip");
  EXPECT_EQ((*r.value)[0]["name"], "trip");
}

TEST(CutsMade, OlderLayoutsWithoutReelTables) {
  Work w;
  // The query has to leave out the reel name for this layout, and the source name then comes from
  // the file. The run stays listed through its cut path, although its only still was dropped.
  FixtureDb db(w.work / "orvy.db", Layout::BeforeCutEdits);
  db.exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES (1, 'aa', '/v/a.mp4', 't', '/o/a.mp4');"
          "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_kept, created_at) VALUES "
          "(1, 'aa', '/v', 2000, 3000, 1, 0, 't');"  // a removal only counts in the cut-edit layout
          "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen, user_kept) VALUES (1, 'aa', 5, '/o/p.jpg', 1, 0)");
  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const Json& e = (*r.value)[0];
  EXPECT_EQ(e["clips"], 1);
  EXPECT_EQ(e["opens_at_s"], 2.0);
  EXPECT_EQ(e["still_count"], 0);  // the user's drop counts in every layout
  EXPECT_EQ(e["source_name"], "a.mp4");
}

TEST(CutsMade, GrantsOnlyMediaInsideTheWrittenFolders) {
  Work w;
  write_file(w.out / "p/cut.mp4", "v");
  write_file(w.out / "p/poster.jpg", "j");
  write_file(w.dir / "elsewhere/secret.mp4", "s");
  // The link lies inside the output folder and its target outside, so judging by the link's own
  // path would wrongly let it in.
  fs::create_symlink(w.dir / "elsewhere/secret.mp4", w.out / "p/link.mp4");
  FixtureDb db(w.work / "orvy.db");
  // None of these runs records an output folder, so their files are judged by the current output
  // folder and the work folder. Run 5 starts inside the output folder but climbs out: p/../.. is
  // the folder above it. Run 7 shares the output folder's text as a prefix without being inside
  // it.
  db.exec(fmt::format(
      "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES "
      "(1, 'aa', '/v', 't', '{0}/p/cut.mp4'), (2, 'aa', '/v', 't', '{1}/elsewhere/secret.mp4'),"
      "(3, 'aa', '/v', 't', '{0}/p/link.mp4'), (4, 'aa', '/v', 't', '{0}/p/notes.txt'),"
      "(5, 'aa', '/v', 't', '{0}/p/../../elsewhere/secret.mp4'), (6, 'aa', '/v', 't', '{2}/media/aa/cut.mp4'),"
      "(7, 'aa', '/v', 't', '{0}-side/cut.mp4');"  // beside the output folder, its name a longer one
      "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen) VALUES (1, 'aa', 1, '{0}/p/poster.jpg', 1)",
      w.out.string(), w.dir.path().string(), w.work.string()));
  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Refusing a grant does not drop a run: all seven stay in the list.
  EXPECT_EQ(r.value->size(), 7u);
  auto& scope = t.app().asset_scope();
  // Written before the check, so that a missing file cannot be the reason for the refusal.
  write_file(fs::path(w.out.string() + "-side/cut.mp4"), "v");
  EXPECT_FALSE(scope.is_allowed(w.out.string() + "-side/cut.mp4"));
  EXPECT_TRUE(scope.is_allowed(w.out / "p/cut.mp4"));
  EXPECT_TRUE(scope.is_allowed(w.out / "p/poster.jpg"));
  write_file(w.work / "media/aa/cut.mp4", "v");  // not there when granted: allowed once it is
  EXPECT_TRUE(scope.is_allowed(w.work / "media/aa/cut.mp4"));
  // Runs 2, 3 and 5 all lead to this one file, by its plain path, through the link and through the
  // dots, so a leak by any of them shows here.
  EXPECT_FALSE(scope.is_allowed(w.dir / "elsewhere/secret.mp4"));
  EXPECT_FALSE(scope.is_allowed(w.out / "p/link.mp4"));
  write_file(w.out / "p/notes.txt", "n");
  EXPECT_FALSE(scope.is_allowed(w.out / "p/notes.txt"));
}

TEST(CutsMade, GrantsByTheFolderEachRunRecorded) {
  Work w;  // the output folder is now <dir>/out; these runs wrote to <dir>/before
  const fs::path before = w.dir / "before/Trip";
  write_file(before / "Trip.mp4", "v");
  write_file(before / "Trip-01.jpg", "j");
  write_file(w.dir / "elsewhere/secret.mp4", "s");
  write_file(w.dir / "private.mp4", "p");
  fs::create_symlink(w.dir / "elsewhere/secret.mp4", before / "link.mp4");
  // Gives run 7 an output folder that looks like an ordinary subfolder but is really the root,
  // under which every file would count as inside.
  fs::create_directory_symlink("/", w.dir / "root");
  // relative_path drops the leading slash. Joining an absolute path with / would throw away the
  // part before it, and the path would no longer go through the link.
  const fs::path via_root = w.dir / "root" / w.dir.path().relative_path() / "elsewhere/secret.mp4";
  FixtureDb db(w.work / "orvy.db");
  // Runs 1 to 4 record the folder they wrote to, which still counts although the output folder has
  // since changed. Runs 5 to 7 record folders far too wide to grant by: the test's top folder, the
  // root, and the link to the root.
  db.exec(fmt::format(
      "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
      "(1, 'aa', '/v', 't', '{0}/Trip.mp4', '{0}'), (2, 'aa', '/v', 't', '{0}/link.mp4', '{0}'),"
      "(3, 'aa', '/v', 't', '{0}/notes.txt', '{0}'), (4, 'aa', '/v', 't', '{0}/../../elsewhere/secret.mp4', '{0}'),"
      "(5, 'aa', '/v', 't', '{1}/private.mp4', '{1}'), (6, 'aa', '/v', 't', '{1}/elsewhere/secret.mp4', '/'),"
      "(7, 'aa', '/v', 't', '{2}', '{1}/root');"
      "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen) VALUES (1, 'aa', 1, '{0}/Trip-01.jpg', 1)",
      before.string(), w.dir.path().string(), via_root.string()));
  TestApp t;
  auto r = t.call("cuts_made");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->size(), 7u);
  auto& scope = t.app().asset_scope();
  EXPECT_TRUE(scope.is_allowed(before / "Trip.mp4"));
  EXPECT_TRUE(scope.is_allowed(before / "Trip-01.jpg"));
  EXPECT_FALSE(scope.is_allowed(before / "link.mp4"));  // leads out of the run's folder
  EXPECT_FALSE(scope.is_allowed(before / "notes.txt"));
  // Runs 2, 4, 6 and 7 all point at this file by different routes, and none may open it.
  EXPECT_FALSE(scope.is_allowed(w.dir / "elsewhere/secret.mp4"));
  EXPECT_FALSE(scope.is_allowed(via_root));
  EXPECT_FALSE(scope.is_allowed(w.dir / "private.mp4"));  // a run that names the home folder grants nothing
}

// The rows the listing keeps between calls answer only while the library is
// unchanged; the files it shows are looked at by every listing.
TEST(CutsMade, KeptListingFollowsEveryChange) {
  Work w;
  const fs::path file = w.work / "orvy.db";
  const fs::path cut = w.out / "Trip/Trip.mp4";
  {
    // The inner block ends the fixture before the app first lists the library, so later changes
    // come only from the steps below.
    FixtureDb db(file);
    db.exec(fmt::format("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path, output_dir) VALUES "
                        "(1, 'aa', '/v/a.mp4', 't1', '{}', '{}')",
                        cut.string(), (w.out / "Trip").string()));
  }
  TestApp t;
  // Uses EXPECT because ASSERT returns without a value, which a lambda that returns a map does not
  // allow. After a failed call the map is empty, and at(1) then throws instead of reading a false
  // entry.
  auto listed = [&] {
    auto r = t.call("cuts_made");
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? by_run(*r.value) : std::map<int64_t, Json>{};
  };
  EXPECT_EQ(listed().at(1)["present"], false);
  // The database is not touched between these two listings, so present can turn true only because
  // the file itself is looked up again.
  write_file(cut, "video");
  EXPECT_EQ(listed().at(1)["present"], true);
  EXPECT_TRUE(t.app().asset_scope().is_allowed(cut));

  // The row is added by a separate sqlite3 process, so the listing has to notice a change that did
  // not pass through the app. The test needs that tool on the machine.
  auto r = run_captured({.argv = {"sqlite3", file.string(),
                                  "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES "
                                  "(2, 'bb', '/v/b.mp4', 't2', '/gone/B.mp4')"}});
  ASSERT_TRUE(r && r->status.success());
  auto runs = listed();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.at(2)["name"], "B");

  // With the library file gone, the rows kept from the last listing must not be shown again.
  fs::remove(file);
  EXPECT_TRUE(listed().empty());
}

TEST(CutsMade, DatabaseErrorIsTheAnswer) {
  Work w;
  {
    FixtureDb db(w.work / "orvy.db");
    // SQLite stores a blob as it is even in a text column, so the row is there but cannot be read
    // as text.
    db.exec("INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES (1, 'aa', '/v', 't', '/o/a.mp4');"
            "UPDATE runs SET created_at = x'3132'");
  }
  TestApp t;
  auto r = t.call("cuts_made");
  // One unreadable row fails the whole listing instead of being skipped. The index counts the
  // query's columns from 0, and the name is the query's alias made_at, not the table's created_at,
  // so reordering or renaming columns there changes this text.
  EXPECT_EQ(r.error_text(), "Invalid column type Blob at index: 4, name: made_at");
}

}  // namespace
}  // namespace orvy::library
