#include "run/launcher.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "core/failure_text.h"
#include "host/app.h"
#include "places/work_dir.h"
#include "run/discovery.h"
#include "run/run_state.h"

namespace orvy::run {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(120);
// With a pidfd the wait ends when the worker does; the slot is looked at this
// often besides, should it be emptied some other way.
constexpr int kExitWaitMs = 1000;
constexpr const char* kNiceProgram = "/usr/bin/nice";

constexpr std::string_view kWorkerMissing =
    "Part of Orvy is missing, so it cannot make a cut. Reinstalling Orvy fixes it. (If you built Orvy yourself: "
    "run `uv sync`, or put the orvy CLI on PATH.)";
constexpr std::string_view kBrokenLock = "Something went wrong inside Orvy. Restart the app and try again.";
constexpr std::string_view kBusy = "Orvy is already working on something.";
constexpr std::string_view kNoPipes = "Orvy could not hear back from its video engine.";

std::atomic<uint64_t> run_generation{0};

// A descriptor that becomes readable when the process ends (whoever reaps
// it), closed with its owner; -1 where the kernel has no pidfd.
struct ExitWatch {
  int fd = -1;
  explicit ExitWatch(pid_t pid) : fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    if (fd >= 0) ::close(fd);
  }
  // Waits until the process ends, or a while.
  void wait() const {
    if (fd < 0) {
      std::this_thread::sleep_for(kPollInterval);
      return;
    }
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    (void)::poll(&p, 1, kExitWaitMs);
  }
};

// May `request` push out `running`? Nothing: busy.
bool may_displace(const WorkerRequest& request, const RunningWorker& running) {
  if (request.background) return running.background;
  if (!running.replaceable) return false;
  if (running.background) return true;
  return !request.replaceable;
}

// The run slot across processes: <work>/worker-run.lock, held while a run
// fills the slot, so another copy of Orvy on the same library finds it
// taken. Nothing (busy) when another holds it. A work folder that cannot hold
// the file has no library to guard: the run goes ahead on the in-process
// slot alone. (A worker whose application died ends at once by its
// lifeline, so the lock needs no holder beyond the application.)
std::optional<FileLock> claim_run_lock() {
  auto lock = FileLock::try_acquire(places::resolve_work_dir() / "worker-run.lock");
  if (!lock) return FileLock();
  return std::move(*lock);
}

// Takes our run out of the slot when it is still there.
std::optional<RunningWorker> take_if_ours(RunState& state, uint64_t generation) {
  if (!state.slot || state.slot->generation != generation) return std::nullopt;
  std::optional<RunningWorker> taken = std::move(state.slot);
  state.slot.reset();
  return taken;
}

}  // namespace

Json worker_outcome_to_json(const WorkerOutcome& outcome) {
  Json out = Json::object();
  out["ok"] = outcome.ok;
  out["code"] = outcome.code ? Json(*outcome.code) : Json(nullptr);
  out["detail"] = outcome.detail ? Json(*outcome.detail) : Json(nullptr);
  return out;
}

Result<void> require_absolute_paths(std::span<const std::string> paths) {
  for (const auto& p : paths)
    if (p.empty() || p.front() != '/') return fail(not_a_file_text(p));
  return {};
}

std::optional<std::string> worker_failure_detail(const ExitStatus& status, const OutputTail& err_tail,
                                                 const OutputTail& out_tail) {
  if (status.success()) return std::nullopt;
  std::vector<std::string> parts;
  for (const OutputTail* tail : {&err_tail, &out_tail}) {
    auto lines = tail->lines();
    if (lines.empty()) continue;
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    parts.push_back(std::move(joined));
  }
  std::string said = parts.empty() ? std::string() : parts.size() == 1 ? parts[0] : parts[0] + "\n\n" + parts[1];
  // Killed from outside (out of memory, or by hand): whatever it said last
  // is not why it stopped.
  if (status.signal) {
    const char* name = ::sigdescr_np(*status.signal);  // thread-safe, unlike strsignal
    std::string sentence = fmt::format(
        "Orvy's video engine was stopped by the system (signal {}{}) before it finished. Try again; if it happens "
        "again, close other programs to free memory.",
        *status.signal, name ? fmt::format(", {}", name) : std::string());
    return said.empty() ? sentence : sentence + "\n\n" + said;
  }
  if (said.empty()) {
    if (status.code) return fmt::format("Orvy stopped partway (code {}) without saying why. Try again.", *status.code);
    return std::string("Orvy stopped partway without saying why. Try again.");
  }
  return said;
}

Result<WorkerOutcome> run_worker_verb(host::App& app, const WorkerRequest& request) {
  auto worker = find_worker_executable(app);
  if (!worker) return fail(std::string(kWorkerMissing));

  ProcessOptions command;
  std::error_code ec;
  if (request.background && fs::exists(kNiceProgram, ec)) {
    std::vector<std::string> args = {"-n", "10", worker->string()};
    args.insert(args.end(), request.args.begin(), request.args.end());
    command = build_worker_command(app, kNiceProgram, std::move(args));
  } else {
    command = build_worker_command(app, worker->string(), request.args);
  }
  if (request.background) set_env(*command.env, "ORVY_PROGRESS", "off");

  RunState& state = app.state<RunState>();
  auto out_tail = std::make_shared<OutputTail>(kStdoutTailLines);
  auto err_tail = std::make_shared<OutputTail>(kStderrTailLines);
  std::shared_ptr<std::atomic<bool>> displaced;
  uint64_t generation = 0;
  int out_fd = -1, err_fd = -1;
  std::optional<ExitWatch> exit_watch;
  {
    auto guard = state.mutex.lock();
    if (guard->poisoned()) return fail(std::string(kBrokenLock));
    if (state.slot) {
      if (!may_displace(request, *state.slot)) return fail(std::string(kBusy));
      RunningWorker pushed = std::move(*state.slot);
      state.slot.reset();
      pushed.displaced->store(true);
      kill_worker(pushed.child);
    }
    std::optional<FileLock> run_lock = claim_run_lock();
    if (!run_lock) return fail(std::string(kBusy));
    auto child = spawn_process(command);
    if (!child) return fail(fmt::format("Orvy could not start its video engine. ({})", child.error()));
    if (child->stdout_fd() < 0 || child->stderr_fd() < 0) {
      kill_worker(*child);  // the destructor closes the pipe it has
      return fail(std::string(kNoPipes));
    }
    exit_watch.emplace(child->pid());  // not reaped yet: the pid is still this child's
    out_fd = child->take_stdout();
    err_fd = child->take_stderr();
    generation = run_generation.fetch_add(1);
    RunningWorker running{.child = std::move(*child), .generation = generation,
                          .replaceable = request.replaceable, .background = request.background,
                          .run_lock = std::move(*run_lock)};
    displaced = running.displaced;
    state.slot = std::move(running);
  }

  // A reader thread that cannot be made leaves a worker nobody hears: stop it.
  auto abandon = [&](int fds_left_open[2]) -> Result<WorkerOutcome> {
    for (int i = 0; i < 2; ++i)
      if (fds_left_open[i] >= 0) ::close(fds_left_open[i]);
    auto guard = state.mutex.lock();
    if (auto ours = take_if_ours(state, generation)) kill_worker(ours->child);
    return fail(std::string(kNoPipes));
  };
  // Both readers are joined before the outcome is read, so the tails hold
  // everything the worker wrote before it ended (its last words are the
  // failure's detail).
  std::thread out_reader;
  try {
    out_reader = std::thread([fd = out_fd, out_tail] { read_worker_output(fd, *out_tail); });
  } catch (const std::system_error&) {
    int left[2] = {out_fd, err_fd};
    return abandon(left);
  }
  std::thread err_reader;
  try {
    err_reader = std::thread([fd = err_fd, err_tail, &app, bg = request.background] {
      read_worker_progress(fd, *err_tail, app, bg);
    });
  } catch (const std::system_error&) {
    out_reader.detach();  // it ends by itself once the stopped worker's pipe closes
    int left[2] = {-1, err_fd};
    return abandon(left);
  }
  auto join_readers = [&] {
    err_reader.join();
    out_reader.join();
  };

  for (;;) {
    auto guard = state.mutex.lock();
    if (guard->poisoned()) {
      // Nobody else can reach the slot through a broken lock: do not leave the worker running.
      if (auto ours = take_if_ours(state, generation)) kill_worker(ours->child);
      guard.reset();
      join_readers();
      return fail(std::string(kBrokenLock));
    }
    if (!state.slot || state.slot->generation != generation) {
      guard.reset();
      join_readers();
      return WorkerOutcome{.ok = false, .code = std::nullopt, .detail = std::string(displaced->load() ? "yielded" : "cancelled")};
    }
    auto exited = state.slot->child.try_wait();
    if (!exited) {
      // The run's state cannot be read: stop it rather than leave the slot held by nobody.
      auto ours = take_if_ours(state, generation);
      if (ours) kill_worker(ours->child);
      guard.reset();
      join_readers();
      return fail(exited.error());
    }
    if (*exited) {
      ExitStatus status = **exited;
      state.slot.reset();
      guard.reset();
      join_readers();
      WorkerOutcome outcome;
      outcome.ok = status.success();
      outcome.code = status.code;
      outcome.detail = worker_failure_detail(status, *err_tail, *out_tail);
      return outcome;
    }
    guard.reset();
    exit_watch->wait();
  }
}

Result<Json> cancel_run(host::CommandCall& call) {
  RunState& state = call.app().state<RunState>();
  auto guard = state.mutex.lock();
  if (guard->poisoned()) return fail(std::string(kBrokenLock));
  if (!state.slot) return Json(false);
  RunningWorker running = std::move(*state.slot);
  state.slot.reset();
  kill_worker(running.child);
  return Json(true);
}

}  // namespace orvy::run
