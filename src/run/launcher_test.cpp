#include "run/launcher.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include "run/discovery.h"
#include "run/run_test_support.h"

namespace orvy::run {
namespace {

using namespace test;

class Launcher : public WorkerFixture {
 protected:
  Result<WorkerOutcome> run(std::vector<std::string> args, bool replaceable = false, bool background = false) {
    return run_worker_verb(t_.app(), WorkerRequest{.args = std::move(args), .replaceable = replaceable,
                                                  .background = background});
  }
  std::future<Result<WorkerOutcome>> run_async(std::vector<std::string> args, bool replaceable, bool background) {
    return std::async(std::launch::async, [=, this] { return run(args, replaceable, background); });
  }
  // A worker whose verb `long` leaves a child of its own running and waits;
  // every other verb ends at once.
  void long_and_quick_worker() {
    worker("case \"$1\" in\n"
           "  long) sleep 1000 & echo $! >> " + (dir_ / "kids").string() + "; echo $$ >> " + (dir_ / "workers").string() +
           "; wait ;;\n"
           "  *) exit 0 ;;\n"
           "esac");
  }
  // Whether the `long` run has written both its own pid and its child's: a
  // test that checks both files must not cancel before then.
  bool long_run_recorded() {
    return read_pids(dir_ / "kids").size() == 1 && read_pids(dir_ / "workers").size() == 1;
  }
  void expect_all_gone(const fs::path& pid_file) {
    auto pids = read_pids(pid_file);
    EXPECT_FALSE(pids.empty());
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return process_gone(p); })) << "pid " << p << " lives on";
  }
};

std::string error_of(const Result<WorkerOutcome>& r) { return r ? "" : r.error(); }

Json outcome_json(const Result<WorkerOutcome>& r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? worker_outcome_to_json(*r) : Json();
}

TEST_F(Launcher, DisplacementTable) {
  long_and_quick_worker();
  struct Row {
    bool r_background, r_replaceable, s_background, s_replaceable;
    bool pushes_out;
  };
  const Row rows[] = {
      {true, true, false, true, false},    // background never meets a foreground run
      {true, true, true, true, true},      // background pushes out background
      {false, false, false, false, false}, // nothing pushes out a run that is not replaceable
      {false, true, true, false, false},
      {false, true, true, true, true},     // foreground pushes out background
      {false, false, false, true, true},   // e.g. find_clips over prepare_media
      {false, true, false, true, false},   // e.g. detect_people during prepare_media
  };
  for (const auto& row : rows) {
    std::string label = fmt::format("R bg={} repl={} / S bg={} repl={}", row.r_background, row.r_replaceable,
                                    row.s_background, row.s_replaceable);
    std::filesystem::remove(dir_ / "kids");
    auto s = run_async({"long"}, row.s_replaceable, row.s_background);
    ASSERT_TRUE(wait_for_run(row.s_replaceable, row.s_background)) << label;
    ASSERT_TRUE(eventually([&] { return read_pids(dir_ / "kids").size() == 1; })) << label;
    auto r = run({"quick"}, row.r_replaceable, row.r_background);
    if (row.pushes_out) {
      EXPECT_EQ(outcome_json(r).dump(), R"({"ok":true,"code":0,"detail":null})") << label;
      EXPECT_EQ(outcome_json(s.get()).dump(), R"({"ok":false,"code":null,"detail":"yielded"})") << label;
      expect_all_gone(dir_ / "kids");  // the whole group of the pushed-out run
    } else {
      EXPECT_EQ(error_of(r), "Orvy is already working on something.") << label;
      EXPECT_EQ(t_.call("cancel_run").value, Json(true)) << label;
      EXPECT_EQ(outcome_json(s.get()).dump(), R"({"ok":false,"code":null,"detail":"cancelled"})") << label;
    }
    EXPECT_FALSE(slot_taken()) << label;
  }
}

TEST_F(Launcher, CancelAndExitKillTheWholeGroup) {
  long_and_quick_worker();
  EXPECT_EQ(t_.call("cancel_run").value, Json(false));

  auto run1 = run_async({"long"}, false, false);
  ASSERT_TRUE(eventually([&] { return long_run_recorded(); }));
  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  EXPECT_EQ(outcome_json(run1.get()).dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
  expect_all_gone(dir_ / "kids");
  expect_all_gone(dir_ / "workers");

  std::filesystem::remove(dir_ / "kids");
  std::filesystem::remove(dir_ / "workers");
  auto run2 = run_async({"long"}, true, true);
  ASSERT_TRUE(eventually([&] { return long_run_recorded(); }));
  exit_kill_worker(t_.app(), host::RunEvent::ExitRequested);
  EXPECT_FALSE(slot_taken());
  EXPECT_EQ(outcome_json(run2.get()).dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
  expect_all_gone(dir_ / "kids");
  expect_all_gone(dir_ / "workers");
}

// A second copy of Orvy on the same library (as when the first was killed
// and its worker still runs) finds the slot taken, whatever it asks for,
// until that worker is gone.
TEST_F(Launcher, TheSlotIsOneForEveryCopyOfOrvyOnALibrary) {
  long_and_quick_worker();
  auto first = run_async({"long"}, /*replaceable=*/true, /*background=*/true);
  ASSERT_TRUE(eventually([&] { return long_run_recorded(); }));

  testing::TestApp other;
  other.app().set_service<places::AppLocation>(
      std::make_shared<FixedLocation>(places::layout_for_executable(dir_ / "app/bin/orvy-app")));
  other.app().set_service<host::Keychain>(keychain_);
  for (bool background : {false, true}) {
    auto r = run_worker_verb(other.app(), WorkerRequest{.args = {"quick"}, .replaceable = false, .background = background});
    EXPECT_EQ(error_of(r), "Orvy is already working on something.") << background;
  }
  EXPECT_TRUE(slot_taken());  // nothing was pushed out from the other copy

  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  EXPECT_EQ(outcome_json(first.get()).dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
  auto after = run_worker_verb(other.app(), WorkerRequest{.args = {"quick"}});
  EXPECT_EQ(outcome_json(after).dump(), R"({"ok":true,"code":0,"detail":null})");
}

// Every worker, in the slot or not, gets a lifeline: the read end of a pipe
// at ORVY_LIFELINE_FD, whose end of file tells it the application is gone.
TEST_F(Launcher, EveryWorkerIsHandedALifeline) {
  worker("[ \"$ORVY_LIFELINE_FD\" = 3 ] && [ -p /proc/self/fd/3 ] || exit 3\necho '{\"ok\":true}'");
  auto slot = run({"any"});
  EXPECT_EQ(outcome_json(slot).dump(), R"({"ok":true,"code":0,"detail":null})");
  auto direct = run_worker_direct(t_.app(), worker_path(), {"any"});
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->status.code, 0);
}

TEST_F(Launcher, CommandAnswersCancelled) {
  worker("sleep 1000 & wait");
  auto waiting = call_async("prepare_media", {{"paths", {"/videos/a.mp4"}}, {"force", false}});
  ASSERT_TRUE(wait_for_run(/*replaceable=*/true, /*background=*/false));
  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  auto answer = waiting.get();
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(answer.value->dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
}

TEST_F(Launcher, FailureDetailFromTheTails) {
  struct Case {
    const char* name;
    std::string script;
    std::string json;
  };
  std::string sixty_one, forty_one;
  for (int i = 1; i <= 61; ++i) sixty_one += fmt::format("echo 'err {}' >&2\n", i);
  for (int i = 1; i <= 41; ++i) forty_one += fmt::format("echo 'out {}'\n", i);
  std::string err_tail, out_tail;
  for (int i = 2; i <= 61; ++i) err_tail += fmt::format("{}err {}", i > 2 ? "\\n" : "", i);
  for (int i = 2; i <= 41; ++i) out_tail += fmt::format("{}out {}", i > 2 ? "\\n" : "", i);
  const Case cases[] = {
      {"silent exit 2", "exit 2",
       R"({"ok":false,"code":2,"detail":"Orvy stopped partway (code 2) without saying why. Try again."})"},
      {"silent signal", "kill -9 $$",
       R"({"ok":false,"code":null,"detail":"Orvy's video engine was stopped by the system (signal 9, Killed) before it )"
       R"(finished. Try again; if it happens again, close other programs to free memory."})"},
      {"a signal after some words", "echo 'reading' >&2\nkill -15 $$",
       R"({"ok":false,"code":null,"detail":"Orvy's video engine was stopped by the system (signal 15, Terminated) )"
       R"(before it finished. Try again; if it happens again, close other programs to free memory.\n\nreading"})"},
      {"progress only, one output line",
       "echo '{\"stage\":\"analyse\",\"fraction\":0.5}' >&2\necho 'the one line'\nexit 1",
       R"({"ok":false,"code":1,"detail":"the one line"})"},
      {"both tails", "echo '  boom  ' >&2\necho '{\"stage\":\"x\"}' >&2\necho ''\necho '  out  '\nexit 3",
       R"({"ok":false,"code":3,"detail":"boom\n\n\n  out  "})"},
      {"tail limits", sixty_one + forty_one + "exit 4",
       R"({"ok":false,"code":4,"detail":")" + err_tail + "\\n\\n" + out_tail + "\"}"},
      {"success", "echo 'noise' >&2\necho done", R"({"ok":true,"code":0,"detail":null})"},
  };
  for (const auto& c : cases) {
    worker(c.script);
    EXPECT_EQ(outcome_json(run({"verb"})).dump(), c.json) << c.name;
  }
}

TEST_F(Launcher, ProgressEvents) {
  std::string long_line(300 * 1024, 'y');
  worker("printf '%s\\n' '{\"stage\":\"analyse\",\"fraction\":0.4}' >&2\n"
         "printf '%s\\n' '{\"message\":\"m\",\"stage\":\"done\",\"fraction\":null,\"cut_path\":\"/c.mp4\",\"b\":[1,{\"z\":1}],\"a\":2}' >&2\n"
         "printf '   \\n' >&2\n"
         "printf '  plain text  \\r\\n' >&2\n"
         "printf '{\"fraction\":0.5}\\n{\"stage\":3}\\n{\"stage\":\"x\",\"fraction\":\"half\"}\\n[1]\\n' >&2\n"
         "printf '{\"stage\":\"a\",\"stage\":\"b\"}\\n' >&2\n"
         "printf 'caf\\377\\n' >&2\n"
         "printf '%s\\n' '" + long_line + "' >&2\n"
         "printf '{\"stage\":\"last\"}' >&2\n");
  EXPECT_EQ(outcome_json(run({"verb"})).dump(), R"({"ok":true,"code":0,"detail":null})");
  auto events = progress_events();
  ASSERT_EQ(events.size(), 11u);
  auto log = [](const std::string& m) { return Json{{"stage", "log"}, {"message", m}}.dump(); };
  EXPECT_EQ(events[0].dump(), R"({"stage":"analyse","fraction":0.4})");
  EXPECT_EQ(events[1].dump(), R"({"stage":"done","message":"m","a":2,"b":[1,{"z":1}],"cut_path":"/c.mp4"})");
  EXPECT_EQ(events[2].dump(), log("plain text"));
  EXPECT_EQ(events[3].dump(), log(R"({"fraction":0.5})"));
  EXPECT_EQ(events[4].dump(), log(R"({"stage":3})"));
  EXPECT_EQ(events[5].dump(), log(R"({"stage":"x","fraction":"half"})"));
  EXPECT_EQ(events[6].dump(), log("[1]"));
  EXPECT_EQ(events[7].dump(), log(R"({"stage":"a","stage":"b"})"));
  // Reading goes on past a line that is not UTF-8 and past a runaway line.
  EXPECT_EQ(events[8].dump(), log("caf\xEF\xBF\xBD"));
  EXPECT_EQ(events[9]["message"].get<std::string>(), std::string(kMaxLineBytes, 'y'));
  EXPECT_EQ(events[10].dump(), R"({"stage":"last"})");
}

TEST_F(Launcher, BackgroundRunsSendNoEventsButKeepTails) {
  worker("echo \"$ORVY_PROGRESS\" >&2\necho '{\"stage\":\"analyse\"}' >&2\nnice\nexit 1");
  auto r = run({"verb"}, true, true);
  // Background runs are ten steps nicer than the app, whatever the app's own level.
  const int nicer = std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10);
  EXPECT_EQ(outcome_json(r)["detail"], "off\n\n" + std::to_string(nicer));
  EXPECT_EQ(outcome_json(r)["code"], 1);
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(Launcher, FloodedPipesNeverBlockTheWorker) {
  // 16 MiB on one stderr line, 8 MiB of stdout lines, then a normal end.
  worker("head -c 16777216 /dev/zero | tr '\\0' 'x' >&2\necho >&2\n"
         "head -c 8388608 /dev/zero | tr '\\0' '\\n'\n"
         "echo '{\"stage\":\"done\"}' >&2\nexit 0");
  EXPECT_EQ(outcome_json(run({"verb"})).dump(), R"({"ok":true,"code":0,"detail":null})");
  auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["message"].get<std::string>().size(), kMaxLineBytes);
  EXPECT_EQ(events[1].dump(), R"({"stage":"done"})");
}

TEST_F(Launcher, UnreadableExitStateStopsTheWorkerAndFreesTheSlot) {
  worker("sleep 1000 & echo $! > " + (dir_ / "kids").string() + "\nwait");
  auto waiting = run_async({"verb"}, false, false);
  ASSERT_TRUE(eventually([&] { return read_pids(dir_ / "kids").size() == 1; }));
  {
    // Someone else reaps the worker behind the launcher's back.
    auto guard = state().mutex.lock();
    pid_t pid = state().slot->child.pid();
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "The system refused with \u201cNo child processes\u201d. Try again; if it happens again, report the problem.");
  EXPECT_FALSE(slot_taken());
  expect_all_gone(dir_ / "kids");
}

TEST_F(Launcher, WorkerMissingAndStartFailure) {
  EXPECT_EQ(error_of(run({"verb"})),
            "Part of Orvy is missing, so it cannot make a cut. Reinstalling Orvy fixes it. (If you built Orvy "
            "yourself: run `uv sync`, or put the orvy CLI on PATH.)");
  testing::write_file(worker_path(), "#!/nonexistent/interpreter\n");
  ::chmod(worker_path().c_str(), 0755);
  EXPECT_EQ(error_of(run({"verb"})),
            "Orvy could not start its video engine. (A file or folder Orvy needs isn't there. Check that it wasn't moved "
            "or deleted, then try again.)");
  EXPECT_FALSE(slot_taken());
}

TEST(RequireAbsolutePaths, FirstOffenderNamed) {
  EXPECT_TRUE(require_absolute_paths(std::vector<std::string>{}).has_value());
  EXPECT_TRUE(require_absolute_paths(std::vector<std::string>{"/a.mp4", "/b c.mov"}).has_value());
  EXPECT_EQ(require_absolute_paths(std::vector<std::string>{"/a.mp4", "b.mp4", ""}).error(),
            "\u201c" "b.mp4\u201d isn't a file Orvy can open.");
  EXPECT_EQ(require_absolute_paths(std::vector<std::string>{"", "b.mp4"}).error(), "\u201c\u201d isn't a file Orvy can open.");
}

}  // namespace
}  // namespace orvy::run
