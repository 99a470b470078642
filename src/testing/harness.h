// Test support: an in-process application that command bodies run in, with
// a captured answer for each call, plus temporary folders and environment.
#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "host/app.h"
#include "host/main_queue.h"
#include "host/window.h"

namespace orvy::testing {

// What one call answered.
struct CallOutcome {
  std::optional<Json> value;
  std::optional<host::Bytes> bytes;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
  // The error text, or "" (handy in EXPECT_EQ).
  std::string error_text() const { return error.value_or(""); }
};

// An application without a screen or server: the real command table and
// dispatcher, RunState registered, a headless window "main", a main-thread
// queue on a thread of its own, and every emitted event recorded.
class TestApp {
 public:
  TestApp();
  ~TestApp();

  host::App& app() { return *app_; }
  host::HeadlessWindow& main_window() { return *window_; }

  // Calls a command as the page would and waits for its answer.
  // `from_window` false: the call comes from no window. `timeout` only keeps
  // a hung command from holding the test run forever: it is far beyond what
  // any call takes, even with the real worker on a loaded machine.
  CallOutcome call(const std::string& name, Json args = Json::object(), bool from_window = true,
                   std::chrono::seconds timeout = std::chrono::seconds(900));

  // Events emitted so far, in order.
  std::vector<std::pair<std::string, Json>> events() const;
  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn);

 private:
  std::unique_ptr<host::App> app_;
  std::shared_ptr<host::HeadlessWindow> window_;
  host::MainQueue queue_;
  std::thread main_;
  mutable std::mutex events_mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nothing, unsets) an environment variable until the object goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Until the object goes: a temporary folder that is both the work folder
// (ORVY_WORK_DIR) and HOME.
struct WorkInTemp {
  TempDir dir;
  ScopedEnv work_env{"ORVY_WORK_DIR", dir.path().string()};
  ScopedEnv home_env{"HOME", dir.path().string()};
};

// Until the object goes: a temporary folder that is HOME, with the work
// folder (ORVY_WORK_DIR) in work/, made, and the output folder
// (ORVY_OUTPUT_DIR) in out/, not made.
struct WorkAndOutput {
  TempDir dir;
  std::filesystem::path work = dir / "work";
  std::filesystem::path out = dir / "out";
  ScopedEnv work_env{"ORVY_WORK_DIR", work.string()};
  ScopedEnv out_env{"ORVY_OUTPUT_DIR", out.string()};
  ScopedEnv home_env{"HOME", dir.path().string()};
  WorkAndOutput() { std::filesystem::create_directories(work); }
};

// Writes a whole file (creating its folders).
void write_file(const std::filesystem::path& path, std::string_view content);
// Reads a whole file ("" when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace orvy::testing
