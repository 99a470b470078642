// The process verb: its command line, the moment picking, and the real worker
// making cuts and stills from small generated videos into a scratch library.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "analysis/moments.h"
#include "core/hash.h"
#include "files.h"
#include "media_tools.h"
#include "render/render_options.h"
#include "speech/transcriber.h"
#include "test_support.h"
#include "testing/word_alignment.h"
#include "verbs/process_options.h"

namespace orvy::worker {
namespace {

using testing::expect_analysis_moves;
using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;

TEST(ProcessArgs, ReadsEveryValueAsGivenAndRefusesBadLines) {
  auto o = parse_process_args({"/v/a.mp4", "--project-folder", "--name", "-odd", "--duration", "30s", "--stills", "6",
                               "--targets", "3, 7", "--from", "-1", "--lead-in", "0.5", "--look", "{\"frame\":\"fit\"}",
                               "/v/b.mp4", "--no-transcribe", "--premake"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->paths, (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
  EXPECT_EQ(o->name, "-odd");
  EXPECT_EQ(o->duration, "30s");
  EXPECT_EQ(o->stills, 6);
  EXPECT_EQ(o->targets, (std::vector<int64_t>{3, 7}));
  EXPECT_EQ(o->from_s, -1.0);
  EXPECT_EQ(o->lead_in, 0.5);
  EXPECT_EQ(o->transcribe, false);
  EXPECT_TRUE(o->premake && o->project_folder);
  // The premade key leaves the make-ahead switches out, so both runs match.
  auto later = parse_process_args({"/v/a.mp4", "--project-folder", "--name", "-odd", "--duration", "30s", "--stills",
                                   "6", "--targets", "3, 7", "--from", "-1", "--lead-in", "0.5", "--look",
                                   "{\"frame\":\"fit\"}", "/v/b.mp4", "--no-transcribe", "--use-premade"});
  ASSERT_TRUE(later);
  EXPECT_EQ(o->identity, later->identity);

  struct Bad { VerbArgs args; std::string error; };
  const Bad bad[] = {
      {{"/v/a.mp4", "--colour", "red"}, "Orvy does not know the option --colour."},
      {{"/v/a.mp4", "--name"}, "The option --name needs a value."},
      {{"/v/a.mp4", "--from", "soon"}, "The option --from takes a number, not \"soon\"."},
      {{"/v/a.mp4", "--stills", "-2"}, "The option --stills takes a whole number from 0 to 1000, not \"-2\"."},
      {{"--duration", "30s"}, "Nothing to cut — no source was given."},
  };
  for (const auto& b : bad) {
    auto r = parse_process_args(b.args);
    ASSERT_FALSE(r) << b.error;
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(ProcessPlan, TargetLengths) {
  struct Case { std::string duration; double usable, want; };
  const Case cases[] = {{"30s", 200, 30}, {"60s", 200, 60}, {"90s", 200, 90}, {"3m", 600, 180},
                        {"30s", 10, 10},  {"auto", 600, 90}, {"auto", 60, 15}, {"auto", 240, 40},
                        {"soon", 600, 90}, {"0s", 60, 15}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(target_seconds(c.duration, c.usable), c.want) << c.duration;
}

TEST(ProcessPlan, CandidatesFollowShotsAndAShortVideoIsOneMoment) {
  Signals s;
  s.duration_s = 12;
  s.motion.assign(48, 2.0);
  s.motion[20] = 90;  // the cut itself, not motion of the second shot
  s.shot_changes_s = {5.0};
  s.loudness.assign(48, -20.0);
  auto list = candidates_of(0, s, 4);
  ASSERT_EQ(list.size(), 3u);  // 0-5 s as one, 5-12 s as two
  EXPECT_EQ(list[0].end_ms, 5000);
  EXPECT_EQ(list[1].start_ms, 5000);
  EXPECT_EQ(list[2].end_ms, 12000);
  EXPECT_DOUBLE_EQ(list[0].voice, 1.0);
  EXPECT_NEAR(list[1].motion, 2.0 / 255.0, 1e-9);

  Signals tiny;
  tiny.duration_s = 0.8;
  tiny.motion = {0, 2, 2};
  tiny.loudness = {-90, -90, -90};
  list = candidates_of(1, tiny, 4);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].member, 1u);
  EXPECT_EQ(list[0].end_ms, 800);
  EXPECT_DOUBLE_EQ(list[0].voice, 0.0);
}

std::vector<Candidate> row(std::initializer_list<double> scores, int64_t len_ms = 4000) {
  std::vector<Candidate> list;
  int64_t at = 0;
  for (double s : scores) {
    Candidate c;
    c.start_ms = at;
    c.end_ms = at + len_ms;
    c.score = s;
    list.push_back(c);
    at += len_ms;
  }
  return list;
}

TEST(ProcessPlan, SelectionFillsTheLengthWithTheBestMoments) {
  std::vector<MemberSpan> members = {{0, 40000}};
  auto list = row({0.1, 0.9, 0.2, 0.8, 0.3, 1.0, 0.0, 0.7, 0.4, 0.5});
  SelectRules rules;
  rules.target_s = 10;
  rules.vary = false;
  auto picked = select_moments(list, members, rules);
  // 1.0, 0.9 and 0.8 in reel order; the third is shortened to land on 10 s.
  ASSERT_EQ(picked, (std::vector<size_t>{1, 3, 5}));
  int64_t total = 0;
  for (size_t p : picked) total += list[p].cut_end_ms - list[p].cut_start_ms;
  EXPECT_EQ(total, 10000);
  EXPECT_EQ(list[3].cut_end_ms - list[3].cut_start_ms, 2000);

  // A floor that leaves nothing still gives the best moment; lead-in and
  // lead-out widen the rendered span inside the video.
  list = row({0.1, 0.2, 0.3});
  rules.floor = 0.9;
  rules.lead_in_s = 1;
  rules.lead_out_s = 1;
  picked = select_moments(list, {{0, 12000}}, rules);
  ASSERT_EQ(picked, (std::vector<size_t>{2}));
  EXPECT_EQ(list[2].cut_start_ms, 7000);
  EXPECT_EQ(list[2].cut_end_ms, 12000);
}

TEST(ProcessPlan, VaryOnlyDecidesBetweenMomentsOfCloseScores) {
  std::vector<MemberSpan> members = {{0, 120000}};
  auto place = [](std::vector<std::pair<int64_t, double>> at_score) {
    std::vector<Candidate> list;
    for (auto [at, score] : at_score) {
      Candidate c;
      c.start_ms = at;
      c.end_ms = at + 4000;
      c.score = score;
      list.push_back(c);
    }
    return list;
  };
  SelectRules rules;
  rules.target_s = 8;
  // The runner-up is next to the best one, but the far one is clearly weaker:
  // the runner-up goes in.
  auto list = place({{0, 1.0}, {4000, 0.9}, {60000, 0.75}});
  EXPECT_EQ(select_moments(list, members, rules), (std::vector<size_t>{0, 1}));
  // Nearly as good and far away: the cut is spread.
  list = place({{0, 1.0}, {4000, 0.95}, {60000, 0.93}});
  EXPECT_EQ(select_moments(list, members, rules), (std::vector<size_t>{0, 2}));
  rules.vary = false;
  list = place({{0, 1.0}, {4000, 0.95}, {60000, 0.93}});
  EXPECT_EQ(select_moments(list, members, rules), (std::vector<size_t>{0, 1}));
}

TEST(ProcessPlan, MomentEdgesSnapToShotsAndPausesAndStillsKeepAwayFromCuts) {
  Signals s;
  s.duration_s = 20;
  s.shot_changes_s = {5.0, 12.0};
  s.listened = true;
  s.words = {{"so", 6.0, 6.3}, {"we", 6.35, 6.6}, {"went", 9.0, 9.4}, {"home", 9.45, 9.9}};
  Edges e = edges_of(s);
  EXPECT_EQ(e.shots_ms, (std::vector<int64_t>{5000, 12000}));
  EXPECT_EQ(e.pauses_ms, (std::vector<int64_t>{5850, 7800, 10050}));

  std::vector<Candidate> list(3);
  list[0].start_ms = 5600, list[0].end_ms = 8300;    // start near a cut, end near a pause
  list[1].start_ms = 11500, list[1].end_ms = 12300;  // would shrink under a second: kept
  list[2].start_ms = 14000, list[2].end_ms = 17000;  // nothing near
  snap_to_edges(list, {e});
  EXPECT_EQ(list[0].start_ms, 5000);
  EXPECT_EQ(list[0].end_ms, 7800);
  EXPECT_EQ(list[1].start_ms, 11500);
  EXPECT_EQ(list[1].end_ms, 12300);
  EXPECT_EQ(list[2].start_ms, 14000);
  EXPECT_EQ(list[2].end_ms, 17000);

  hear_candidates(list, {s});
  EXPECT_EQ(list[0].transcript, "so we");
  EXPECT_NEAR(list[0].voice, 0.55 / 2.8, 1e-9);
  EXPECT_EQ(list[2].transcript, "");

  // A lead-in never reaches back over the cut the moment starts on.
  SelectRules rules;
  rules.target_s = 3;
  rules.lead_in_s = 1;
  rules.edges = {e};
  std::vector<Candidate> one(1, list[0]);
  one[0].score = 1;
  select_moments(one, {{0, 20000}}, rules);
  EXPECT_EQ(one[0].cut_start_ms, 5000);

  Candidate c;
  c.start_ms = 0, c.end_ms = 9800;
  EXPECT_EQ(still_frame_ms(c, 0.5, e), 4750);  // 4900 is too close to the cut at 5000
  c.end_ms = 10200;
  EXPECT_EQ(still_frame_ms(c, 0.5, e), 5250);
  c.start_ms = 5000;
  EXPECT_EQ(still_frame_ms(c, 0.0, e), 5250);  // the moment's first frame is the cut itself
}

TEST(ProcessPlan, ManualMomentsGoInAndOnlyManualKeepsToThem) {
  std::vector<MemberSpan> members = {{0, 10000}, {10000, 10000}};
  auto manual = manual_moments("3.00, 14.50,bad,99", members, 4);
  ASSERT_EQ(manual.size(), 2u);
  EXPECT_EQ(manual[1].member, 1u);
  EXPECT_EQ(manual[1].start_ms, 2500);
  EXPECT_EQ(manual[1].end_ms, 6500);
  auto list = row({0.5, 0.9});
  list.insert(list.end(), manual.begin(), manual.end());
  SelectRules rules;
  rules.target_s = 60;
  rules.only_manual = true;
  auto picked = select_moments(list, members, rules);
  EXPECT_EQ(picked, (std::vector<size_t>{2, 3}));
}

TEST(ProcessPlan, OutputSizes) {
  EXPECT_EQ(output_size("source", "source", 1280, 720), std::make_pair(1280, 720));
  EXPECT_EQ(output_size("9:16", "1080", 1280, 720), std::make_pair(1080, 1920));
  EXPECT_EQ(output_size("1:1", "source", 640, 360), std::make_pair(360, 360));
  EXPECT_EQ(output_size("16:9", "720", 720, 1280), std::make_pair(1280, 720));
}

// ---- the real worker ----

double media_length(const fs::path& p) {
  ProcessOptions opt;
  opt.argv = {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", p.string()};
  auto r = run_captured(opt);
  return r ? std::atof(r->out.c_str()) : 0.0;
}

struct Db {
  sqlite3* h = nullptr;
  explicit Db(const fs::path& p) { sqlite3_open_v2(p.c_str(), &h, SQLITE_OPEN_READONLY, nullptr); }
  ~Db() { sqlite3_close_v2(h); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> r;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        auto t = sqlite3_column_text(st, i);
        r.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(r);
    }
    sqlite3_finalize(st);
    return out;
  }
};

class ProcessRun : public ::testing::Test {
 protected:
  // Starts the worker with `args` and kills it, with all it started, the
  // moment it reports `stage`; answers what it said until then, or fails
  // the test when it never reported it.
  std::string stop_at_stage(const std::vector<std::string>& args, const std::string& stage) {
    ProcessOptions start;
    start.argv = {ORVY_WORKER_EXE};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    start.env = current_environment();
    for (auto& e : env()) start.env->push_back(e);
    start.new_process_group = true;
    start.pipe_stdout = false;
    auto worker = spawn_process(start);
    EXPECT_TRUE(worker) << worker.error();
    if (!worker) return {};
    const int fd = worker->take_stderr();
    std::string line, said;
    bool reached = false;
    char c;
    while (!reached && ::read(fd, &c, 1) == 1) {
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      reached = nlohmann::json::parse(line, nullptr, false).value("stage", "") == stage;
      said += line + '\n';
      line.clear();
    }
    worker->kill(/*group=*/true);
    ::close(fd);
    EXPECT_TRUE(worker->wait());
    EXPECT_TRUE(reached) << said;
    return said;
  }

  ScratchDir dir;
  fs::path work() { return dir.path() / "work"; }
  fs::path out() { return dir.path() / "out"; }
  std::vector<std::string> env() {
    return {"ORVY_WORK_DIR=" + work().string(), "ORVY_OUTPUT_DIR=" + out().string(), "ORVY_PROGRESS=json",
            "HOME=" + dir.path().string()};
  }
  // Two shots (a moving pattern, then colour bars) with a tone, 6 s.
  fs::path video(const std::string& name, int seconds = 6, int tone = 440) {
    int half = seconds / 2;
    return make_video(dir.path() / name,
                      fmt::format("testsrc2=s=320x180:r=25:d={0}[a];smptebars=s=320x180:r=25:d={0}[b];"
                                  "[a][b]concat=n=2:v=1:a=0[out0]",
                                  half),
                      fmt::format("sine=frequency={}:duration={}", tone, seconds));
  }
};

TEST_F(ProcessRun, MakesACutAndStillsInTheProjectLayoutAndRecordsTheRun) {
  auto src = video("Trip day.mp4");
  auto run = run_worker({"process", src.string(), "--project-folder", "--no-draft", "--duration", "3s", "--prefer",
                         "action", "--stills", "3", "--joins", "fade", "--lead-in", "0.25", "--format", "9:16",
                         "--size", "720", "--use-premade"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  std::vector<std::string> stages;
  for (const auto& e : run.events())
    if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
  // Nothing was listened to for the moments: once the cut is ready, it is
  // heard itself for the words beside it.
  EXPECT_EQ(stages, (std::vector<std::string>{"probe", "analyse", "detect", "candidates", "rank", "select", "assemble",
                                              "stills", "ready", "done"}));
  for (const auto& e : run.events())
    if (e["stage"] == "ready") EXPECT_EQ(e.value("hears", ""), "cut");
  expect_analysis_moves(run.events());
  const auto done = run.events().back();
  const fs::path cut = out() / "Trip day" / "Highlight cut" / "Trip day.mp4";
  EXPECT_EQ(done["cut_path"], cut.string());
  EXPECT_EQ(done["stills_dir"], (out() / "Trip day" / "Stills").string());
  EXPECT_EQ(done["cost_usd"], 0.0);
  ASSERT_TRUE(fs::is_regular_file(cut));
  EXPECT_NEAR(media_length(cut), 3.0, 0.35);
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(fs::is_regular_file(out() / "Trip day" / "Stills" / fmt::format("Trip day_still_0{}.jpg", k)));

  Db db(work() / "orvy.db");
  auto hash = *fingerprint_file(src);
  auto runs = db.rows("SELECT file_hash, cut_path, output_dir, joins, rendered_joins, rendered_holds, "
                      "json_extract(settings, '$.target_s'), json_extract(settings, '$.stills_asked'), cut_signature, id FROM runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], hash);
  EXPECT_EQ(runs[0][1], cut.string());
  EXPECT_EQ(runs[0][2], (out() / "Trip day").string());
  EXPECT_EQ(runs[0][3], "fade");
  EXPECT_EQ(runs[0][4], "fade");
  EXPECT_EQ(runs[0][5], "");
  EXPECT_EQ(runs[0][6], "3.0");
  EXPECT_EQ(runs[0][7], "3");
  // The signature names the picked moments, ascending.
  auto picked = db.rows("SELECT group_concat(id, ',') FROM (SELECT id FROM segments WHERE auto_selected = 1 ORDER BY id)");
  EXPECT_EQ(runs[0][8], picked[0][0]);
  auto spans = db.rows("SELECT SUM(cut_end_ms - cut_start_ms), COUNT(*) FROM segments WHERE auto_selected = 1");
  EXPECT_NEAR(std::stoll(spans[0][0]), 3000, 1);
  auto all = db.rows("SELECT COUNT(*), MIN(heuristic_score), MAX(heuristic_score) FROM segments");
  EXPECT_GE(std::stoi(all[0][0]), 2);
  EXPECT_EQ(std::stod(all[0][2]), 1.0);
  auto stills = db.rows("SELECT COUNT(*) FROM stills WHERE output_path IS NOT NULL AND chosen = 1 AND segment_id IS NOT NULL");
  EXPECT_EQ(stills[0][0], "3");

  // A second cut of the same video with a name that begins with "-" goes
  // beside the first; a clashing name is numbered.
  auto again = run_worker({"process", src.string(), "--project-folder", "--duration", "2s", "--prefer", "auto",
                           "--stills", "0", "--name", "-odd", "--use-premade"},
                          env());
  ASSERT_EQ(again.status.code, 0) << again.err;
  EXPECT_TRUE(fs::is_regular_file(out() / "Trip day" / "Highlight cut" / "-odd.mp4"));
  // With a logo, a progress bar, evened sound and a square frame.
  auto logo = dir.path() / "logo.png";
  {
    ProcessOptions opt;
    opt.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x32", "-frames:v", "1",
                logo.string()};
    ASSERT_TRUE(run_captured(opt)->status.success());
  }
  auto third = run_worker({"process", src.string(), "--duration", "2s", "--prefer", "auto", "--stills", "0",
                           "--progress-bar", "--logo", logo.string(), "--logo-corner", "top-left", "--sound", "even",
                           "--format", "1:1", "--look", R"({"frame":"fit"})"},
                          env());
  ASSERT_EQ(third.status.code, 0) << third.err;
  const auto square = out() / "Trip day" / "Highlight cut" / "Trip day (2).mp4";
  EXPECT_TRUE(fs::is_regular_file(square));
  EXPECT_NEAR(media_length(square), 2.0, 0.35);
  // The look's overlay alone asks for the bar and the logo.
  auto fourth = run_worker({"process", src.string(), "--duration", "2s", "--prefer", "auto", "--stills", "0", "--look",
                            Json{{"frame", "follow"},
                                 {"overlay", {{"bar", true}, {"logo", logo.string()}, {"logo_corner", "bottom-left"},
                                              {"logo_size", "s"}}}}
                                .dump()},
                           env());
  ASSERT_EQ(fourth.status.code, 0) << fourth.err;
  const auto looked = out() / "Trip day" / "Highlight cut" / "Trip day (3).mp4";
  // A frame three quarters in: the red logo sits in the lower left corner,
  // and the bar, in the highlight colour (yellow), has grown along the top
  // edge past the middle.
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", "1.5", "-i", looked.string(), "-frames:v", "1",
               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
  auto frame = run_captured(grab);
  ASSERT_TRUE(frame && frame->out.size() == 320u * 180 * 3) << (frame ? frame->err : frame.error());
  auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(frame->out.data()) + (y * 320 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto logo_px = pixel(20, 163);
  EXPECT_GT(logo_px[0], 150);
  EXPECT_LT(logo_px[1], 90);
  auto bar_px = pixel(200, 1);
  EXPECT_GT(bar_px[0], 200);
  EXPECT_GT(bar_px[1], 160);
  EXPECT_LT(bar_px[2], 120);
  auto foot_px = pixel(200, 178);
  EXPECT_LT(foot_px[0] + foot_px[1] + foot_px[2], 3 * 180);
}

// A source whose name is long in bytes (62 emoji, 248 bytes) still gives a
// cut: the project folder and the files in it take names cut short at a
// character, with room left for what is added to them.
// A run whose stills cannot all be written (here a folder stands where the
// third must go, as a full disk stops the writes) fails, says so, and
// leaves none of its stills behind, empty or whole: no run refers to them.
// So with a cut of a few moments, rendered in one run, and with one of many,
// rendered moment by moment.
TEST_F(ProcessRun, AFailedRunLeavesNoStills) {
  for (const auto& [seconds, cut, least_moments] : {std::tuple{6, "3s", 1}, std::tuple{30, "16s", 4}}) {
    SCOPED_TRACE(fmt::format("a cut of {} from {} s", cut, seconds));
    fs::remove_all(out());
    auto src = video("Trip day.mp4", seconds);
    const fs::path stills = out() / "Trip day" / "Stills";
    fs::create_directories(stills / "Trip day_still_03.jpg.orvy-part");
    auto run = run_worker({"process", src.string(), "--project-folder", "--duration", cut, "--prefer", "auto",
                           "--stills", "4"},
                          env());
    ASSERT_NE(run.status.code, 0) << run.err;
    int moments = 0;
    std::string error;
    for (const auto& e : run.events()) {
      if (e["stage"] == "select") moments = std::atoi(e.value("message", "").c_str());
      if (e["stage"] == "error") error = e.value("message", "");
    }
    EXPECT_GE(moments, least_moments);
    EXPECT_NE(error.find("Orvy could not pull the stills."), std::string::npos) << error;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(stills)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Trip day_still_03.jpg.orvy-part"});
    EXPECT_TRUE(fs::is_directory(stills / "Trip day_still_03.jpg.orvy-part"));
    // Nor its cut, which no run refers to either.
    EXPECT_TRUE(fs::is_empty(out() / "Trip day" / "Highlight cut"));
  }
}

// What a run makes takes its name only as the run is recorded: killed
// before (here once its cut is made, while it pulls its stills), it leaves
// no cut or still under a name, and the next start of the worker removes
// what it left under part names.
TEST_F(ProcessRun, ARunKilledBeforeItIsRecordedLeavesNothingNamed) {
  auto src = video("Trip day.mp4", 30);
  stop_at_stage({"process", src.string(), "--project-folder", "--duration", "16s", "--prefer", "auto", "--stills", "8"},
                "stills");
  ASSERT_FALSE(HasFailure());
  auto names_in = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const fs::path project = out() / "Trip day";
  EXPECT_FALSE(names_in(project / "Highlight cut").empty());  // its cut was made
  for (const char* folder : {"Highlight cut", "Stills"})
    for (const auto& name : names_in(project / folder)) EXPECT_TRUE(name.ends_with(".orvy-part")) << name;

  auto next = run_worker({"library"}, env());
  ASSERT_EQ(next.status.code, 0) << next.err;
  EXPECT_EQ(names_in(project / "Highlight cut"), std::vector<std::string>{});
  EXPECT_EQ(names_in(project / "Stills"), std::vector<std::string>{});
}

// A name is the run's only when every file it will write under it is free:
// the user's own subtitles beside where the cut would go, and stills past
// the first, keep their names and bytes, and the run takes the next name.
TEST_F(ProcessRun, ARunWritesOverNoneOfTheFilesBesideAnEarlierCut) {
  auto src = video("trip.mp4");
  const fs::path cuts = out() / "trip" / "Highlight cut", stills = out() / "trip" / "Stills";
  const std::vector<fs::path> users = {cuts / "trip.srt", stills / "trip_still_02.jpg", stills / "trip_still_03.jpg"};
  for (const auto& f : users) {
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "the user's own " << f.filename().string();
  }
  auto run = run_worker({"process", src.string(), "--project-folder", "--duration", "3s", "--prefer", "auto",
                         "--stills", "3"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  for (const auto& f : users)
    EXPECT_EQ(read_whole_file(f).value_or(""), "the user's own " + f.filename().string()) << f;
  EXPECT_EQ(run.events().back()["cut_path"], (cuts / "trip (2).mp4").string());
  EXPECT_TRUE(fs::is_regular_file(cuts / "trip (2).srt"));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(fs::is_regular_file(stills / fmt::format("trip (2)_still_0{}.jpg", k))) << k;
  EXPECT_FALSE(fs::exists(cuts / "trip.mp4"));
  EXPECT_FALSE(fs::exists(stills / "trip_still_01.jpg"));
}

// A folder of the project's name that holds anything but the folders Orvy
// makes there (the user's own folder of that name) is never taken over:
// the results go to the next free name, and later runs find that one.
TEST_F(ProcessRun, TheUsersOwnFolderOfTheProjectsNameIsLeftAlone) {
  auto src = video("trip.mp4");
  fs::create_directories(out() / "trip");
  std::ofstream(out() / "trip" / "notes.txt") << "the user's";
  for (int round = 0; round < 2; ++round) {
    auto run = run_worker({"process", src.string(), "--project-folder", "--duration", "2s", "--prefer", "auto",
                           "--stills", "1"},
                          env());
    ASSERT_EQ(run.status.code, 0) << run.err;
    const fs::path cut = run.events().back()["cut_path"].get<std::string>();
    EXPECT_EQ(cut.parent_path().parent_path(), out() / "trip (2)") << round;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out() / "trip")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
}

// The worker's own look at the settings passes over an output folder that
// the folder check refuses (here the home folder, written by hand): it
// writes into the default folder instead.
TEST_F(ProcessRun, AStoredOutputFolderTheCheckRefusesIsPassedOver) {
  auto src = video("trip.mp4");
  fs::create_directories(work());
  std::ofstream(work() / "settings.json") << nlohmann::json{{"output_dir", dir.path().string()}}.dump();
  auto run = run_worker({"process", src.string(), "--project-folder", "--duration", "2s", "--prefer", "auto",
                         "--stills", "1"},
                        {"ORVY_WORK_DIR=" + work().string(), "ORVY_OUTPUT_DIR=", "ORVY_PROGRESS=json",
                         "HOME=" + dir.path().string()});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.events().back()["cut_path"],
            (dir.path() / "Movies" / "Orvy" / "trip" / "Highlight cut" / "trip.mp4").string());
  EXPECT_FALSE(fs::exists(dir.path() / "trip"));
}

TEST_F(ProcessRun, ASourceNamedLongInBytesIsCut) {
  std::string emoji62;
  for (int i = 0; i < 62; ++i) emoji62 += "\U0001F600";
  auto src = video(emoji62 + ".mp4");
  auto run = run_worker({"process", src.string(), "--project-folder", "--duration", "2s", "--prefer", "auto",
                         "--stills", "1"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  const std::string short_name = emoji62.substr(0, 200);  // 50 emoji
  const fs::path cut = out() / short_name / "Highlight cut" / (short_name + ".mp4");
  EXPECT_EQ(run.events().back()["cut_path"], cut.string());
  EXPECT_TRUE(fs::is_regular_file(cut));
  EXPECT_TRUE(fs::is_regular_file(out() / short_name / "Stills" / (short_name + "_still_01.jpg")));
}

TEST_F(ProcessRun, TwoVideosMakeAReelAndNoCutMakesStillsOnly) {
  auto a = video("a.mp4", 4), b = video("b.mp4", 4, 660);
  auto run = run_worker({"process", a.string(), b.string(), "--project-folder", "--project-name", "Weekend",
                         "--duration", "4s", "--prefer", "auto", "--stills", "2", "--no-cut"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_TRUE(run.events().back()["cut_path"].is_null());
  EXPECT_FALSE(fs::exists(out() / "Weekend" / "Highlight cut"));
  EXPECT_TRUE(fs::is_regular_file(out() / "Weekend" / "Stills" / "a_still_02.jpg"));

  std::string ha = *fingerprint_file(a), hb = *fingerprint_file(b);
  std::string reel = blake2b_hex(std::string("orvy-reel-1") + '\0' + ha + '\0' + hb, 16);
  Db db(work() / "orvy.db");
  auto runs = db.rows("SELECT file_hash, source_file, cut_path, cut_signature FROM runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{reel, a.string(), "NULL", "NULL"}));
  EXPECT_EQ(db.rows("SELECT name FROM reels WHERE file_hash = '" + reel + "'"),
            (std::vector<std::vector<std::string>>{{"Weekend"}}));
  auto members = db.rows("SELECT position, file_hash, offset_ms, duration_ms FROM reel_members ORDER BY position");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0][1], ha);
  EXPECT_EQ(members[1][1], hb);
  EXPECT_EQ(members[1][2], members[0][3]);  // b starts where a ends
  auto files = db.rows("SELECT DISTINCT file_hash FROM segments ORDER BY file_hash");
  EXPECT_EQ(files.size(), 2u);
}

TEST_F(ProcessRun, APremadeCutIsTakenInsteadOfRenderingAgain) {
  auto src = video("clip.mp4");
  std::vector<std::string> args = {"process", src.string(), "--project-folder", "--duration", "3s", "--prefer", "auto",
                                   "--stills", "1"};
  auto premake_args = args;
  premake_args.push_back("--premake");
  auto pre = run_worker(premake_args, env());
  ASSERT_EQ(pre.status.code, 0) << pre.err;
  EXPECT_FALSE(fs::exists(work() / "orvy.db"));  // nothing is in the library yet
  auto use_args = args;
  use_args.push_back("--use-premade");
  auto use = run_worker(use_args, env());
  ASSERT_EQ(use.status.code, 0) << use.err;
  EXPECT_NE(use.err.find("Using the cut made ahead"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(out() / "clip" / "Highlight cut" / "clip.mp4"));
  EXPECT_TRUE(fs::is_empty(work() / "cache" / "premade"));
  // Asked differently, the premade cut would not match: rendered afresh.
  auto other = run_worker({"process", src.string(), "--duration", "2s", "--prefer", "auto", "--stills", "0",
                           "--use-premade"},
                          env());
  ASSERT_EQ(other.status.code, 0);
  EXPECT_EQ(other.err.find("Using the cut made ahead"), std::string::npos);
}

// Mean loudness (dB) of `length_s` seconds of a file's sound from `at_s`;
// -91 when there is no sound stream or only silence.
double mean_volume(const fs::path& p, double at_s, double length_s) {
  ProcessOptions opt;
  opt.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-ss", fmt::format("{}", at_s), "-t", fmt::format("{}", length_s),
              "-i", p.string(), "-map", "0:a:0?", "-af", "volumedetect", "-f", "null", "-"};
  auto r = run_captured(opt);
  if (!r) return -91.0;
  auto at = r->err.find("mean_volume:");
  return at == std::string::npos ? -91.0 : std::atof(r->err.c_str() + at + 12);
}

TEST_F(ProcessRun, TheLooksMusicPlaysUnderTheCutAndTheEndCardHoldsAfterIt) {
  // A silent source, so any sound in the cut is the music.
  auto src = make_video(dir.path() / "quiet.mp4", "testsrc2=s=320x180:r=25:d=6", "anullsrc=r=48000:cl=stereo:d=6");
  const fs::path music_dir = dir.path() / "music";
  fs::create_directories(music_dir);
  {
    // One second of tone: a cut longer than that needs the track looped.
    ProcessOptions opt;
    opt.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=1",
                "-c:a", "aac", (music_dir / "tone.m4a").string()};
    ASSERT_TRUE(run_captured(opt)->status.success());
  }
  auto with_music = env();
  with_music.push_back("ORVY_MUSIC_DIR=" + music_dir.string());
  auto cut = [&](const std::vector<std::string>& extra, const Json& look) {
    std::vector<std::string> args = {"process", src.string(), "--duration", "3s", "--prefer", "auto", "--stills", "0",
                                     "--name", "cut", "--look", look.dump()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_worker(args, with_music);
  };
  auto made = [&](const std::string& stem) { return out() / "quiet" / "Highlight cut" / (stem + ".mp4"); };

  // Under the cut's own (silent) sound, and alone when the sound is muted:
  // heard past the track's first second, and fading away at the very end.
  const Json music = {{"music", {{"track", "orvy/tone.m4a"}, {"music", 80}}}};
  for (const auto& [extra, stem] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "cut"}, {{"--sound", "mute"}, "cut (2)"}}) {
    auto run = cut(extra, music);
    ASSERT_EQ(run.status.code, 0) << run.err;
    EXPECT_NEAR(media_length(made(stem)), 3.0, 0.35) << stem;
    EXPECT_GT(mean_volume(made(stem), 1.5, 1.0), -30.0) << stem;
    EXPECT_LT(mean_volume(made(stem), 2.9, 0.1), mean_volume(made(stem), 1.5, 1.0) - 6.0) << stem;
  }

  // A track that is not there: the cut is still made, silent, and says why.
  auto missing = cut({}, Json{{"music", {{"track", "orvy/gone.mp3"}}}});
  ASSERT_EQ(missing.status.code, 0) << missing.err;
  bool told = false;
  for (const auto& e : missing.events())
    if (e.contains("message") && e["message"].is_string() &&
        e["message"].get<std::string>().find("“orvy/gone.mp3” could not be read") != std::string::npos)
      told = true;
  EXPECT_TRUE(told) << missing.err;
  EXPECT_LT(mean_volume(made("cut (3)"), 0.5, 2.0), -80.0);
  // A track id that tries to leave the music folder is not used either.
  auto escape = cut({}, Json{{"music", {{"track", "orvy/../music/tone.m4a"}}}});
  ASSERT_EQ(escape.status.code, 0) << escape.err;
  EXPECT_LT(mean_volume(made("cut (4)"), 0.5, 2.0), -80.0);

  // The end card: two seconds more, the last picture under a dark veil with
  // the end text in its middle, and the music goes on under it; the progress
  // bar belongs to the cut only. Text with characters the filter graph itself
  // uses is drawn, not read as part of the graph.
  auto card = cut({"--progress-bar"}, Json{{"music", music["music"]},
                           {"overlay", {{"end_card", "subscribe"}, {"end_text", "Follow: [me], it's 100%; ok"}}}});
  ASSERT_EQ(card.status.code, 0) << card.err;
  EXPECT_NEAR(media_length(made("cut (5)")), 5.0, 0.35);
  EXPECT_GT(mean_volume(made("cut (5)"), 3.2, 1.0), -30.0);
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", "4.0", "-i", made("cut (5)").string(), "-frames:v", "1",
               "-f", "rawvideo", "-pix_fmt", "gray", "-"};
  auto frame = run_captured(grab);
  ASSERT_TRUE(frame && frame->out.size() == 320u * 180) << (frame ? frame->err : frame.error());
  auto bright_in = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 320; ++x) n += static_cast<unsigned char>(frame->out[y * 320 + x]) > 180;
    return n;
  };
  EXPECT_GT(bright_in(70, 110), 100);  // the text across the middle
  EXPECT_EQ(bright_in(0, 40), 0);      // dark above it: no progress bar on the card
  EXPECT_EQ(bright_in(140, 180), 0);   // and below

  // Asked by the flag alone: a logo card with no logo to show is no card.
  auto plain = cut({"--end-card", "card"}, Json::object());
  ASSERT_EQ(plain.status.code, 0) << plain.err;
  EXPECT_NEAR(media_length(made("cut (6)")), 3.0, 0.35);
}

TEST_F(ProcessRun, ChosenMomentsStartOnTheShotChangeTheyCouldSnapTo) {
  auto src = make_video(dir.path() / "shots.mp4", testing::seven_shot_graph(), "sine=frequency=300:duration=14");
  // Moments placed by hand half a second after a cut; a lead-in that would
  // reach back into the shot before.
  auto run = run_worker({"process", src.string(), "--duration", "12s", "--prefer", "auto", "--stills", "8", "--at",
                         "4.5,9.3", "--lead-in", "0.5", "--no-cut"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  bool said = false;
  for (const auto& e : run.events())
    if (e["stage"] == "detect") said = e.value("message", "") == "7 shots";
  EXPECT_TRUE(said) << run.err;
  const std::vector<int64_t> cuts = {2000, 4000, 6000, 8000, 10000, 12000};
  Db db(work() / "orvy.db");
  auto picked = db.rows("SELECT start_ms, end_ms, cut_start_ms, heuristic_score IS NULL FROM segments WHERE auto_selected = 1");
  ASSERT_GE(picked.size(), 2u);
  int manual = 0;
  for (const auto& row : picked) {
    int64_t start = std::stoll(row[0]), cut_start = std::stoll(row[2]);
    manual += row[3] == "1";
    for (int64_t x : cuts) {
      EXPECT_FALSE(x < start && start - x < 1000) << "starts " << start << " after the cut at " << x;
      EXPECT_FALSE(x <= start && x > cut_start) << "opens on the shot before the cut at " << x;
    }
  }
  EXPECT_EQ(manual, 2);
  EXPECT_EQ(db.rows("SELECT start_ms, end_ms FROM segments WHERE heuristic_score IS NULL ORDER BY start_ms"),
            (std::vector<std::vector<std::string>>{{"2000", "6000"}, {"8000", "12000"}}));
  for (const auto& row : db.rows("SELECT frame_ms FROM stills")) {
    int64_t at = std::stoll(row[0]);
    for (int64_t x : cuts) EXPECT_GE(std::llabs(at - x), 200) << "a still at " << at;
  }
}

// Speech made with espeak-ng under a plain blue picture, starting at 0.7 s.
fs::path spoken_video(const fs::path& dir) {
  const fs::path wav = dir / "speech.wav", video = dir / "talk.mp4";
  ProcessOptions say;
  say.argv = {"espeak-ng", "-s", "150", "-w", wav.string(),
              "Hello there. Today we walk along the river and look at the boats in the harbour."};
  auto said = run_captured(say);
  EXPECT_TRUE(said && said->status.success()) << (said ? said->err : said.error());
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2050a0:s=320x180:r=25:d=8",
               "-i", wav.string(), "-af", "adelay=700,apad", "-t", "8", "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()};
  auto made = run_captured(make);
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  return video;
}

// Caption pixels, two frames a second: those lighter (luma over 140) than the
// blue picture (luma about 75), as the coral block of boxed captions (about
// 170) and white letters are, in the top and the bottom third of each frame.
std::vector<std::array<int, 2>> caption_pixels(const fs::path& cut) {
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", cut.string(), "-vf", "fps=2", "-f", "rawvideo", "-pix_fmt",
               "gray", "-"};
  auto r = run_captured(grab);
  EXPECT_TRUE(r && r->status.success());
  std::vector<std::array<int, 2>> out;  // {top third, bottom third}
  if (!r) return out;
  const size_t size = 320 * 180;
  for (size_t f = 0; f + size <= r->out.size(); f += size) {
    std::array<int, 2> n = {0, 0};
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x)
        if (static_cast<unsigned char>(r->out[f + y * 320 + x]) > 140) {
          if (y < 60) ++n[0];
          if (y >= 120) ++n[1];
        }
    out.push_back(n);
  }
  return out;
}

// The cues of a SubRip file: {start s, end s, text}.
struct Cue {
  double start_s, end_s;
  std::string text;
};
std::vector<Cue> srt_cues(const fs::path& file) {
  std::ifstream in(file);
  std::vector<Cue> cues;
  std::string number, times, text, blank;
  while (std::getline(in, number) && std::getline(in, times) && std::getline(in, text)) {
    std::getline(in, blank);
    int h0, m0, s0, ms0, h1, m1, s1, ms1;
    if (std::sscanf(times.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h0, &m0, &s0, &ms0, &h1, &m1, &s1, &ms1) != 8) break;
    cues.push_back({h0 * 3600 + m0 * 60 + s0 + ms0 / 1000.0, h1 * 3600 + m1 * 60 + s1 + ms1 / 1000.0, text});
  }
  return cues;
}

// The words beside a cut are heard in it, at times inside it.
void expect_words_inside(const fs::path& cut, double length_s) {
  SCOPED_TRACE(cut.string());
  const auto cues = srt_cues(fs::path(cut).replace_extension(".srt"));
  ASSERT_FALSE(cues.empty());
  double at = 0;
  for (const auto& c : cues) {
    EXPECT_GE(c.start_s, at);
    EXPECT_GT(c.end_s, c.start_s);
    EXPECT_FALSE(c.text.empty());
    at = c.end_s;
  }
  EXPECT_LE(at, length_s + 0.05);
}

TEST_F(ProcessRun, ASpokenVideoGetsTranscriptsAndCaptionsInTheChosenPlace) {
  auto src = spoken_video(dir.path());
  for (const std::string place : {"top", "bottom"}) {
    SCOPED_TRACE(place);
    auto run = run_worker({"process", src.string(), "--duration", "8s", "--prefer", "speech", "--stills", "0",
                           "--burn-captions", "--captions", "box", "--caption-place", place, "--highlight", "coral",
                           "--transcribe", "--name", place},
                          env());
    ASSERT_EQ(run.status.code, 0) << run.err;
    auto frames = caption_pixels(out() / "talk" / "Highlight cut" / (place + ".mp4"));
    ASSERT_GE(frames.size(), 14u);
    int in_place = 0, elsewhere = 0;
    for (const auto& n : frames) {
      in_place = std::max(in_place, n[place == "top" ? 0 : 1]);
      elsewhere += n[place == "top" ? 1 : 0];
    }
    EXPECT_GT(in_place, 40);
    EXPECT_EQ(elsewhere, 0);
    const fs::path cut = out() / "talk" / "Highlight cut" / (place + ".mp4");
    expect_words_inside(cut, media_length(cut));
  }
  Db db(work() / "orvy.db");
  // The synthetic voice is heard as words (how right they are is measured on
  // recorded speech), and the moments with them are speech-dense.
  auto heard = db.rows("SELECT transcript, speech_density FROM segments WHERE run_id = 1 AND transcript <> '' "
                       "ORDER BY start_ms");
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(std::stod(heard[0][1]), 0.1);
  size_t words = 0;
  for (const auto& row : heard) words += std::count(row[0].begin(), row[0].end(), ' ') + 1;
  EXPECT_GE(words, 5u);
  // A recut hears its moments again, all together, for captions in their new place.
  auto recut = run_worker({"recut", "2", "--look", R"({"overlay":{"captions":"box","caption_place":"top"}})"}, env());
  ASSERT_EQ(recut.status.code, 0) << recut.err;
  for (const auto& e : recut.events()) EXPECT_NE(e.value("message", ""), "no words in this cut");
  ASSERT_EQ(recut.events().back().value("cut_path", ""), (out() / "talk" / "Highlight cut" / "bottom.mp4").string());
  int recut_top = 0, recut_bottom = 0;
  for (const auto& n : caption_pixels(out() / "talk" / "Highlight cut" / "bottom.mp4")) {
    recut_top = std::max(recut_top, n[0]);
    recut_bottom += n[1];
  }
  EXPECT_GT(recut_top, 40);
  EXPECT_EQ(recut_bottom, 0);
  expect_words_inside(out() / "talk" / "Highlight cut" / "bottom.mp4",
                      media_length(out() / "talk" / "Highlight cut" / "bottom.mp4"));
  // --no-transcribe listens to nothing: no transcripts.
  auto deaf = run_worker({"process", src.string(), "--duration", "4s", "--prefer", "speech", "--stills", "0",
                          "--no-transcribe", "--no-cut"},
                         env());
  ASSERT_EQ(deaf.status.code, 0) << deaf.err;
  Db after(work() / "orvy.db");
  EXPECT_EQ(after.rows("SELECT COUNT(*) FROM segments WHERE run_id = (SELECT MAX(id) FROM runs) AND transcript IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  // With a cut, only the cut is heard once it is made (from the sound the
  // analysis kept), for the words beside it; the kept sound goes with the run.
  auto cut_only = run_worker({"process", src.string(), "--duration", "8s", "--prefer", "speech", "--stills", "0",
                              "--no-transcribe", "--name", "deaf"},
                             env());
  ASSERT_EQ(cut_only.status.code, 0) << cut_only.err;
  const fs::path deaf_cut = out() / "talk" / "Highlight cut" / "deaf.mp4";
  expect_words_inside(deaf_cut, media_length(deaf_cut));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work() / "cache" / "scratch", ec))
    if (e.path().filename().string().starts_with("run-")) ADD_FAILURE() << "left behind: " << e.path();
}

// Five sentences far apart (every 10 s from 1 s on) under a plain picture,
// 50 s: a short cut needs the words of a few of them only.
fs::path sentences_video(const fs::path& dir) {
  const char* said[] = {"Hello there. Today we walk along the river.", "The boats in the harbour are red and blue.",
                        "A small dog runs after the ducks.", "We stop for coffee by the old bridge.",
                        "Thank you for watching and see you soon."};
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2050a0:s=320x180:r=25:d=50"};
  std::string graph, mix;
  for (size_t k = 0; k < 5; ++k) {
    const fs::path wav = dir / fmt::format("said{}.wav", k);
    ProcessOptions say;
    say.argv = {"espeak-ng", "-s", "150", "-w", wav.string(), said[k]};
    auto r = run_captured(say);
    EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
    make.argv.insert(make.argv.end(), {"-i", wav.string()});
    graph += fmt::format("[{}]adelay={}[s{}];", k + 1, 1000 + 10000 * k, k);
    mix += fmt::format("[s{}]", k);
  }
  const fs::path video = dir / "talk.mp4";
  make.argv.insert(make.argv.end(), {"-filter_complex", graph + mix + "amix=inputs=5:normalize=0,apad[s]", "-map", "0:v",
                                     "-map", "[s]", "-t", "50", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", video.string()});
  auto made = run_captured(make);
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  return video;
}

// The words of the whole sound of `video`, heard in one pass.
std::vector<Word> words_of_whole(const fs::path& video) {
  ProcessOptions pcm;
  pcm.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-map", "0:a:0", "-ac", "1", "-ar", "16000",
              "-f", "s16le", "-"};
  auto sound = run_captured(pcm);
  EXPECT_TRUE(sound && sound->status.success());
  auto engines = english_speech_engine();
  EXPECT_TRUE(engines) << engines.error();
  if (!sound || !engines) return {};
  auto words = transcribe(sound->out, *engines, 2);
  EXPECT_TRUE(words) << words.error();
  return words ? *words : std::vector<Word>{};
}

// A pass over the whole sound of `video`, as signals that were listened to.
std::vector<Signals> whole_pass(const fs::path& video) {
  std::vector<Signals> whole(1);
  whole[0].listened = true;
  whole[0].words = words_of_whole(video);
  EXPECT_FALSE(whole[0].words.empty());
  return whole;
}

// The moment between the recorded `start_ms` and `end_ms`, heard as `whole` hears it.
Candidate heard_in(const std::vector<Signals>& whole, const std::string& start_ms, const std::string& end_ms) {
  std::vector<Candidate> one(1);
  one[0].start_ms = std::stoll(start_ms);
  one[0].end_ms = std::stoll(end_ms);
  hear_candidates(one, whole);
  return one[0];
}

size_t first_of(const std::vector<nlohmann::json>& events, const std::string& stage) {
  for (size_t k = 0; k < events.size(); ++k)
    if (events[k]["stage"] == stage) return k;
  return events.size();
}

TEST_F(ProcessRun, AListeningRunHasItsCutReadyBeforeItHearsTheRestAndRecordsEveryMomentsWords) {
  auto src = sentences_video(dir.path());
  const auto whole = whole_pass(src);
  // With captions the cut waits for its moments' words; without, the
  // moments picked last are heard with the rest. Either way every moment
  // ends with its words.
  for (const bool captions : {true, false}) {
    SCOPED_TRACE(captions ? "with captions" : "without captions");
    std::vector<std::string> args = {"process", src.string(), "--duration", "4s", "--stills", "1", "--transcribe"};
    if (captions) args.push_back("--burn-captions");
    auto run = run_worker(args, env());
    ASSERT_EQ(run.status.code, 0) << run.err;
    const int64_t run_id = captions ? 1 : 2;
    const auto events = run.events();
    const size_t ready = first_of(events, "ready"), rest = first_of(events, "transcribe"), done = first_of(events, "done");
    ASSERT_LT(ready, events.size()) << run.err;
    EXPECT_LT(ready, rest);
    EXPECT_LT(rest, done);
    EXPECT_LT(first_of(events, "assemble"), ready);
    EXPECT_LT(first_of(events, "stills"), ready);
    // The rest is heard with progress of its own, after the cut is ready.
    size_t hearing = 0;
    for (size_t k = ready; k < events.size(); ++k) hearing += events[k]["stage"] == "transcribe" ? 1 : 0;
    EXPECT_GE(hearing, 2u);
    // The cut is ready where the run ends up: the same cut, stills and run.
    for (const char* key : {"cut_path", "stills_dir", "run_id"}) EXPECT_EQ(events[ready][key], events[done][key]) << key;
    EXPECT_TRUE(fs::is_regular_file(events[ready]["cut_path"].get<std::string>()));

    // Every moment carries the words and speech share of a pass over the whole sound.
    Db db(work() / "orvy.db");
    const auto rows = db.rows(
        fmt::format("SELECT start_ms, end_ms, transcript, speech_density FROM segments WHERE run_id = {}", run_id));
    ASSERT_GE(rows.size(), 3u);
    size_t spoken = 0;
    for (const auto& r : rows) {
      const Candidate heard = heard_in(whole, r[0], r[1]);
      EXPECT_EQ(r[2], *heard.transcript) << r[0];
      // Word times may differ by a frame of the engine between the passes.
      EXPECT_NEAR(std::stod(r[3]), heard.voice, 0.01) << r[0];
      spoken += r[2].empty() ? 0 : 1;
    }
    EXPECT_GE(spoken, 3u);
  }
}

TEST_F(ProcessRun, AListeningRunStoppedOnceItsCutIsReadyKeepsItsCutAndRecord) {
  auto src = sentences_video(dir.path());
  const fs::path cut = out() / "talk" / "Highlight cut" / "talk.mp4";
  // Stopped the moment it says the cut is ready (the rest of what is said
  // may be heard by then, or not).
  stop_at_stage({"process", src.string(), "--duration", "4s", "--stills", "0", "--transcribe", "--burn-captions"},
                "ready");
  ASSERT_FALSE(HasFailure());

  EXPECT_TRUE(fs::is_regular_file(cut));
  Db db(work() / "orvy.db");
  EXPECT_EQ(db.rows("SELECT cut_path FROM runs"), (std::vector<std::vector<std::string>>{{cut.string()}}));
  // The picked moments were heard before the cut was made, in whole
  // sentences: each moment's words are those of a pass over the whole
  // sound, not of pieces cut where the moments begin and end.
  const auto picked = db.rows("SELECT COUNT(*) FROM segments WHERE auto_selected = 1 AND transcript IS NOT NULL");
  EXPECT_NE(picked[0][0], "0");
  const auto whole = whole_pass(src);
  for (const auto& r : db.rows("SELECT start_ms, end_ms, transcript FROM segments WHERE transcript IS NOT NULL"))
    EXPECT_EQ(r[2], *heard_in(whole, r[0], r[1]).transcript) << r[0];
}

TEST_F(ProcessRun, CaptionsWithNoWordsSayWhyAndTheCutIsStillMade) {
  auto src = make_video(dir.path() / "quiet.mp4", "testsrc2=s=320x180:r=25:d=4", "anullsrc=r=48000:cl=stereo:d=4");
  auto run = run_worker({"process", src.string(), "--duration", "3s", "--prefer", "auto", "--stills", "0",
                         "--look", R"({"overlay":{"captions":"pop"}})"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  bool told = false;
  for (const auto& e : run.events()) told = told || e.value("message", "") == "no words in this clip";
  EXPECT_TRUE(told) << run.err;
  EXPECT_TRUE(fs::is_regular_file(out() / "quiet" / "Highlight cut" / "quiet.mp4"));

  // Without the speech model the cut is made all the same, and says why.
  auto no_model = env();
  no_model.push_back("ORVY_SPEECH_MODEL_DIR=" + (dir.path() / "no-model").string());
  auto deaf = run_worker({"process", src.string(), "--duration", "3s", "--prefer", "auto", "--stills", "0",
                          "--burn-captions", "--transcribe"},
                         no_model);
  ASSERT_EQ(deaf.status.code, 0) << deaf.err;
  bool model = false;
  for (const auto& e : deaf.events())
    model = model || e.value("message", "").find("English speech model") != std::string::npos;
  EXPECT_TRUE(model) << deaf.err;
  EXPECT_TRUE(fs::is_regular_file(out() / "quiet" / "Highlight cut" / "quiet (2).mp4"));
}

// A woman's recorded telephone prompts (asterisk-core-sounds-en-g722), a
// second apart, under a plain picture: about a minute of real speech.
const char* const kPromptNames[] = {"agent-alreadyon", "auth-incorrect", "conf-placeintoconf", "confbridge-begin-leader",
                                    "confbridge-only-participant", "dir-nomore", "pls-hold-while-try",
                                    "queue-youarenext", "vm-intro", "vm-newuser"};

// The prompts' video; `phone_band`: their sound as a telephone carries it
// (300 to 3400 Hz, through 8 kHz).
fs::path prompts_video(const fs::path& dir, bool phone_band = false) {
  const fs::path prompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
  const auto& names = kPromptNames;
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  std::string graph, joined;
  const std::string band =
      phone_band ? ",highpass=f=300,highpass=f=300,lowpass=f=3400,lowpass=f=3400,aresample=8000,aresample=16000" : "";
  for (size_t k = 0; k < std::size(names); ++k) {
    make.argv.insert(make.argv.end(), {"-i", (prompts / (std::string(names[k]) + ".g722")).string()});
    graph += fmt::format("[{}]aresample=16000{},apad=pad_dur=1[p{}];", k, band, k);
    joined += fmt::format("[p{}]", k);
  }
  const fs::path video = dir / (phone_band ? "phone prompts.mp4" : "prompts.mp4");
  make.argv.insert(make.argv.end(),
                   {"-f", "lavfi", "-i", "color=c=0x305070:s=320x180:r=25", "-filter_complex",
                    graph + joined + fmt::format("concat=n={}:v=0:a=1[s]", std::size(names)), "-map",
                    fmt::format("{}:v", std::size(names)), "-map", "[s]", "-shortest", "-c:v", "libx264", "-threads", "4",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()});
  auto made = run_captured(make);
  EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  return video;
}

// The engines hear the stretches in whatever order the run's queue hands
// them out: the same video listened to twice stores the same words.
TEST_F(ProcessRun, TwoRunsOnTheSameVideoStoreTheSameWords) {
  auto src = prompts_video(dir.path());
  for (int k = 0; k < 2; ++k) {
    auto run = run_worker({"process", src.string(), "--duration", "8s", "--stills", "0", "--transcribe", "--no-cut"}, env());
    ASSERT_EQ(run.status.code, 0) << run.err;
  }
  Db db(work() / "orvy.db");
  auto words_of_run = [&](int run) {
    return db.rows(fmt::format("SELECT start_ms, end_ms, transcript FROM segments WHERE run_id = {} AND "
                               "transcript <> '' ORDER BY start_ms",
                               run));
  };
  const auto first = words_of_run(1), second = words_of_run(2);
  size_t heard = 0;
  for (const auto& row : first) heard += std::count(row[2].begin(), row[2].end(), ' ') + 1;
  EXPECT_GE(heard, 40u);
  EXPECT_EQ(first, second);
}

// The words written for the prompts of kPromptNames, in order, from the
// prompts' text file: lower case, a hyphen or a full stop parting words.
std::vector<std::string> prompts_said() {
  ProcessOptions unzip;
  unzip.argv = {"gzip", "-dc", "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"};
  auto texts = run_captured(unzip);
  EXPECT_TRUE(texts && texts->status.success());
  std::map<std::string, std::string> text_of;
  std::istringstream lines(texts ? texts->out : "");
  for (std::string line; std::getline(lines, line);)
    if (const auto colon = line.find(':'); colon != std::string::npos) text_of[line.substr(0, colon)] = line.substr(colon + 1);
  std::vector<std::string> said;
  for (const char* name : kPromptNames) {
    EXPECT_TRUE(text_of.count(name)) << name;
    std::string w;
    for (char c : text_of[name] + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) || (c == '\'' && !w.empty())) {
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!w.empty()) {
        said.push_back(w);
        w.clear();
      }
    }
  }
  return said;
}

// Speech as a telephone carries it is harder to hear than the studio's: the
// words a listening run stores of it, all its moments' in order, hold most
// of what was said. The engine's first pass alone, narrowed for time,
// stored 59 of these 119 words right; with the flat second pass and the
// lattice rescoring after it, 65; with the engine's own beams (capped only
// in how many models a frame keeps), 70.
TEST_F(ProcessRun, AListeningRunStoresMostWordsOfSpeechInTheTelephoneBand) {
  auto src = prompts_video(dir.path(), true);
  auto run = run_worker({"process", src.string(), "--duration", "8s", "--prefer", "speech", "--stills", "0",
                         "--transcribe", "--no-cut"},
                        env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  Db db(work() / "orvy.db");
  std::vector<std::string> heard;
  for (const auto& row : db.rows("SELECT transcript FROM segments WHERE run_id = 1 ORDER BY start_ms")) {
    std::istringstream in(row[0]);
    for (std::string w; in >> w;) heard.push_back(w);
  }
  const auto said = prompts_said();
  ASSERT_EQ(said.size(), 119u);
  const size_t right = ::orvy::testing::aligned_words(said, heard).size();
  std::printf("[ measure  ] words right: %zu of %zu, %zu heard\n", right, said.size(), heard.size());
  EXPECT_GE(right, 68u);
}

// What ffprobe says of a cut: its pictures' frames, and how long its
// pictures, its sound and the whole file last.
struct CutMeasure {
  long frames = 0;
  double pictures_s = 0, sound_s = 0, file_s = 0;
};
CutMeasure measure_cut(const fs::path& cut) {
  ProcessOptions opt;
  opt.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,nb_frames,duration:format=duration", "-of",
              "json", cut.string()};
  auto r = run_captured(opt);
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  CutMeasure m;
  if (!r) return m;
  const auto j = Json::parse(r->out, nullptr, false);
  if (!j.is_object()) return m;
  auto number = [](const Json& v) { return v.is_string() ? std::atof(v.get<std::string>().c_str()) : -1.0; };
  for (const auto& s : j.value("streams", Json::array())) {
    if (s.value("codec_type", "") == "video") {
      m.frames = std::atol(s.value("nb_frames", "0").c_str());
      m.pictures_s = number(s.value("duration", Json()));
    } else if (s.value("codec_type", "") == "audio") {
      m.sound_s = number(s.value("duration", Json()));
    }
  }
  m.file_s = number(j.value("format", Json::object()).value("duration", Json()));
  return m;
}

// A cut lasts the moments it keeps, in pictures and in sound alike: its
// frames are their length on the output's frame grid, its sound ends with
// its pictures, and so nothing drifts along a cut of many moments. At
// fractional times and lengths (each of them some way between two frames,
// all on the same side, which per-moment rounding would gather), at 25 and
// at 30000/1001 frames a second, with a moment that reaches the video's
// end, and with a single moment, made by `process` and again by `recut`
// once the moments are trimmed.
TEST_F(ProcessRun, ACutLastsItsKeptMomentsInPicturesAndSound) {
  const fs::path sources[] = {
      make_video(dir.path() / "pal.mp4", "testsrc2=s=192x108:r=25:d=40", "sine=frequency=440:duration=40"),
      make_video(dir.path() / "ntsc.mp4", "testsrc2=s=192x108:r=30000/1001:d=40", "sine=frequency=440:duration=40"),
  };
  const double rates[] = {25.0, 29.97};  // the output's, as the cut is made at the source's rate
  struct Case {
    const char* what;
    int source;
    const char* at;
    // The moments trimmed to these lengths (ms), then the cut made again;
    // empty: the cut as `process` made it.
    std::vector<int> lengths_ms;
  };
  const char* seven = "3.3,9.7,15.1,21.9,27.45,33.2,37.45";
  const Case cases[] = {
      {"seven moments at fractional times", 0, seven, {}},
      {"seven trimmed moments, each 0.4 of a frame over", 0, seven, {2016, 3416, 1816, 2616, 3016, 2216, 1416}},
      {"seven moments at 30000/1001", 1, seven, {}},
      {"seven trimmed moments at 30000/1001", 1, seven, {2015, 3350, 1849, 2683, 3016, 2216, 1415}},
      {"a moment that reaches the video's end among four", 0, "3.3,9.1,20.2,38.5", {}},
      {"a single moment", 1, "12.3", {}},
      {"a single trimmed moment", 0, "12.3", {2417}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = fmt::format("case{}", &c - cases);
    auto run = run_worker({"process", sources[c.source].string(), "--only-manual", "--at", c.at, "--duration", "30s",
                           "--stills", "0", "--name", name},
                          env());
    ASSERT_EQ(run.status.code, 0) << run.err;
    fs::path cut = run.events().back()["cut_path"].get<std::string>();
    const std::string run_id = Db(work() / "orvy.db").rows("SELECT MAX(id) FROM runs")[0][0];
    const std::string kept_sql = "SELECT COALESCE(user_start_ms, cut_start_ms), COALESCE(user_end_ms, cut_end_ms) "
                                 "FROM segments WHERE run_id = " + run_id + " AND auto_selected = 1 ORDER BY start_ms";
    auto kept = Db(work() / "orvy.db").rows(kept_sql);
    const std::string_view at = c.at;
    ASSERT_EQ(kept.size(), 1u + std::count(at.begin(), at.end(), ','));
    if (std::string_view(c.what).find("end") != std::string_view::npos) {
      EXPECT_GE(std::stoll(kept.back()[1]), 39950) << "the last moment stops short of the end";
    }
    if (!c.lengths_ms.empty()) {
      ASSERT_EQ(kept.size(), c.lengths_ms.size());
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open(fs::path(work() / "orvy.db").c_str(), &h), SQLITE_OK);
      for (size_t k = 0; k < kept.size(); ++k) {
        // Off the frame grid: 137 ms after the moment's start.
        const long start = std::stol(kept[k][0]) + 137;
        const std::string sql =
            fmt::format("UPDATE segments SET user_start_ms = {}, user_end_ms = {} WHERE run_id = {} AND auto_selected = 1 "
                        "AND COALESCE(cut_start_ms, start_ms) = {}",
                        start, start + c.lengths_ms[k], run_id, kept[k][0]);
        EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
      }
      sqlite3_close(h);
      auto again = run_worker({"recut", run_id}, env());
      ASSERT_EQ(again.status.code, 0) << again.err << again.out;
      kept = Db(work() / "orvy.db").rows(kept_sql);
    }
    double total_s = 0;
    for (const auto& row : kept) total_s += (std::stoll(row[1]) - std::stoll(row[0])) / 1000.0;
    const double fps = rates[c.source], frame_s = 1 / fps;
    const CutMeasure m = measure_cut(cut);
    EXPECT_NEAR(m.frames, std::lround(total_s * fps), 1) << total_s << " s kept";
    EXPECT_NEAR(m.sound_s, m.pictures_s, frame_s);
    EXPECT_NEAR(m.file_s, total_s, frame_s);
  }
}

TEST_F(ProcessRun, AMissingSourceFailsWithASentence) {
  auto run = run_worker({"process", (dir.path() / "gone.mp4").string(), "--duration", "30s"}, env());
  EXPECT_EQ(run.status.code, 1);
  // One error line for the interface, the same sentence for the failure detail.
  int errors = 0;
  for (const auto& e : run.events())
    if (e["stage"] == "error") {
      ++errors;
      EXPECT_NE(e["message"].get<std::string>().find("gone.mp4 is not there any more."), std::string::npos);
    }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(run.plain_lines().empty()) << run.err;
  EXPECT_NE(run.out.find("gone.mp4 is not there any more."), std::string::npos);
}

}  // namespace
}  // namespace orvy::worker
