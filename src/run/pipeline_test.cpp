/*
 * Checks cut making at three levels. The argument builders are called directly and their lists
 * compared, first whole and in order, then rule by rule from a table. The command is then run with
 * shell scripts as the worker, to see what is refused, what is passed on and how an exit code is
 * answered. The last test runs the built worker on generated videos and looks at the files, the
 * progress events and the database it leaves.
 */
#include "run/pipeline.h"

#include <cmath>

#include <sqlite3.h>

#include "core/process.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::run {
namespace {

using namespace test;
using Args = std::vector<std::string>;

PipelineRequest base_request() {
  // The least a request needs; other fields keep their defaults. The preset "action" matters: with
  // captions and transcription off it adds --no-transcribe, so cases about that flag set the
  // preset themselves.
  PipelineRequest r;
  r.paths = {"/v/a.mp4"};
  r.duration = "30s";
  r.preset = "action";
  r.stills = 6;
  return r;
}

// True when `want` appears in `args` as consecutive items.
bool has_run(const Args& args, const Args& want) {
  // Finds the items side by side, so a flag followed by the wrong value doesn't count as a match.
  return std::search(args.begin(), args.end(), want.begin(), want.end()) != args.end();
}

bool has_flag(const Args& args, const std::string& flag) {
  // Compares whole items, and values as well as flags: an item that merely starts with the flag
  // isn't found.
  return std::find(args.begin(), args.end(), flag) != args.end();
}

TEST(PipelineArgs, TheWholeListInOrder) {
  // With default settings only the fixed flags, the request's required values and --no-transcribe
  // appear; this is the list the next one grows from.
  auto s = settings::default_settings();
  EXPECT_EQ(pipeline_worker_args(base_request(), s),
            (Args{"process", "/v/a.mp4", "--project-folder", "--no-draft", "--duration", "30s", "--prefer", "action",
                  "--stills", "6", "--no-transcribe", "--use-premade"}));

  // Nearly every option at once, to pin the order. The blanks tell which values are trimmed: joins
  // and look_for lose them, while pace, name and the project's name keep them.
  auto r = base_request();
  r.paths = {"/v/a.mp4", "/v/-b.mp4"};
  r.pace = " snappy";
  r.joins = " fade ";
  r.use_api = false;
  r.look_for = "  the dog ";
  r.focus = "funny";
  r.fast = true;
  r.at = "1.50,3.00";
  r.only_manual = true;
  r.targets = {3, 7};
  r.featuring = "only";
  r.mark = true;
  r.no_people = true;
  r.from_s = 12;
  // The end lies before the start, and both are still passed: the builder formats each number
  // without comparing them.
  r.to_s = 0.25;
  r.name = " Best bits ";
  r.file_hash = "abc";
  r.premake = true;
  s.project_names["abc"] = {.name = " Trip ", .folder = ""};
  s.hwaccel = false;
  s.advanced.picky = "relaxed";
  s.advanced.lead_in = 5.0;
  s.advanced.lead_out = 0.25;
  // Outside the 0 to 5 seconds allowed, so the expected list has no --fade-length, while the
  // lead-in of exactly 5.0 is kept and written as "5".
  s.advanced.fade_length = 6;
  s.advanced.vary = false;
  EXPECT_EQ(pipeline_worker_args(r, s),
            (Args{"process", "/v/a.mp4", "/v/-b.mp4", "--project-folder", "--project-name", " Trip ", "--no-draft",
                  "--duration", "30s", "--prefer", "action", "--stills", "6", "--pace", " snappy", "--joins", "fade",
                  "--no-api", "--look-for", "the dog", "--focus", "funny", "--fast", "--at", "1.50,3.00",
                  "--only-manual", "--targets", "3,7", "--featuring", "only", "--mark", "--no-people", "--from",
                  "12.000", "--to", "0.250", "--no-hwaccel", "--floor", "0.35", "--lead-in", "5", "--lead-out", "0.25",
                  "--no-vary", "--no-transcribe", "--name", " Best bits ", "--premake"}));
}

TEST(PipelineArgs, RulesAndEdgeCases) {
  struct Case {
    std::string what;
    // Changes a fresh request and fresh settings; whatever it leaves alone keeps the base values.
    std::function<void(PipelineRequest&, settings::Settings&)> set;
    std::vector<Args> present;  // runs that must appear
    Args absent;                // flags that must not
  };
  const Case cases[] = {
      {"useApi true adds nothing", [](auto&, auto&) {}, {}, {"--no-api", "--fast", "--no-cut", "--focus"}},
      {"preset auto, captions and transcribe off: no transcription flag",
       [](auto& r, auto&) { r.preset = "auto"; }, {}, {"--transcribe", "--no-transcribe"}},
      {"preset speech", [](auto& r, auto&) { r.preset = "speech"; }, {{"--transcribe"}}, {"--no-transcribe"}},
      {"settings transcribe on", [](auto& r, auto& s) { r.preset = "auto"; s.transcribe = true; }, {{"--transcribe"}}, {}},
      {"a look with captions none switches the advanced captions off",
       [](auto& r, auto& s) {
         // The preset is "auto" so that the transcription flags show the effect of the captions
         // alone. With captions still on there would be --transcribe, and with the base preset
         // there would be --no-transcribe.
         s.advanced.captions = true;
         r.preset = "auto";
         r.look = CutLook{.captions = "none"};
       },
       {{"--look"}}, {"--burn-captions", "--captions", "--transcribe", "--no-transcribe"}},
      {"advanced captions on: burned in, transcribed, style flags",
       [](auto& r, auto& s) { s.advanced.captions = true; s.clip_style.captions = "box"; },
       {{"--burn-captions"}, {"--captions", "box"}, {"--transcribe"}}, {"--no-transcribe"}},
      {"format 4:3 is ignored and the advanced format stays",
       [](auto& r, auto& s) { r.format = "4:3"; s.advanced.format = "16:9"; }, {{"--format", "16:9"}}, {}},
      {"a look's shape wins over the format argument",
       [](auto& r, auto&) { r.format = "9:16"; r.look = CutLook{.captions = "bold", .shape = "1:1"}; },
       {{"--format", "1:1"}, {"--burn-captions"}}, {}},
      {"targets with featuring anyone: no people flags",
       [](auto& r, auto&) { r.targets = {3, 7}; r.featuring = "anyone"; r.mark = true; }, {},
       {"--targets", "--featuring", "--mark"}},
      {"featuring only becomes mostly when the settings say mostly",
       [](auto& r, auto& s) { r.targets = {3, 7}; r.featuring = "only"; s.advanced.featuring = "mostly"; },
       {{"--targets", "3,7", "--featuring", "mostly"}}, {"--mark"}},
      {"no targets: no featuring", [](auto& r, auto&) { r.featuring = "only"; r.mark = true; }, {},
       {"--featuring", "--mark"}},
      {"fromS -1 and NaN are dropped", [](auto& r, auto&) { r.from_s = -1; r.to_s = std::nan(""); }, {},
       {"--from", "--to"}},
      {"a lead-in of 6 or -1 gives none",
       [](auto&, auto& s) { s.advanced.lead_in = 6; s.advanced.lead_out = -1; }, {}, {"--lead-in", "--lead-out"}},
      {"fade length written plainly", [](auto&, auto& s) { s.advanced.fade_length = 0.1; }, {{"--fade-length", "0.1"}}, {}},
      {"picky floor", [](auto&, auto& s) { s.advanced.picky = "picky"; }, {{"--floor", "0.55"}}, {}},
      {"balanced or unknown picky: no floor", [](auto&, auto& s) { s.advanced.picky = "Picky"; }, {}, {"--floor"}},
      {"noCut: no style flags, no look, but captions and format still follow the advanced options",
       [](auto& r, auto& s) {
         // The brand, the highlight and the look would each add something to a normal cut, so
         // their absence shows that noCut switches the whole styling step off. The captions of the
         // look still count, since they are settled before that step.
         r.no_cut = true;
         r.brand = true;
         r.look = CutLook{.captions = "pop"};
         s.clip_style.highlight = "lilac";
         s.advanced.format = "9:16";
       },
       {{"--no-cut"}, {"--burn-captions"}, {"--format", "9:16"}}, {"--look", "--highlight", "--captions"}},
      {"brand with a kit", [](auto& r, auto& s) {
         // The highlight comes from the kit whose id the request names; the settings' own clip
         // style isn't touched here.
         r.brand = true;
         r.kit = "k";
         s.brand_kits = {settings::BrandKit{.id = "k", .highlight = "lilac"}};
       },
       {{"--highlight", "lilac"}}, {}},
      {"name of spaces only", [](auto& r, auto&) { r.name = "   "; }, {}, {"--name"}},
      {"blank project name", [](auto& r, auto& s) {
         r.file_hash = "abc";
         s.project_names["abc"] = {.name = "  ", .folder = ""};
       },
       {}, {"--project-name"}},
      {"a recorded folder wins over the name", [](auto& r, auto& s) {
         // The two differ, so the result shows which one was taken.
         r.file_hash = "abc";
         s.project_names["abc"] = {.name = "Trip: 2024", .folder = "Trip- 2024 (2)"};
       },
       {{"--project-name", "Trip- 2024 (2)"}}, {}},
      {"a recorded folder with a blank name", [](auto& r, auto& s) {
         r.file_hash = "abc";
         s.project_names["abc"] = {.name = "", .folder = "Beach"};
       },
       {{"--project-name", "Beach"}}, {}},
      {"another project's record is not read", [](auto& r, auto& s) {
         // The request asks for "abc" and only "abd" is recorded, so a near match must not be
         // used.
         r.file_hash = "abc";
         s.project_names["abd"] = {.name = "Other", .folder = "Other"};
       },
       {}, {"--project-name"}},
      {"unknown focus and blank pace, joins, at and lookFor",
       [](auto& r, auto&) { r.focus = "Funny"; r.pace = " "; r.joins = ""; r.at = " "; r.look_for = "\t"; }, {},
       {"--focus", "--pace", "--joins", "--at", "--look-for"}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one case's changes can't reach the next.
    auto r = base_request();
    auto s = settings::default_settings();
    c.set(r, s);
    auto args = pipeline_worker_args(r, s);
    for (const auto& run : c.present) EXPECT_TRUE(has_run(args, run)) << c.what << ": " << run.front();
    for (const auto& flag : c.absent) EXPECT_FALSE(has_flag(args, flag)) << c.what << ": " << flag;
    // None of the cases sets premake, so the list must end with --use-premade whatever else was
    // added.
    EXPECT_EQ(args.back(), "--use-premade") << c.what;
  }
}

TEST(PipelineArgs, SmallBuilders) {
  EXPECT_EQ(time_range_args(12, 12.5), (Args{"--from", "12.000", "--to", "12.500"}));
  // Negative zero counts as not negative and is passed, infinity is dropped: one flag and its
  // value make two items.
  EXPECT_EQ(time_range_args(-0.0, std::numeric_limits<double>::infinity()).size(), 2u);
  EXPECT_EQ(plain_decimal(5.0), "5");
  EXPECT_EQ(plain_decimal(0.25), "0.25");
  EXPECT_EQ(plain_decimal(0.00001), "0.00001");
  // A third has no exact decimal form; 16 digits are the first that read back as the same double.
  EXPECT_EQ(plain_decimal(1.0 / 3), "0.3333333333333333");
}

// Runs the command through the host, with a worker script that each test writes for itself.
class RunPipeline : public WorkerFixture {
 protected:
  Json args(Json extra = Json::object()) {
    // The required arguments with plain values. "summary" isn't one the command reads, so each
    // call also shows that an unknown argument does no harm.
    Json a = {{"paths", {"/v/a.mp4"}}, {"duration", "30s"}, {"preset", "auto"}, {"stills", 0},
              {"useApi", true},         {"fast", false},    {"summary", "ignored"}};
    // A key given by the test replaces the default of the same name, or is added.
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
  }
};

TEST_F(RunPipeline, RefusesBeforeAnythingRuns) {
  // Leaves a file behind if it is ever started; the last check of this test relies on that.
  worker("echo ran > " + (dir_ / "ran").string());
  EXPECT_EQ(t_.call("run_pipeline", args({{"paths", {"v/a.mp4"}}})).error_text(),
            "\u201cv/a.mp4\u201d isn't a file Orvy can open.");
  EXPECT_EQ(t_.call("run_pipeline", args({{"paths", Json::array()}})).error_text(),
            "Nothing to cut \u2014 no source was given.");
  // Three ways to miss an unsigned 32-bit number: below zero, text instead of a number, and
  // 5000000000, which is above the largest value, 4294967295. The first and the last are called an
  // invalid value, the text an invalid type.
  EXPECT_EQ(t_.call("run_pipeline", args({{"stills", -1}})).error_text(),
            "invalid args `stills` for command `run_pipeline`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(t_.call("run_pipeline", args({{"stills", "6"}})).error_text(),
            "invalid args `stills` for command `run_pipeline`: invalid type: string \"6\", expected u32");
  EXPECT_EQ(t_.call("run_pipeline", args({{"stills", 5000000000LL}})).error_text(),
            "invalid args `stills` for command `run_pipeline`: invalid value: integer `5000000000`, expected u32");
  // A wrong field inside the look is reported under `look`, the argument it belongs to.
  EXPECT_EQ(t_.call("run_pipeline", args({{"look", {{"captions", 3}}}})).error_text(),
            "invalid args `look` for command `run_pipeline`: invalid type: integer `3`, expected a string");
  // Written only now, as the setting stops nothing but calls with premake.
  testing::write_file(work() / "settings.json", R"({"make_ahead": false})");
  EXPECT_EQ(t_.call("run_pipeline", args({{"premake", true}})).error_text(), "Making ahead is switched off in Settings.");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(RunPipeline, HandsTheListToTheWorkerAndAnswersItsOutcome) {
  // Records the arguments and the progress mode in separate files, then ends with code 3 to see
  // how a failure is answered.
  worker("for a in \"$@\"; do echo \"$a\"; done > " + (dir_ / "args").string() +
         "; echo \"$ORVY_PROGRESS\" > " + (dir_ / "progress").string() + "; exit 3");
  // A name that looks like a flag must reach the worker as the plain item after --name.
  auto r = t_.call("run_pipeline", args({{"name", "-x"}}));
  // The call itself succeeds although the worker failed; the failure is told inside the answer.
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value->dump(), R"({"ok":false,"code":3,"detail":"Orvy stopped partway (code 3) without saying why. Try again."})");
  EXPECT_EQ(testing::read_file(dir_ / "args"),
            "process\n/v/a.mp4\n--project-folder\n--no-draft\n--duration\n30s\n--prefer\nauto\n--stills\n0\n--name\n-x\n"
            "--use-premade\n");
  EXPECT_EQ(testing::read_file(dir_ / "progress"), "json\n");
  // Made ahead: in the background, without progress.
  r = t_.call("run_pipeline", args({{"premake", true}}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(testing::read_file(dir_ / "args").ends_with("--premake\n"));
  EXPECT_EQ(testing::read_file(dir_ / "progress"), "off\n");
}

// ---- with the real worker ----

fs::path make_video(const fs::path& where, int seconds, int tone) {
  // Two different moving pictures, each half as long as the video, joined so that the scene
  // changes in the middle: 90 seconds become 45 and 45. The halves are whole seconds, so an odd
  // length would leave the picture a second shorter than the sound.
  auto made = testing::make_test_video(
      where, {.pictures = fmt::format("testsrc2=s=320x180:r=25:d={0}[a];mandelbrot=s=320x180:r=25,trim=duration={0}[b];"
                                      "[a][b]concat=n=2:v=1:a=0[out0]",
                                      seconds / 2),
              .sound = fmt::format("sine=frequency={}:duration={}", tone, seconds)});
  EXPECT_TRUE(made) << made.error();
  return where;
}

double media_length(const fs::path& p) {
  ProcessOptions opt;
  opt.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", p.string()};
  auto r = run_captured(opt);
  // Gives 0 when ffprobe can't be run or prints no number, which fails the length check instead of
  // passing by chance.
  return r ? std::atof(r->out.c_str()) : 0.0;
}

int64_t count_rows(const fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  // Read-only, so a missing database is an error and isn't created empty by the check itself.
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  // Stays -1 when the query can't be prepared or gives no row, which keeps a failure apart from a
  // count of 0.
  int64_t n = -1;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  // Finalizing a null statement does nothing, so this also holds after a failed prepare. The
  // handle is closed even when opening failed, since SQLite may still have given one out.
  sqlite3_finalize(st);
  sqlite3_close_v2(h);
  return n;
}

TEST_F(RunPipeline, MakesACutWithTheRealWorker) {
  // The environment can name the build folder at run time; without it the path compiled in is
  // used.
  const char* build = std::getenv("ORVY_BUILD_DIR");
  fs::path worker_exe = fs::path(build ? build : ORVY_BUILD_DIR) / "pipeline" / "orvy";
  ASSERT_TRUE(fs::exists(worker_exe)) << worker_exe;
  // With exec the worker takes the shell's place, so its exit code and signals are its own, and
  // the quoted "$@" keeps paths with blanks in one piece.
  worker("exec '" + worker_exe.string() + "' \"$@\"");
  auto video = make_video(dir_ / "Ninety.mp4", 90, 440);
  auto r = t_.call("run_pipeline", args({{"paths", {video.string()}}, {"stills", 4}, {"joins", "fade"}}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ((*r.value)["ok"], true) << r.value->dump();

  std::vector<std::string> stages;
  // A stage may report many times in a row; repeats are folded so that only the order of the
  // stages is compared. A stage that came back later would show up again.
  for (const auto& e : progress_events())
    if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
  // The cut is ready before the run hears it for the words file beside it.
  EXPECT_EQ(stages, (std::vector<std::string>{"probe", "analyse", "detect", "candidates", "rank", "select", "assemble",
                                              "stills", "ready", "done"}));
  fs::path cut = dir_ / "out" / "Ninety" / "Highlight cut" / "Ninety.mp4";
  EXPECT_EQ(progress_events().back()["cut_path"], cut.string());
  // The request asks for 30 seconds; a second either way is allowed, as cuts and fades needn't add
  // up exactly.
  EXPECT_NEAR(media_length(cut), 30.0, 1.0);
  fs::path db = work() / "orvy.db";
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM runs WHERE cut_path IS NOT NULL"), 1);
  EXPECT_GE(count_rows(db, "SELECT COUNT(*) FROM segments WHERE auto_selected = 1"), 3);
  // The same number as the stills asked for above.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM stills WHERE output_path IS NOT NULL"), 4);

  // The library and the list of cuts must show the one run just made, with the paths given and
  // reported above.
  auto library = t_.call("library", Json::object());
  ASSERT_TRUE(library.ok()) << library.error_text();
  ASSERT_EQ(library.value->size(), 1u);
  EXPECT_EQ((*library.value)[0]["source_file"], video.string());
  auto cuts = t_.call("cuts_made", Json::object());
  ASSERT_TRUE(cuts.ok()) << cuts.error_text();
  ASSERT_EQ(cuts.value->size(), 1u);
  EXPECT_EQ((*cuts.value)[0]["cut_path"], cut.string());

  // Two videos make a reel.
  auto second = make_video(dir_ / "Other.mp4", 8, 660);
  auto short_one = make_video(dir_ / "Short.mp4", 6, 330);
  // The same work folder is used again, so the reel is added to the database that already holds
  // the first run.
  r = t_.call("run_pipeline", args({{"paths", {second.string(), short_one.string()}}, {"duration", "auto"}}));
  // The answer is read only after ok() holds, and the message picks the error text otherwise, so a
  // failed call is reported instead of touching a missing value.
  ASSERT_TRUE(r.ok() && (*r.value)["ok"] == true) << (r.ok() ? r.value->dump() : r.error_text());
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM reels"), 1);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM reel_members"), 2);
  // The reel has a run of its own under its own file hash; the join finds just that run and leaves
  // out the single cut made before.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM runs r JOIN reels e ON e.file_hash = r.file_hash"), 1);
}

}  // namespace
}  // namespace orvy::run
