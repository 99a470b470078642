#include "run/stopped_runs.h"

#include "host/app.h"
#include "run/run_test_support.h"

namespace orvy::run {
namespace {

using namespace test;

class StoppedRuns : public WorkerFixture {
 protected:
  // A highlight run of the video "ab12" with the fewest arguments.
  Json run_args(const std::string& hash = "ab12") {
    return {{"paths", {"/v/a.mp4"}}, {"duration", "auto"}, {"preset", "balanced"}, {"stills", 0},
            {"useApi", false},       {"fast", false},      {"fileHash", hash}};
  }
};

TEST_F(StoppedRuns, OnlyARunCutShortByOrvysEndStaysMarked) {
  // Ends by itself: no mark.
  worker("exit 0");
  EXPECT_TRUE(t_.call("run_pipeline", run_args()).ok());
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{});

  // Stopped by the user: no mark.
  worker("sleep 1000 & wait");
  auto cancelled = call_async("run_pipeline", run_args());
  ASSERT_TRUE(wait_for_run(false, false));
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{"ab12"});  // marked while it goes
  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  EXPECT_EQ(cancelled.get().value->dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{});

  // Cut short as Orvy ends: the mark stays for the next start.
  auto cut_short = call_async("run_pipeline", run_args());
  ASSERT_TRUE(wait_for_run(false, false));
  exit_kill_worker(t_.app(), host::RunEvent::ExitRequested);
  cut_short.wait();
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{"ab12"});
}

TEST_F(StoppedRuns, AMarkNamesOnlyAHash) {
  for (const char* bad : {"../ab", "", "AB12", "ab/12", "ab12\n"}) EXPECT_FALSE(mark_run_started(bad)) << bad;
  EXPECT_TRUE(mark_run_started("0f"));
  clear_run_mark("../0f");
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{"0f"});
  clear_run_mark("0f");
  EXPECT_EQ(stopped_run_hashes(), std::set<std::string>{});
}

}  // namespace
}  // namespace orvy::run
