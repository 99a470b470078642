/*
 * Drives the `results` command against a small library built row by row in SQL and pins the JSON
 * it answers. A CutWorld holds the library; a test seeds runs, segments, holds and stills, calls
 * the command and compares what comes back. Many values are compared through dump(), so member
 * order and number form (9.0, not 9) are part of what is checked. The large reel test also uses
 * the call's side effect, which lets the page load the cut and the stills, so its files and output
 * folder have to be set up around the calls.
 */
#include "cuts/results.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cuts/cut_test_world.h"
#include "settings/settings.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

// The whole sentence is compared, so a change of wording in the command has to be made here too.
constexpr const char* kNoLibrary = "Make a highlight first — Orvy has nothing saved for this file yet.";

// Json iterates in the order members were inserted, so comparing this list pins the order of the
// answer as well as its names.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// A failed call is recorded with its error text and answered as null; the test then goes on, and
// its later comparisons fail against null rather than stopping the program.
Json results_of(CutWorld& w, Json args) {
  auto r = w.call("results", std::move(args));
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.value.value_or(Json());
}

// Compared as text with dump(): moving a member, or writing 0 where 0.0 stands, breaks the match.
// Lists are empty and counts are zero here, while what has no value is null.
constexpr const char* kEmptyView =
    R"({"run_id":null,"user_rating":null,"user_reasons":[],"run_at":null,"cut_path":null,"cut_written_ms":null,)"
    R"("output_dir":null,"cut_seconds":0.0,"clips":0,"stills":[],"needs_recut":false,"was_clips":0,)"
    R"("was_seconds":0.0,"cut_clips":[],"joins":null,"featuring":null,"asked_seconds":null,"chose_seconds":0.0,)"
    R"("stills_asked":null})";

TEST(Results, ChoosesTheRunOrAnswersTheEmptyView) {
  CutWorld none(std::nullopt);
  EXPECT_EQ(none.call("results", {{"fileHash", "aa"}}).error_text(), kNoLibrary);

  CutWorld w;
  EXPECT_EQ(results_of(w, {{"fileHash", "aa"}}).dump(), kEmptyView);  // no runs at all
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/a', 't1'), (2, 'aa', '/a', 't2'),"
         "(3, 'bb', '/b', 't3')");
  settings::Settings s;
  // Forgetting is by run id within one file: 2 covers runs 1 and 2 of aa, so a call that names no
  // run finds none left to show.
  s.forgotten["aa"].runs_through = 2;
  ASSERT_TRUE(settings::write_settings(s));
  struct Case {
    Json run_id;
    Json expect;  // the run shown, null for the empty view
  } cases[] = {
      {nullptr, nullptr},  // every run of aa is forgotten
      {1, 1},              // named: shown even when forgotten
      {3, nullptr},        // a run of another file
  };
  for (const auto& c : cases) {
    // The first case sends runId as an explicit null, which counts as naming no run; the calls
    // outside this loop leave the member out.
    Json v = results_of(w, {{"fileHash", "aa"}, {"runId", c.run_id}});
    EXPECT_EQ(v["run_id"], c.expect) << c.run_id;
    if (c.expect.is_null()) {
      EXPECT_EQ(v.dump(), kEmptyView);
    }
  }
  // Run 4 lies above the forgotten mark of 2, so it is chosen without being named.
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (4, 'aa', '/a', 't4')");
  EXPECT_EQ(results_of(w, {{"fileHash", "aa"}})["run_at"], "t4");
  // A run id must arrive as a number: the text "1" is refused, not converted.
  EXPECT_TRUE(w.call("results", {{"fileHash", "aa"}, {"runId", "1"}}).error_text().starts_with("invalid args `runId`"));
}

// A reel of two videos (bb starts at 60 s) with moments and stills in every
// state the made view tells apart.
void seed_reel_run(CutWorld& w, const std::string& cut_path, const std::string& stills_dir) {
  // Doubled braces come out of fmt as the single braces of the settings JSON; {0} is the cut's
  // path and {1} the stills folder. The cut_signature '10,11,12' lists the segments in the
  // rendered video, and rendered_holds '7' the hold that went into it.
  w.exec(fmt::format(
      "INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES ('rr', 'Trip', 120, 't');"
      "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) VALUES "
      "('rr', 0, 'aa', '/a.mp4', 0, 60000), ('rr', 1, 'bb', '/b.mp4', 60000, 60000);"
      "INSERT INTO runs (id, file_hash, source_file, created_at, settings, cut_path, output_dir, cut_signature, joins, "
      "rendered_joins, rendered_holds, user_rating, user_reasons) VALUES (1, 'rr', '/a.mp4', '2026-01-02T03:04:05+00:00', "
      "'{{\"target_s\": 90, \"manual_times\": [], \"stills_asked\": 3, \"pace\": \"snappy\"}}', '{0}', '/out/Trip', "
      "'10,11,12', 'fade', 'cut', '7', 4, ' pace , ,music,');"
      // 10: in the video, trimmed since; 11: in the video, removed since; 12: second member, untouched;
      // 13: added by hand (no score), after the render; 14: added by a replacement; 15: not in the cut;
      // 16: a video outside the reel.
      "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
      "user_start_ms, user_end_ms, heuristic_score, auto_selected, user_added, user_kept, target_presence, created_at) "
      "VALUES (10, 1, 'aa', '/a.mp4', 1000, 5000, 1500, 4500, 2000, 4500, 0.9, 1, 0, NULL, 0.75, 't'),"
      "(11, 1, 'aa', '/a.mp4', 8000, 9000, NULL, NULL, NULL, NULL, 0.8, 1, 0, 0, NULL, 't'),"
      "(12, 1, 'bb', '/b.mp4', 5000, 9000, NULL, NULL, NULL, NULL, 0.7, 1, 0, NULL, 0.5, 't'),"
      "(13, 1, 'aa', '/a.mp4', 20000, 22000, NULL, NULL, 20500, 21000, NULL, 0, 1, NULL, NULL, 't'),"
      "(14, 1, 'bb', '/b.mp4', 1000, 2000, NULL, NULL, NULL, NULL, 0.4, 0, 1, NULL, 0.1, 't'),"
      "(15, 1, 'aa', '/a.mp4', 30000, 31000, NULL, NULL, NULL, NULL, 0.3, 0, 0, NULL, NULL, 't'),"
      "(16, 1, 'zz', '/z.mp4', 0, 1000, NULL, NULL, NULL, NULL, 0.9, 1, 0, NULL, NULL, 't');"
      "INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES "
      "(7, 10, 1, 'aa', 'ready', 'held', 1), (9, 10, 1, 'aa', 'ready', 'partly', 1), (8, 12, 1, 'bb', 'ready', 'blurry', 1),"
      "(5, 14, 1, 'bb', 'tracking', NULL, 1);"
      "INSERT INTO stills (id, run_id, file_hash, frame_ms, output_path, category, chosen, user_kept, user_added) VALUES "
      "(1, 1, 'bb', 7000, '{1}/s2.jpg', 'moment', 1, NULL, 0), (2, 1, 'aa', 3000, '{1}/s1.jpg', 'moment', 1, 0, 0),"
      "(3, 1, 'aa', 21000, '{1}/s3.jpg', NULL, 0, NULL, 1), (4, 1, 'aa', 100, NULL, 'moment', 1, NULL, 0),"
      "(5, 1, 'aa', 200, '{1}/s0.jpg', 'moment', 0, NULL, 0), (6, 1, 'zz', 300, '{1}/z.jpg', 'moment', 1, NULL, 0)",
      cut_path, stills_dir));
}

TEST(Results, AnswersTheMadeViewOfAReelRun) {
  CutWorld w;
  // Points Orvy's output folder at the temporary folder, where the cut and stills below lie.
  // Without it their paths would be outside the folders the command lets the page load from.
  testing::ScopedEnv output("ORVY_OUTPUT_DIR", (w.dir.path() / "out").string());
  const std::string cut = (w.dir.path() / "out/Trip/cut.mp4").string();
  // Written before the call, because cut_written_ms is taken from the file on disk and is null
  // when the file is missing.
  testing::write_file(cut, "mp4");
  const std::string stills = (w.dir.path() / "out/Trip/Stills").string();
  seed_reel_run(w, cut, stills);
  Json v = results_of(w, {{"fileHash", "rr"}});

  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"run_id", "user_rating", "user_reasons", "run_at", "cut_path",
                                                  "cut_written_ms", "output_dir", "cut_seconds", "clips", "stills",
                                                  "needs_recut", "was_clips", "was_seconds", "cut_clips", "joins",
                                                  "featuring", "asked_seconds", "chose_seconds", "stills_asked"}));
  EXPECT_EQ(v["run_id"], 1);
  EXPECT_EQ(v["user_rating"], 4);
  // The stored ' pace , ,music,' is split at commas, each piece trimmed and the empty ones
  // dropped, which leaves two.
  EXPECT_EQ(v["user_reasons"], Json({"pace", "music"}));
  EXPECT_EQ(v["run_at"], "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(v["cut_path"], cut);
  // The bound is in milliseconds and falls in November 2023; a time given in seconds would be far
  // below it.
  EXPECT_GT(v["cut_written_ms"].get<int64_t>(), 1'700'000'000'000);  // written just now
  EXPECT_EQ(v["output_dir"], "/out/Trip");
  // Kept now: 10 (2.5 s), 12 (4 s), 13 (0.5 s), 14 (1 s), 16 (1 s, counted though outside the reel).
  EXPECT_EQ(v["clips"], 5);
  // 2.5 + 4 + 0.5 + 1 + 1. Segments 10 and 13 count with the user's trimmed times: 2000 to 4500 ms
  // and 20500 to 21000 ms.
  EXPECT_EQ(v["cut_seconds"].dump(), "9.0");
  // Rendered: 10 (3 s), 11 (1 s), 12 (4 s).
  EXPECT_EQ(v["was_clips"], 3);
  // Segment 10 counts 3 s here, from its cut_start_ms 1500 to cut_end_ms 4500, because the user's
  // trim to 2000 came after the render.
  EXPECT_EQ(v["was_seconds"].dump(), "8.0");
  // The kept set 10, 12, 13, 14, 16 is not the rendered 10, 11, 12, and 10 has been trimmed
  // besides.
  EXPECT_EQ(v["needs_recut"], true);
  // "wanted" is the run's joins column and "rendered" its rendered_joins. The false for dips goes
  // with the pace "snappy" in the settings.
  EXPECT_EQ(v["joins"].dump(), R"({"wanted":"fade","rendered":"cut","dips":false})");
  // The empty manual_times list does not cancel the asked length; a list with times in it does,
  // and the answer is then null.
  EXPECT_EQ(v["asked_seconds"].dump(), "90.0");
  // 3 + 1 + 4 + 1: the saved window of 10 (1500 to 4500 ms) is used, neither its full 4 s nor the
  // user's 2.5 s. Segment 11 still counts although the user removed it.
  EXPECT_EQ(v["chose_seconds"].dump(), "9.0");  // the worker's windows of 10, 11, 12 and 16
  EXPECT_EQ(v["stills_asked"], 3);
  EXPECT_EQ(v["featuring"], nullptr);  // no targets in the settings

  const Json& m = v["cut_clips"];
  // Stops the test on a wrong size, since indexing a const Json array past its end is undefined.
  ASSERT_EQ(m.size(), 5u);  // 15 was never in the cut; 16 lies outside the reel
  EXPECT_EQ(keys_of(m[0]), (std::vector<std::string>{"id", "start_s", "end_s", "trimmed", "saved_start_s",
                                                     "saved_end_s", "kept", "added", "marked", "in_video", "hold",
                                                     "hold_id", "held_in_video", "rendered_hold_id", "presence"}));
  // The user's 2.0 to 4.5 is shown and the rendered 1.5 to 4.5 is given as saved. Holds 7 and 9
  // are both ready and current; the one with the higher id, 9, is reported. The video was rendered
  // with 7, so held_in_video is false.
  EXPECT_EQ(m[0].dump(),
            R"({"id":10,"start_s":2.0,"end_s":4.5,"trimmed":true,"saved_start_s":1.5,"saved_end_s":4.5,"kept":null,)"
            R"("added":false,"marked":false,"in_video":true,"hold":"partly","hold_id":9,"held_in_video":false,)"
            R"("rendered_hold_id":7,"presence":0.75})");
  // Removed by the user but still listed, because the rendered video contains it. With no trimmed
  // times of either sort, the span is start_ms to end_ms.
  EXPECT_EQ(m[1].dump(),
            R"({"id":11,"start_s":8.0,"end_s":9.0,"trimmed":false,"saved_start_s":null,"saved_end_s":null,)"
            R"("kept":false,"added":false,"marked":false,"in_video":true,"hold":"none","hold_id":null,)"
            R"("held_in_video":false,"rendered_hold_id":null,"presence":null})");
  // Added after the render and trimmed: no saved span; added by hand: marked.
  EXPECT_EQ(m[2]["id"], 13);
  EXPECT_EQ(m[2]["start_s"].dump(), "20.5");
  EXPECT_EQ(m[2]["trimmed"], true);
  EXPECT_EQ(m[2]["saved_start_s"], nullptr);
  EXPECT_EQ(m[2]["added"], true);
  EXPECT_EQ(m[2]["marked"], true);
  // The second member's moments sit after the first's, on the reel's clock.
  EXPECT_EQ(m[3]["id"], 14);
  // bb starts at 60 s, so 1000 ms into it is 61.0. Clips are ordered by this clock and not by id,
  // which is why 14 comes before 12.
  EXPECT_EQ(m[3]["start_s"].dump(), "61.0");
  EXPECT_EQ(m[3]["added"], true);
  EXPECT_EQ(m[3]["marked"], false);  // a replacement has a score
  // Hold 5 has no quality yet; its status is passed on as it stands.
  EXPECT_EQ(m[3]["hold"], "tracking");
  EXPECT_EQ(m[4]["id"], 12);
  EXPECT_EQ(m[4]["start_s"].dump(), "65.0");
  EXPECT_EQ(m[4]["end_s"].dump(), "69.0");
  EXPECT_EQ(m[4]["hold"], "failed");  // ready, but of a quality that holds nothing

  const Json& s = v["stills"];
  // Stills 1, 2 and 3 remain. Still 4 has no picture path, 5 was neither chosen nor added by the
  // user, and 6 belongs to a video outside the reel.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(keys_of(s[0]), (std::vector<std::string>{"id", "time_s", "path", "category", "kept", "added"}));
  // A dropped still (user_kept 0) stays in the list with kept false, so it can be shown and taken
  // back.
  EXPECT_EQ(s[0].dump(),
            R"({"id":2,"time_s":3.0,"path":")" + stills + R"(/s1.jpg","category":"moment","kept":false,"added":false})");
  // Not chosen by the worker, but user_added is enough to list it.
  EXPECT_EQ(s[1].dump(),
            R"({"id":3,"time_s":21.0,"path":")" + stills + R"(/s3.jpg","category":null,"kept":null,"added":true})");
  // Last by the reel's clock despite its low id: 60 s + 7 s = 67 s, after 3 s and 21 s.
  EXPECT_EQ(s[2]["id"], 1);
  EXPECT_EQ(s[2]["time_s"].dump(), "67.0");

  // The page may load the cut and the stills.
  EXPECT_TRUE(w.app.app().asset_scope().is_allowed(cut));
  testing::write_file(stills + "/s3.jpg", "jpg");  // the scope allows only what is there
  EXPECT_TRUE(w.app.app().asset_scope().is_allowed(stills + "/s3.jpg"));

  // The library is a file anything may write: a path it names outside the
  // folders Orvy makes files in, or of another kind, is not let in.
  const std::string key = (w.dir.path() / ".ssh/id.jpg").string(), text = stills + "/notes.txt";
  // Each path breaks one rule alone: the key has a picture's ending but lies outside the output
  // folder, and the notes lie among the stills but are not a picture. Both files are written, so a
  // refusal below cannot come from a missing file.
  testing::write_file(key, "key");
  testing::write_file(text, "text");
  w.exec("UPDATE stills SET output_path = '" + key + "' WHERE id = 2; UPDATE stills SET output_path = '" + text +
         "' WHERE id = 3");
  // Called for its side effect: answering the view is what opens paths to the page.
  results_of(w, {{"fileHash", "rr"}});
  EXPECT_FALSE(w.app.app().asset_scope().is_allowed(key));
  EXPECT_FALSE(w.app.app().asset_scope().is_allowed(text));

  // The cut file gone: no written time, the path still given.
  std::filesystem::remove(cut);
  Json gone = results_of(w, {{"fileHash", "rr"}});
  EXPECT_EQ(gone["cut_written_ms"], nullptr);
  EXPECT_EQ(gone["cut_path"], cut);
}

// Separates "no signature" from "a signature with nothing in it to read". NULL and the empty
// string fall back to auto_selected, while 'x' means a cut of no clips.
TEST(Results, ReadsTheRenderedCutFromItsSignature) {
  struct Case {
    const char* signature;  // SQL literal
    int was_clips;
  } cases[] = {
      {"' 12, 15 ,x,,20'", 3},  // 12, 15 and 20; the unreadable and empty pieces skipped
      {"''", 2},                 // empty: the worker's own choice (12 and 20)
      {"NULL", 2},
      {"'x'", 0},               // nothing readable
  };
  for (const auto& c : cases) {
    CutWorld w;
    // The signature goes in with its own SQL quotes, so that NULL can be a case too. Segment 15 is
    // not auto_selected, so it is counted just when the signature names it.
    w.exec(fmt::format(
        "INSERT INTO runs (id, file_hash, source_file, created_at, cut_signature) VALUES (1, 'aa', '/a', 't', {});"
        "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) VALUES "
        "(12, 1, 'aa', '/a', 0, 1000, 1, 't'), (15, 1, 'aa', '/a', 2000, 3000, 0, 't'), (20, 1, 'aa', '/a', 4000, 6000, 1, 't')",
        c.signature));
    Json v = results_of(w, {{"fileHash", "aa"}});
    EXPECT_EQ(v["was_clips"], c.was_clips) << c.signature;
  }
}

// target_s counts as asked unless manual_times holds times, duration is "auto" or the value is not
// a number. stills_asked has to be a whole number in range: -1, 12.5, "12" and 4294967296 (2 to
// the 32nd) all give null. The pace is matched with its letter case, so "Snappy" keeps dips true.
TEST(Results, ReadsWhatTheRunWasAskedFor) {
  struct Case {
    const char* settings;
    // Texts as dump() writes them, so that null, 12 and 90.0 stay distinct.
    std::string asked, stills_asked, dips;
  } cases[] = {
      {R"({"target_s": 90, "manual_times": [12.5, 40]})", "null", "null", "true"},
      {R"({"target_s": 90, "stills_asked": 12, "pace": "Snappy"})", "90.0", "12", "true"},
      {R"({"target_s": 30, "duration": "30s"})", "30.0", "null", "true"},
      {R"({"target_s": 90, "duration": "1.5m"})", "90.0", "null", "true"},
      // Auto: the target is the worker's own choice, not an ask.
      {R"({"target_s": 3.0, "duration": "auto"})", "null", "null", "true"},
      {R"({"target_s": 45.5, "stills_asked": -1, "pace": "snappy"})", "45.5", "null", "false"},
      {R"({"target_s": "90", "stills_asked": 12.5})", "null", "null", "true"},
      {R"({"stills_asked": "12"})", "null", "null", "true"},
      {R"({"stills_asked": 4294967296})", "null", "null", "true"},
      {R"(not json)", "null", "null", "true"},
  };
  for (const auto& c : cases) {
    CutWorld w;
    w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/a', 't')");
    sqlite3_stmt* stmt = nullptr;
    // Bound as a parameter, so the quotes in the JSON need no escaping. The update has no WHERE
    // because the library holds a single run.
    sqlite3_prepare_v2(w.db->handle(), "UPDATE runs SET settings = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, c.settings, -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    Json v = results_of(w, {{"fileHash", "aa"}});
    EXPECT_EQ(v["asked_seconds"].dump(), c.asked) << c.settings;
    EXPECT_EQ(v["stills_asked"].dump(), c.stills_asked) << c.settings;
    // joins is answered even when the settings cannot be parsed; dips is then true.
    EXPECT_EQ(v["joins"]["dips"].dump(), c.dips) << c.settings;
  }
}

// Six of the seven segments are kept; the last was removed by the user. Of their presences 0.5,
// 0.9, 1, 0.6, NULL and 0.2, the first four count as with_them, so 0.5 itself is enough. Mode
// "anyone" gives null even with someone picked.
TEST(Results, SumsUpTheFeaturedPeople) {
  struct Case {
    const char* targets;  // the settings' targets member
    // "targets" counts the picked entries, with or without a class, while "classes" leaves out
    // those without one. A missing on_screen_s becomes 0.0.
    std::string expect;
  } cases[] = {
      {R"({"mode": "anyone", "picked": [{"class": "person"}]})", "null"},
      {"null", "null"},
      {R"({"mode": "only", "picked": [{"id": 1, "class": "person"}, {"id": 2, "class": "animal"}], "on_screen_s": 42})",
       R"({"mode":"only","targets":2,"classes":["person","animal"],"with_them":4,"clips":6,"on_screen_s":42.0})"},
      {R"({"mode": "mostly", "picked": [{"id": 1}, {"id": 2, "class": "dog"}]})",
       R"({"mode":"mostly","targets":2,"classes":["dog"],"with_them":4,"clips":6,"on_screen_s":0.0})"},
  };
  for (const auto& c : cases) {
    CutWorld w;
    w.exec(fmt::format(
        "INSERT INTO runs (id, file_hash, source_file, created_at, settings) VALUES (1, 'aa', '/a', 't', "
        "'{{\"targets\": {}}}');"
        "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_kept, "
        "target_presence, created_at) VALUES (1, 'aa', '/a', 0, 1, 1, NULL, 0.5, 't'), (1, 'aa', '/a', 0, 1, 1, NULL, 0.9, 't'),"
        "(1, 'aa', '/a', 0, 1, 1, NULL, 1, 't'), (1, 'aa', '/a', 0, 1, 1, NULL, 0.6, 't'), (1, 'aa', '/a', 0, 1, 1, NULL, NULL, 't'),"
        "(1, 'aa', '/a', 0, 1, 1, NULL, 0.2, 't'), (1, 'aa', '/a', 0, 1, 1, 0, 0.9, 't')",
        c.targets));
    EXPECT_EQ(results_of(w, {{"fileHash", "aa"}})["featuring"].dump(), c.expect) << c.targets;
  }
}

// Tables or columns an older library lacks must not fail the call: what depended on them comes
// back as null, false or "none".
TEST(Results, ReadsAnOlderLibrary) {
  for (Layout layout : {Layout::BeforeCutEdits, Layout::WithoutHoldsOrReels}) {
    CutWorld w(layout);
    w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/a', 't');"
           "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, user_kept, "
           "created_at) VALUES (1, 1, 'aa', '/a', 0, 2000, 1, 0, 't'), (2, 1, 'aa', '/a', 3000, 4000, 0, NULL, 't');"
           "INSERT INTO stills (run_id, file_hash, frame_ms, output_path, chosen) VALUES (1, 'aa', 10, '/s.jpg', 1),"
           "(1, 'aa', 20, '/t.jpg', 0)");
    Json v = results_of(w, {{"fileHash", "aa"}});
    EXPECT_EQ(v["joins"], nullptr);
    EXPECT_EQ(v["featuring"], nullptr);
    EXPECT_EQ(v["stills"].size(), 1u);
    // Segment 1 is listed although the user removed it; segment 2 was never selected. The
    // assertion also guards the [0] below.
    ASSERT_EQ(v["cut_clips"].size(), 1u);
    EXPECT_EQ(v["cut_clips"][0]["added"], false);
    EXPECT_EQ(v["cut_clips"][0]["hold"], "none");
    if (layout == Layout::BeforeCutEdits) {
      EXPECT_EQ(v["clips"], 1);  // the older kept rule ignores the user's removal
      EXPECT_EQ(v["user_reasons"], Json::array());
    }
  }
}

// SQLite stores text it cannot convert as text, even in an integer column, so 'soon' gets in and
// fails on reading. One such row fails the whole call; it is not skipped.
TEST(Results, FailsOnAnUnreadableRow) {
  CutWorld w;
  w.exec("INSERT INTO runs (id, file_hash, source_file, created_at) VALUES (1, 'aa', '/a', 't');"
         "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, auto_selected, created_at) "
         "VALUES (1, 1, 'aa', '/a', 'soon', 2000, 1, 't')");
  EXPECT_TRUE(w.call("results", {{"fileHash", "aa"}}).error_text().starts_with("Invalid column type"));
}

}  // namespace
}  // namespace orvy::cuts
