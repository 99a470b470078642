// The one launcher every slot run of the worker goes through: it claims the
// run slot (pushing out a run that may be displaced), starts the worker, reads
// its output and answers how the run ended.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "host/command.h"
#include "run/progress.h"

namespace orvy::host {
class App;
}

namespace orvy::run {

// A worker run a command asks for.
struct WorkerRequest {
  std::vector<std::string> args;  // the verb first, then its arguments
  bool replaceable = false;       // a later foreground request may push this run out
  bool background = false;        // low priority, no progress events, only meets other background runs
};

// How a run ended.
struct WorkerOutcome {
  bool ok = false;                     // exited with status 0
  std::optional<int32_t> code;         // the exit code when it exited normally
  std::optional<std::string> detail;   // the failure detail, "cancelled" or "yielded"; nothing on success
};

// Runs the worker through the run slot and waits for it (polling every
// 120 ms, holding the calling thread). A run that the user cancels answers
// detail "cancelled"; one pushed out by a later request "yielded". The slot
// is one per library: another copy of Orvy on the same work folder holding
// <work>/worker-run.lock makes it busy too. Fails with the launcher's texts:
// worker missing, busy, broken lock, start failure, no output pipe, or the
// system's text when the run's state cannot be read (the worker is then
// killed and the slot emptied).
Result<WorkerOutcome> run_worker_verb(host::App& app, const WorkerRequest& request);

// {ok, code, detail} in that order (code and detail null when absent).
Json worker_outcome_to_json(const WorkerOutcome& outcome);

// Every path must be non-empty and start with '/'. Fails with
// "“{path}” isn't a file Orvy can open." for the first that does not.
Result<void> require_absolute_paths(std::span<const std::string> paths);

// The failure detail of a run: nothing on success; for a worker killed by a
// signal, a sentence naming the signal, followed by what it said; else the
// standard-error tail and the standard-output tail (each joined by line
// feeds), those present joined by a blank line; with both empty, "Orvy
// stopped partway (code N) without saying why. Try again.".
std::optional<std::string> worker_failure_detail(const ExitStatus& status, const OutputTail& err_tail,
                                                 const OutputTail& out_tail);

// Command `cancel_run`: stops the running worker, answering whether there was one.
Result<Json> cancel_run(host::CommandCall& call);

}  // namespace orvy::run
