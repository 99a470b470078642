/*
 * Stops the running worker when the application ends.
 */
#include "run/run_state.h"

#include "host/app.h"

namespace orvy::run {

void kill_worker(Child& child) {
  child.kill(/*group=*/true);
  (void)child.wait();
}

void exit_kill_worker(host::App& app, host::RunEvent event) {
  if (event != host::RunEvent::ExitRequested && event != host::RunEvent::Exit) return;
  auto* state = app.try_state<RunState>();
  if (!state) return;
  // Set before the lock is taken, so whoever sees the worker die from this kill finds closing
  // already true.
  state->closing = true;
  auto guard = state->mutex.lock();
  if (guard->poisoned() || !state->slot) return;
  RunningWorker running = std::move(*state->slot);
  state->slot.reset();
  kill_worker(running.child);
}

}  // namespace orvy::run
