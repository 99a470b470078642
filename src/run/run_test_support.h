// Test support for the worker runs: a temporary work folder, a program
// layout of our choosing, an in-memory keychain, and stand-in workers written
// as small shell scripts.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/keychain.h"
#include "places/app_layout.h"
#include "run/run_state.h"
#include "testing/harness.h"

namespace orvy::run::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// PATH for the length of a test.
struct ScopedPath : testing::ScopedEnv {
  explicit ScopedPath(std::string value) : testing::ScopedEnv("PATH", std::move(value)) {}
};

class FixedLocation : public places::AppLocation {
 public:
  explicit FixedLocation(places::AppLayout layout) : layout_(std::move(layout)) {}
  places::AppLayout layout() const override { return layout_; }

 private:
  places::AppLayout layout_;
};

inline void write_script(const fs::path& path, const std::string& body) {
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// True once the process is gone (or a zombie nobody reaps yet).
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// pids written one a line into `file`.
inline std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(testing::read_file(file));
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// A work folder, home and output folder in a temporary folder, a program
// layout with no shipped worker, an empty keychain, and a stand-in worker at
// <work>/.venv/bin/orvy (written by `worker`).
class WorkerFixture : public ::testing::Test {
 protected:
  WorkerFixture() {
    t_.app().set_service<places::AppLocation>(std::make_shared<FixedLocation>(places::layout_for_executable(dir_ / "app/bin/orvy-app")));
    t_.app().set_service<host::Keychain>(keychain_);
  }
  ~WorkerFixture() override {
    // Leave nothing running behind a failed test.
    auto& state = t_.app().state<RunState>();
    auto guard = state.mutex.lock();
    if (state.slot) {
      kill_worker(state.slot->child);
      state.slot.reset();
    }
  }

  fs::path work() const { return dir_ / "work"; }
  fs::path worker_path() const { return work() / ".venv/bin/orvy"; }
  void worker(const std::string& body) { write_script(worker_path(), body); }

  RunState& state() { return t_.app().state<RunState>(); }
  bool slot_taken() {
    auto guard = state().mutex.lock();
    return state().slot.has_value();
  }
  // Waits until a run with these flags holds the slot.
  bool wait_for_run(bool replaceable, bool background) {
    return eventually([&] {
      auto guard = state().mutex.lock();
      return state().slot && state().slot->replaceable == replaceable && state().slot->background == background;
    });
  }
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (auto& [name, payload] : t_.events())
      if (name == "orvy://progress") out.push_back(payload);
    return out;
  }
  std::future<testing::CallOutcome> call_async(std::string name, Json args) {
    return std::async(std::launch::async, [this, name = std::move(name), args = std::move(args)] {
      return t_.call(name, args);
    });
  }

  testing::TempDir dir_;
  testing::ScopedEnv work_env_{"ORVY_WORK_DIR", (dir_ / "work").string()};
  testing::ScopedEnv home_env_{"HOME", (dir_ / "home").string()};
  testing::ScopedEnv out_env_{"ORVY_OUTPUT_DIR", (dir_ / "out").string()};
  testing::ScopedEnv uv_env_{"UV_PROJECT_ENVIRONMENT", std::nullopt};
  testing::ScopedEnv key_env_{"ANTHROPIC_API_KEY", std::nullopt};
  std::shared_ptr<host::MemoryKeychain> keychain_ = std::make_shared<host::MemoryKeychain>();
  testing::TestApp t_;
};

}  // namespace orvy::run::test
