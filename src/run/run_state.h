// The run slot: at most one analysis-worker run at a time, behind one mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "core/file_lock.h"
#include "core/process.h"

namespace orvy::host {
class App;
enum class RunEvent;
}  // namespace orvy::host

namespace orvy::run {

// A mutex that remembers when a holder failed (left by an exception) while
// holding it; later lockers still get the guard, with the poisoned mark.
class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : mutex_(m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return poisoned_at_lock_; }

   private:
    friend class PoisonMutex;
    PoisonMutex& mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_at_lock_ = false;
  };

  std::unique_ptr<Guard> lock() {
    auto g = std::make_unique<Guard>(*this);
    g->poisoned_at_lock_ = poisoned_.load();
    return g;
  }
  bool is_poisoned() const { return poisoned_.load(); }
  // Marks the lock broken (what a holder's failure does).
  void poison() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The worker run that holds the slot.
struct RunningWorker {
  Child child;                                 // its pipes are handed to the readers
  std::shared_ptr<std::atomic<bool>> displaced = std::make_shared<std::atomic<bool>>(false);
  uint64_t generation = 0;
  bool replaceable = false;
  bool background = false;
  // The work folder's run lock: another copy of the application on the same
  // library sees the slot taken while this run holds it.
  FileLock run_lock = {};
};

// The application's one managed state. Lock `mutex` before reading or changing `slot`.
struct RunState {
  PoisonMutex mutex;
  std::optional<RunningWorker> slot;
  // Set once the application is ending: a run stopped from then on was cut
  // short by the end, not by the user.
  std::atomic<bool> closing{false};
};

// Kills a worker's whole process group, then the child itself, and reaps it. Never fails.
void kill_worker(Child& child);

// The run-event handler's part: on exit-requested and exit, marks the state
// closing, takes a running worker out of the slot and kills it. A poisoned
// lock or an empty slot: nothing more.
void exit_kill_worker(host::App& app, host::RunEvent event);

}  // namespace orvy::run
