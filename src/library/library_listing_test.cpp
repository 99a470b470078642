/*
 * Checks the project list that the command `library` answers, mostly from the outside: a test
 * fills a temporary work folder with a fixture database, settings and files on disk, calls the
 * command through a TestApp, and compares the JSON entries. The helpers add_run and add_segment
 * write rows, and list() turns the answer into a list order plus a look-up by hash. Settings and
 * rows the test needs from the start go in before the first call; tests that change something
 * afterwards call list() again on the same app, which also exercises the rows kept between calls.
 * One test skips the database and compares the hand-written entry text with a JSON value built
 * from the same entry.
 */
#include "library/library_listing.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/json_text.h"
#include "core/process.h"
#include "library/testdata/fixture_db.h"
#include "run/stopped_runs.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::ScopedEnv;
using testing::TestApp;
using testing::write_file;

// The base is built before the member, so `dir` already exists when the output folder's path is
// worked out from it. The variable lasts as long as the object, so a test declares its Work first
// and everything that uses the folder after it.
struct Work : testing::WorkInTemp {
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
};

// The entries of `library` keyed by file hash, with their list order.
struct Listing {
  // Kept apart because the map sorts by hash and so loses the order in which the command listed
  // the entries.
  std::vector<std::string> order;
  std::map<std::string, Json> by_hash;
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed call is
// recorded and gives an empty listing, so the calling test goes on.
Listing list(TestApp& t) {
  auto r = t.call("library");
  EXPECT_TRUE(r.ok()) << r.error_text();
  Listing out;
  if (!r.ok()) return out;
  for (const auto& e : *r.value) {
    out.order.push_back(e["file_hash"].get<std::string>());
    out.by_hash[e["file_hash"].get<std::string>()] = e;
  }
  return out;
}

// The texts are put between single quotes as they are, so they must not hold a quote themselves.
// Without a cut_path the column is NULL, which is what the query tests for: an empty text would
// count as a cut.
void add_run(FixtureDb& db, int id, const std::string& hash, const std::string& source, const std::string& at,
             std::optional<std::string> cut_path, double duration = 60.0) {
  db.exec(fmt::format(
      "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s, cut_path) VALUES ({}, '{}', '{}', '{}', {}, {})",
      id, hash, source, at, duration, cut_path ? "'" + *cut_path + "'" : "NULL"));
}

// Each extra text is appended straight after the last column or value, so it must begin with a
// comma, and both must name the same number of items. This lets a test set columns that only some
// layouts have. The fixed source path never reaches the listing, which takes its paths from other
// tables.
void add_segment(FixtureDb& db, int run, const std::string& hash, int start, int end, int auto_selected,
                 const std::string& extra_cols = "", const std::string& extra_vals = "") {
  db.exec(fmt::format(
      "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at{}) "
      "VALUES ({}, '{}', '/v.mp4', {}, {}, {}, 't'{})",
      extra_cols, run, hash, start, end, auto_selected, extra_vals));
}

TEST(Library, NoDatabaseIsAnEmptyList) {
  Work w;
  TestApp t;
  auto r = t.call("library");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, Json::array());
  // Listing must not create the database as a side effect of looking for it.
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
}

TEST(Library, FiguresComeFromTheNewestRun) {
  Work w;
  write_file(w.dir / "videos/a.mp4", "x");
  FixtureDb db(w.dir / "orvy.db");
  // File a: analysed twice; the older run made a cut, the newest only stills.
  add_run(db, 1, "aa", (w.dir / "videos/a.mp4").string(), "2026-01-01T00:00:00+00:00", "/out/a/cut.mp4", 50);
  // Ten segments, of which the first three are selected, each 500 ms long: 3 * 500 = 1500 ms, the
  // 1.5 seconds expected below. The newest run has no cut, so cut_seconds falls back to this run
  // while the other figures do not.
  for (int i = 0; i < 10; ++i) add_segment(db, 1, "aa", i * 1000, i * 1000 + 500, i < 3 ? 1 : 0);
  add_run(db, 2, "aa", (w.dir / "videos/a.mp4").string(), "2026-01-02T00:00:00+00:00", std::nullopt, 61.5);
  // The newest run gives segment_count 4 and clip_count 2. Summing over both runs would give 14
  // and 5, so the expected values tell the two ways of counting apart.
  for (int i = 0; i < 4; ++i) add_segment(db, 2, "aa", i * 1000, i * 1000 + 250, i < 2 ? 1 : 0);
  // Only the first of these counts: the second has no written picture and the third belongs to the
  // older run. With the one still kept from the next insert, still_count is 2.
  db.exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen) VALUES "
          "(2, 'aa', 10, '/out/a/s1.jpg', 1), (2, 'aa', 20, NULL, 1), (1, 'aa', 5, '/out/a/s0.jpg', 1)");
  // A still written and then dropped by the user is not among the project's stills.
  db.exec("INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen, user_kept) VALUES "
          "(2, 'aa', 30, '/out/a/s2.jpg', 1, 0), (2, 'aa', 40, '/out/a/s3.jpg', 1, 1)");
  // Labels and proposals (on the same source path here; the greatest path text is listed): one
  // proposal covered by a mark, one answered yes, one no, one waiting.
  db.exec("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, kind, created_at) VALUES "
          "('aa', '/a.mp4', 0, 5000, 'positive', '2026-01-03T00:00:00+00:00'), "
          "('aa', '/a.mp4', 9000, 9100, 'negative', '2026-01-01T00:00:00+00:00')");
  // The first proposal, 100 to 4000, lies inside the positive mark 0 to 5000 and so is not
  // pending; the one at 20000 is. The UPDATE is needed because times are compared as text: 't0'
  // sorts after '2026-...' and would otherwise become last_seen.
  db.exec("INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, verdict, created_at) VALUES "
          "('aa', '/a.mp4', 'b', 1, 100, 4000, NULL, 't0'), ('aa', '/a.mp4', 'b', 2, 6000, 7000, 'yes', 't0'), "
          "('aa', '/a.mp4', 'b', 3, 7000, 8000, 'no', 't0'), ('aa', '/a.mp4', 'b', 4, 20000, 21000, NULL, 't0');"
          "UPDATE proposals SET created_at = '2025-12-31T00:00:00+00:00'");
  // File b: only opened, later activity than a.
  db.exec("INSERT INTO opened VALUES ('bb', '/gone/b.mov', 12.5, '2026-01-01T00:00:00+00:00', "
          "'2026-02-01T00:00:00+00:00')");

  TestApp t;
  Listing l = list(t);
  ASSERT_EQ(l.order, (std::vector<std::string>{"bb", "aa"}));

  const Json& a = l.by_hash["aa"];
  EXPECT_EQ(a["name"], "a.mp4");
  EXPECT_EQ(a["file_name"], "a.mp4");
  // The path looked up is the greatest text among the project's rows, so this holds only while the
  // temporary folder's path sorts after /a.mp4, which does not exist.
  EXPECT_EQ(a["present"], true);
  EXPECT_EQ(a["duration_s"], 61.5);
  EXPECT_EQ(a["run_count"], 2);
  EXPECT_EQ(a["segment_count"], 4);
  EXPECT_EQ(a["clip_count"], 2);
  EXPECT_EQ(a["made_cut"], false);
  EXPECT_EQ(a["cut_seconds"], 1.5);  // three kept moments of 500 ms in the older run that made the cut
  EXPECT_EQ(a["still_count"], 2);
  EXPECT_EQ(a["label_count"], 1);
  EXPECT_EQ(a["pending_verdicts"], 1);
  EXPECT_EQ(a["verdicts_yes"], 1);
  EXPECT_EQ(a["verdicts_no"], 1);
  EXPECT_EQ(a["last_seen"], "2026-01-03T00:00:00+00:00");
  EXPECT_EQ(a["clips"], 0);
  EXPECT_EQ(a["strip"], nullptr);
  EXPECT_EQ(a["strip_path"], nullptr);

  const Json& b = l.by_hash["bb"];
  // Comparing the whole text also fixes the order of the keys and the form of the numbers, 0.0 for
  // seconds and 0 for counts. The duration comes from the opened record, as there is no run or
  // reel to give one.
  EXPECT_EQ(b.dump(),
            R"({"file_hash":"bb","source_file":"/gone/b.mov","name":"b.mov","file_name":"b.mov","present":false,)"
            R"("duration_s":12.5,"run_count":0,"segment_count":0,"clip_count":0,"made_cut":false,"cut_seconds":0.0,)"
            R"("still_count":0,"label_count":0,"pending_verdicts":0,"verdicts_yes":0,"verdicts_no":0,)"
            R"("last_seen":"2026-02-01T00:00:00+00:00","clips":0,"strip":null,"strip_path":null,"stopped_run":false})");
}

TEST(Library, ARunCutShortByOrvysEndIsTold) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  db.exec("INSERT INTO opened VALUES ('ab', '/v/a.mov', 12.5, 't0', '2026-02-01T00:00:00+00:00'), "
          "('cd', '/v/c.mov', 9.0, 't0', '2026-01-01T00:00:00+00:00')");
  // The run is marked as started and never as ended, before the app is made, just as a run left
  // over from an earlier session would be.
  ASSERT_TRUE(run::mark_run_started("ab"));
  TestApp t;
  Listing l = list(t);
  EXPECT_EQ(l.by_hash["ab"]["stopped_run"], true);
  EXPECT_EQ(l.by_hash["cd"]["stopped_run"], false);
}

TEST(Library, KeptMomentsFollowTheLayout) {
  // The user's additions, removals and trims count only where the layout has them.
  struct Case {
    Layout layout;
    double cut_seconds;
  };
  // Without cut edits the two selected moments give 1000 + 1000 ms. With them, the one at 5000 is
  // dropped and 500 and 1000 are added: 2500 ms. In the newest layout the first is also trimmed to
  // 200..1000, so 800 + 500 + 1000 = 2300 ms.
  for (auto c : {Case{Layout::BeforeCutEdits, 2.0}, Case{Layout::BeforeUserWindow, 2.5},
                 Case{Layout::Newest, 2.3}}) {
    Work w;
    FixtureDb db(w.dir / "orvy.db", c.layout);
    add_run(db, 1, "aa", "/a.mp4", "t", "/out/cut.mp4");
    add_segment(db, 1, "aa", 0, 1000, 1);                   // kept everywhere
    add_segment(db, 1, "aa", 5000, 6000, 1);                // kept everywhere
    if (c.layout != Layout::BeforeCutEdits) {
      add_segment(db, 1, "aa", 8000, 8500, 0, ", user_added", ", 1");  // added by the user
      db.exec("UPDATE segments SET user_kept = 0 WHERE start_ms = 5000");  // removed by the user
      // A NULL user_kept means the user has not decided, so the automatic selection stands and the
      // moment counts.
      add_segment(db, 1, "aa", 9000, 10000, 1, ", user_kept", ", NULL");
    }
    if (c.layout == Layout::Newest) db.exec("UPDATE segments SET user_start_ms = 200, user_end_ms = 1000 WHERE start_ms = 0");
    TestApp t;
    Listing l = list(t);
    SCOPED_TRACE(testing::layout_script(c.layout).filename().string());
    EXPECT_DOUBLE_EQ(l.by_hash["aa"]["cut_seconds"].get<double>(), c.cut_seconds);
  }
}

TEST(Library, ForgottenAndHiddenProjects) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_run(db, 1, "aa", "/a.mp4", "t1", "/out/cut.mp4");
  add_run(db, 2, "aa", "/a.mp4", "t2", "/out/cut2.mp4");
  db.exec("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, kind, created_at) VALUES ('aa', '/a.mp4', 0, 5, 'positive', 't0')");
  settings::Settings s;
  // Runs up to and including id 2 are forgotten, which covers both, so the run figures and the
  // duration fall to zero. The project itself stays listed, since its rows still name it, and its
  // mark is still counted despite labels_through.
  s.forgotten["aa"] = {.runs_through = 2, .labels_through = 1};
  s.hidden_recents = {"aa"};
  ASSERT_TRUE(settings::write_settings(s));

  TestApp t;
  EXPECT_TRUE(list(t).order.empty());

  // The database and the forgotten map stay as they were; only the hidden list changes, so the
  // entry must come back through settings read again by the next listing.
  s.hidden_recents.clear();
  ASSERT_TRUE(settings::write_settings(s));
  Listing l = list(t);
  ASSERT_EQ(l.order, std::vector<std::string>{"aa"});
  EXPECT_EQ(l.by_hash["aa"]["run_count"], 0);
  EXPECT_EQ(l.by_hash["aa"]["made_cut"], false);
  EXPECT_EQ(l.by_hash["aa"]["label_count"], 1);
  EXPECT_EQ(l.by_hash["aa"]["duration_s"], 0.0);
}

TEST(Library, ProjectNamesReplaceTheNameOnly) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_run(db, 1, "aa", "/v/a.mp4", "t1", std::nullopt);
  add_run(db, 2, "bb", "/v/b.mp4", "t2", std::nullopt);
  settings::Settings s;
  s.project_names["aa"] = {.name = "Beach day", .folder = "Beach day"};
  // An empty name counts as no name, even with a folder set, so the file's name is shown.
  s.project_names["bb"] = {.name = "", .folder = "x"};
  ASSERT_TRUE(settings::write_settings(s));
  TestApp t;
  Listing l = list(t);
  EXPECT_EQ(l.by_hash["aa"]["name"], "Beach day");
  EXPECT_EQ(l.by_hash["aa"]["file_name"], "a.mp4");
  EXPECT_EQ(l.by_hash["bb"]["name"], "b.mp4");
}

TEST(Library, Reels) {
  Work w;
  write_file(w.dir / "v/one.mp4", "1");
  write_file(w.dir / "v/two.mp4", "2");
  std::string one = (w.dir / "v/one.mp4").string(), two = (w.dir / "v/two.mp4").string();
  FixtureDb db(w.dir / "orvy.db");
  // The second reel holds the same members in reverse, so position, not hash or path, decides that
  // two.mp4 names it. The member hashes m1 and m2 get no entries of their own, which is why the
  // list holds exactly three.
  db.exec(fmt::format(
      "INSERT INTO reels VALUES ('r1', 'Trip', 95.5, 't5'), ('r2', NULL, 10, 't4'), ('r3', 'Empty', 3, 't3');"
      "INSERT INTO reel_members VALUES ('r1', 0, 'm1', '{0}', 0, 60000), ('r1', 1, 'm2', '{1}', 60000, 35500),"
      "('r2', 0, 'm2', '{1}', 0, 10000), ('r2', 1, 'm1', '{0}', 10000, 1000);",
      one, two));
  TestApp t;
  Listing l = list(t);
  ASSERT_EQ(l.order, (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(l.by_hash["r1"]["file_name"], "Trip");
  EXPECT_EQ(l.by_hash["r1"]["source_file"], one);
  EXPECT_EQ(l.by_hash["r1"]["clips"], 2);
  EXPECT_EQ(l.by_hash["r1"]["present"], true);
  EXPECT_EQ(l.by_hash["r1"]["duration_s"], 95.5);
  EXPECT_EQ(l.by_hash["r2"]["file_name"], "two.mp4");  // a reel without a name: its first member's
  // A reel without members has no clips, so it is treated like a plain video whose source path is
  // empty, and no file is found for it.
  EXPECT_EQ(l.by_hash["r3"]["clips"], 0);
  EXPECT_EQ(l.by_hash["r3"]["source_file"], "");
  EXPECT_EQ(l.by_hash["r3"]["present"], false);

  // Both reels hold this file, so losing it makes both absent although their other member is still
  // there.
  fs::remove(w.dir / "v/two.mp4");
  l = list(t);
  EXPECT_EQ(l.by_hash["r1"]["present"], false);
  EXPECT_EQ(l.by_hash["r2"]["present"], false);
}

TEST(Library, WithoutReelTablesNoReelFigures) {
  Work w;
  FixtureDb db(w.dir / "orvy.db", Layout::WithoutHoldsOrReels);
  add_run(db, 1, "aa", "/a.mp4", "t", std::nullopt);
  db.exec("INSERT INTO opened VALUES ('bb', '/b.mp4', 3, 't', 't2')");
  TestApp t;
  Listing l = list(t);
  EXPECT_EQ(l.order, (std::vector<std::string>{"bb", "aa"}));
  EXPECT_EQ(l.by_hash["aa"]["clips"], 0);
}

TEST(Library, StripFromThePreparedMedia) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  add_run(db, 1, "aa", "/a.mp4", "t", std::nullopt);
  write_file(w.dir / "media/aa/strip.jpg", "jpg");
  write_file(w.dir / "media/aa/manifest.json",
             R"({"version":2,"proxy":"proxy.mp4","peaks_hz":10,"duration_s":60,"strip":{"path":"strip.jpg",)"
             R"("columns":10,"rows":2,"tile_width":160,"tile_height":90,"interval_s":2.5,"count":20}})");
  TestApp t;
  Listing l = list(t);
  EXPECT_EQ(l.by_hash["aa"]["strip"].dump(),
            R"({"path":"strip.jpg","columns":10,"rows":2,"tile_width":160,"tile_height":90,"interval_s":2.5,"count":20})");
  EXPECT_EQ(l.by_hash["aa"]["strip_path"], (w.dir / "media/aa/strip.jpg").string());
}

// Each source counts as present exactly when it is a regular file there,
// whether its folder holds several listed files, is gone, or is not a folder.
TEST(Library, PresentIsEachSourceFileOnDisk) {
  Work w;
  const fs::path v = w.dir / "v";
  write_file(v / "a.mp4", "a");
  write_file(v / "b.mp4", "b");
  write_file(v / "deep/c.mp4", "c");
  write_file(w.dir / "plain", "not a folder");
  fs::create_directories(v / "folder.mp4");
  fs::create_symlink(v / "a.mp4", v / "link.mp4");
  fs::create_symlink(v / "nothing.mp4", v / "dangling.mp4");
  fs::create_symlink(v / "deep", v / "linked");
  struct Case {
    std::string hash;
    std::string source;
    bool present;
  };
  // The cases take different ways through the look-up. h11 and h12 share a missing folder, so one
  // look-up answers both; h13's folder is a plain file. h10 and h14 end in a slash and h15 and h16
  // have none, so these are looked up whole. h16 is relative to the working folder, which must not
  // hold such a file.
  const std::vector<Case> cases = {
      {"h01", (v / "a.mp4").string(), true},
      {"h02", (v / "b.mp4").string(), true},
      {"h03", (v / "missing.mp4").string(), false},
      {"h04", (v / "deep/c.mp4").string(), true},
      {"h05", (v / "folder.mp4").string(), false},
      {"h06", (v / "link.mp4").string(), true},
      {"h07", (v / "dangling.mp4").string(), false},
      {"h08", (v / "linked/c.mp4").string(), true},
      {"h09", (v / "deep/../b.mp4").string(), true},
      {"h10", (v / "a.mp4/").string(), false},
      {"h11", (w.dir / "gone/a.mp4").string(), false},
      {"h12", (w.dir / "gone/b.mp4").string(), false},
      {"h13", (w.dir / "plain/a.mp4").string(), false},
      {"h14", "/", false},
      {"h15", "", false},
      {"h16", "relative.mp4", false},
  };
  FixtureDb db(w.dir / "orvy.db");
  int id = 0;
  for (const auto& c : cases) add_run(db, ++id, c.hash, c.source, fmt::format("t{:02}", id), std::nullopt);
  TestApp t;
  Listing l = list(t);
  ASSERT_EQ(l.order.size(), cases.size());
  for (const auto& c : cases) EXPECT_EQ(l.by_hash[c.hash]["present"], c.present) << c.source;

  fs::remove(v / "b.mp4");
  fs::remove_all(v / "deep");
  l = list(t);
  for (const auto& c : cases) {
    // h02 is the removed file itself and h04 was in the removed folder. h08 goes through a link
    // that now leads nowhere, and h09 passes through the removed folder on its way to the removed
    // file.
    bool present = c.present && c.hash != "h02" && c.hash != "h04" && c.hash != "h08" && c.hash != "h09";
    EXPECT_EQ(l.by_hash[c.hash]["present"], present) << c.source;
  }
}

// The entry as a JSON value, member by member, as the interface reads it:
// what the text written straight out must match.
Json entry_value(const LibraryEntry& e) {
  Json out = Json::object();
  out["file_hash"] = e.file_hash;
  out["source_file"] = e.source_file;
  out["name"] = e.name;
  out["file_name"] = e.file_name;
  out["present"] = e.present;
  out["duration_s"] = e.duration_s;
  out["run_count"] = e.run_count;
  out["segment_count"] = e.segment_count;
  out["clip_count"] = e.clip_count;
  out["made_cut"] = e.made_cut;
  out["cut_seconds"] = e.cut_seconds;
  out["still_count"] = e.still_count;
  out["label_count"] = e.label_count;
  out["pending_verdicts"] = e.pending_verdicts;
  out["verdicts_yes"] = e.verdicts_yes;
  out["verdicts_no"] = e.verdicts_no;
  out["last_seen"] = e.last_seen ? Json(*e.last_seen) : Json(nullptr);
  out["clips"] = e.clips;
  // Adds the strip's own key, so it must come before strip_path: the comparison is of whole texts,
  // where the order of the keys counts.
  media::write_strip_entry(out, e.strip);
  out["strip_path"] = e.strip ? Json(e.strip->strip_path) : Json(nullptr);
  out["stopped_run"] = e.stopped_run;
  return out;
}

// The answer is written as text entry by entry; it must be the text of the
// value the entry stands for.
TEST(Library, EntryTextIsTheTextOfItsValue) {
  LibraryEntry plain;
  plain.file_hash = "aa";
  plain.source_file = "/v/a.mp4";
  plain.name = "a.mp4";
  plain.file_name = "a.mp4";

  LibraryEntry full;
  full.file_hash = std::string(32, 'f');
  full.source_file = "/home/user/Vid\u00e9os/\"quoted\"\t\x01 and \\ back.mov";
  full.name = "Caf\u00e9 \xF0\x9F\x8E\xAC \u65e5\u672c";
  // 0xC3 starts a two-byte character but 0x28 can't continue it, and 0xFF never occurs in UTF-8.
  // Both must come out as replacement characters rather than fail the listing.
  full.file_name = "bad \xC3\x28 and \xFF bytes";
  full.present = true;
  full.stopped_run = true;
  full.duration_s = 600.5;
  full.run_count = 3;
  full.segment_count = 10;
  full.clip_count = 4;
  full.made_cut = true;
  // Needs all 17 digits to read back as the same double, so rounding in the number writer would
  // show.
  full.cut_seconds = 13.499999999999998;
  full.still_count = 2;
  full.label_count = 7;
  full.pending_verdicts = 1;
  full.verdicts_yes = 12;
  full.verdicts_no = -1;
  full.last_seen = "2026-01-02T01:01:00+00:00";
  full.clips = 2;
  full.strip = media::MediaStrip{{"strip.jpg", 10, 2, 160, 90, 2.5, 20}, "/w/media/ff/strip.jpg"};

  LibraryEntry odd_numbers = plain;
  // JSON has no form for NaN or infinity, so both are written as null.
  odd_numbers.duration_s = std::numeric_limits<double>::quiet_NaN();
  odd_numbers.cut_seconds = std::numeric_limits<double>::infinity();
  odd_numbers.run_count = std::numeric_limits<int64_t>::min();
  odd_numbers.clips = std::numeric_limits<int64_t>::max();
  // An empty text is present and must be written as "", unlike the null of an entry without
  // last_seen.
  odd_numbers.last_seen = "";
  odd_numbers.strip = media::MediaStrip{{"", 0, 0, 0, 0, 1e-7, 4294967295u}, ""};

  LibraryEntry tiny = plain;
  tiny.duration_s = -0.0;
  tiny.cut_seconds = 1e300;
  // The length is given because the text would otherwise end at the NUL byte.
  tiny.name = std::string("nul\0inside", 10);

  for (const LibraryEntry* e : {&plain, &full, &odd_numbers, &tiny}) {
    std::string written;
    append_library_entry_text(written, *e);
    EXPECT_EQ(written, json_text(entry_value(*e)));
    // Checks against the JSON library's own writer too, so that an error shared by json_text and
    // the entry writer can't go unnoticed.
    EXPECT_EQ(written, entry_value(*e).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

// Runs the sqlite3 shell on `db`, as another program changing the library.
void in_shell(const fs::path& db, const std::string& sql) {
  // Needs the sqlite3 program on the machine. A failed ASSERT here leaves only this function; the
  // calling test goes on.
  auto r = run_captured({.argv = {"sqlite3", db.string(), sql}});
  ASSERT_TRUE(r && r->status.success()) << sql << (r ? r->err : r.error());
}

// The rows a listing keeps between calls answer only while the library is
// unchanged: a commit by another program, the library replaced by another
// file or removed, each shows at the next listing; and what is looked at on
// disk and in the settings is looked at again by every listing.
TEST(Library, KeptListingFollowsEveryChange) {
  Work w;
  const fs::path file = w.dir / "orvy.db";
  const fs::path video = w.dir / "videos/a.mp4";
  {
    FixtureDb db(file);
    add_run(db, 1, "aa", video.string(), "2026-01-01T00:00:00+00:00", std::nullopt);
  }
  TestApp t;
  using Order = std::vector<std::string>;
  Listing l = list(t);
  EXPECT_EQ(l.order, Order{"aa"});
  EXPECT_EQ(l.by_hash["aa"]["present"], false);

  // The database is untouched here and at the renaming below, so kept rows may answer; presence
  // and name must still be fresh.
  write_file(video, "x");
  EXPECT_EQ(list(t).by_hash["aa"]["present"], true);
  ASSERT_TRUE(settings::update_settings([](settings::Settings& s) -> Result<void> {
    s.project_names["aa"] = {.name = "Named", .folder = ""};
    return {};
  }));
  EXPECT_EQ(list(t).by_hash["aa"]["name"], "Named");

  in_shell(file, "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) "
                         "VALUES (2, 'bb', '/v/b.mp4', '2026-02-01T00:00:00+00:00', 30)");
  EXPECT_EQ(list(t).order, (Order{"bb", "aa"}));
  // Changes a value but no id and no number of rows, so a check by row count alone would miss it.
  in_shell(file, "UPDATE runs SET duration_s = 31 WHERE id = 2");
  EXPECT_EQ(list(t).by_hash["bb"]["duration_s"], 31.0);

  // Forgetting a project changes what the query is asked.
  ASSERT_TRUE(settings::update_settings([](settings::Settings& s) -> Result<void> {
    s.forgotten["bb"] = {.runs_through = 2};
    return {};
  }));
  EXPECT_EQ(list(t).by_hash["bb"]["run_count"], 0);

  const fs::path other = w.dir / "other.db";
  fs::copy_file(file, other);
  in_shell(other, "DELETE FROM runs WHERE id = 1");
  // The same path now leads to another file whose rows lack aa. The rename replaces the old file
  // in one step, so the path is never missing in between.
  fs::rename(other, file);
  EXPECT_EQ(list(t).order, Order{"bb"});

  fs::remove(file);
  EXPECT_EQ(list(t).order, Order{});
}

TEST(Library, DatabaseErrorsAreAnswered) {
  Work w;
  {
    FixtureDb db(w.dir / "orvy.db", Layout::BeforeCutEdits);
    // Every form of the query reads proposals, whereas reels and opened are probed for first and
    // left out when missing. Without this table the query therefore fails, and the user must get a
    // readable text.
    db.exec("DROP TABLE proposals");
  }
  TestApp t;
  auto r = t.call("library");
  EXPECT_EQ(r.error_text(),
            "Orvy's file orvy.db isn't laid out as Orvy keeps it: another program made it, or it was damaged. Move it "
            "out of Orvy's folder (keep it), and Orvy will start a new one.");
}

}  // namespace
}  // namespace orvy::library
