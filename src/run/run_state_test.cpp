// The run slot's lock and the exit handler that stops a running worker.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "host/app.h"
#include "run/run_state.h"
#include "testing/harness.h"

namespace orvy::run {
namespace {

// Processes of process group `group` that are not zombies, from /proc.
int live_members_of_group(pid_t group) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and the read: it is simply not counted.
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') ++live;
  }
  return live;
}

TEST(RunState, AHolderThatFailsLeavesTheLockPoisonedButUsable) {
  RunState state;
  EXPECT_FALSE(state.mutex.lock()->poisoned());
  try {
    auto guard = state.mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto guard = state.mutex.lock();
  EXPECT_TRUE(guard->poisoned());
  EXPECT_FALSE(state.slot.has_value());
}

TEST(RunState, ExitKillsTheRunningWorkerAndItsGroup) {
  testing::TestApp t;
  auto child = spawn_process({.argv = {"sh", "-c", "sleep 60 & wait"}, .new_process_group = true,
                              .pipe_stdout = false, .pipe_stderr = false});
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid();
  auto& state = t.app().state<RunState>();
  {
    auto guard = state.mutex.lock();
    state.slot = RunningWorker{.child = std::move(*child), .generation = 7};
  }
  exit_kill_worker(t.app(), host::RunEvent::ExitRequested);
  EXPECT_FALSE(state.slot.has_value());
  EXPECT_NE(::kill(pid, 0), 0);           // reaped
  // The whole group is gone: a killed grandchild may linger as a zombie only.
  // SIGKILL has been sent to the group; wait for it to land, however slow the
  // machine (the test's own time limit ends a group that never goes).
  while (live_members_of_group(pid) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  exit_kill_worker(t.app(), host::RunEvent::Exit);  // an empty slot: nothing happens
}

}  // namespace
}  // namespace orvy::run
