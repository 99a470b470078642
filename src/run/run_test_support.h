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
#include <sqlite3.h>

#include "core/file_lock.h"
#include "host/keychain.h"
#include "places/app_layout.h"
#include "run/run_state.h"
#include "testing/harness.h"
#include "testing/lock_waiters.h"
#include "testing/sql_scalar.h"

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

// The state letter of /proc/<pid>/stat (R, S, T for stopped, Z…), or 0.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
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

// Runs against the real worker as the build lays it out: <build>/orvy-app
// beside <build>/pipeline/orvy. A test fails, not skips, when the worker has
// not been built.
class RealWorkerFixture : public WorkerFixture {
 protected:
  RealWorkerFixture() {
    t_.app().set_service<places::AppLocation>(
        std::make_shared<FixedLocation>(places::layout_for_executable(fs::path(ORVY_BUILD_DIR) / "orvy-app")));
  }
  void SetUp() override {
    if (!fs::exists(fs::path(ORVY_BUILD_DIR) / "pipeline/orvy"))
      GTEST_FAIL() << "build the worker first: cmake --build <build> --target orvy";
  }
  // The first column of the first row of `sql` in <work>/orvy.db, read
  // afresh; "" when there is no row or it is NULL.
  std::string scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((work() / "orvy.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string out = testing::sql_scalar(db, sql);
    sqlite3_close(db);
    return out;
  }

  // A lock a test holds while a run waits for it, and the worker it stopped
  // meanwhile. Whatever happens, both are let go when it goes, so that the
  // run goes on and its answer can be waited for after it.
  struct LetGo {
    Result<FileLock>& held;
    pid_t stopped = -1;
    ~LetGo() {
      *held = FileLock();
      if (stopped > 0) ::kill(stopped, SIGCONT);
    }
  };
  // Once the running worker waits for the lock on `lock_file` that `let_go`
  // holds, stops it (let_go.stopped is its pid), and once it is stopped,
  // lets the lock go. Use under ASSERT_NO_FATAL_FAILURE.
  void stop_worker_at_lock(const fs::path& lock_file, LetGo& let_go) {
    ASSERT_TRUE(testing::wait_for_lock_waiter(lock_file));
    pid_t worker = -1;
    {
      auto guard = state().mutex.lock();
      ASSERT_TRUE(state().slot.has_value());
      worker = state().slot->child.pid();
    }
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    let_go.stopped = worker;
    ASSERT_TRUE(eventually([&] { return process_state(worker) == 'T'; }, std::chrono::minutes(1)));
    *let_go.held = FileLock();
  }
};

}  // namespace orvy::run::test
