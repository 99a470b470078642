// The application handle: identity, invoke key, managed state, services
// (platform stand-ins), windows, the asset scope, events, the async and
// blocking pools and the main thread's queue.
#pragma once
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "host/scope.h"
#include "host/window.h"

namespace orvy::host {

struct Identity {
  std::string name = "Orvy";
  std::string version = "0.3.8";
  std::string identifier = "app.orvy.desktop";
  std::string description = "Orvy — find the decisive moments in long video";
};

// Answers one command call; returns false when the name is not a command
// (the host then answers "Command {} not found").
using CommandHandler = std::function<bool(CommandCall&&)>;

enum class RunEvent { ExitRequested, Exit };

class App {
 public:
  App(Identity identity, std::string invoke_key);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Identity& identity() const { return identity_; }
  // The per-launch key every page call must present.
  const std::string& invoke_key() const { return invoke_key_; }

  // --- managed state: one value per type, registered before the app runs.
  // Registering a type twice is a programming error: the process stops.
  template <class T>
  T& manage(std::shared_ptr<T> value) {
    auto [it, inserted] = state_.emplace(std::type_index(typeid(T)), value);
    if (!inserted) state_twice(typeid(T).name());
    return *value;
  }
  // REQUIRES: T was registered.
  template <class T>
  T& state() const {
    T* p = try_state<T>();
    if (!p) state_missing(typeid(T).name());
    return *p;
  }
  template <class T>
  T* try_state() const {
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // --- services: platform stand-ins. `service<T>()` makes T's default
  // (`T::make_default()`) on first use; tests put their own in first.
  template <class T>
  void set_service(std::shared_ptr<T> value) {
    std::lock_guard lock(services_mutex_);
    services_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  T& service() {
    std::lock_guard lock(services_mutex_);
    auto& slot = services_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<T>(T::make_default());
    return *static_cast<T*>(slot.get());
  }

  // --- windows
  void add_window(std::shared_ptr<Window> window);
  Window* window(std::string_view label) const;

  AssetScope& asset_scope() { return scope_; }

  // --- events: delivered to every connected page.
  using EventSink = std::function<void(const std::string& name, const Json& payload)>;
  // Adds a sink; returns its id for `remove_event_sink`.
  int add_event_sink(EventSink sink);
  void remove_event_sink(int id);
  void emit(const std::string& name, const Json& payload);

  // --- runtime: detached tasks, no cancellation.
  // The async pool answers quick reads; nothing on it may wait on a process,
  // a copy, a poll, a peer or a busy database.
  void spawn(std::function<void()> task);
  // The blocking pool: file-system heavy work and database writes.
  void spawn_blocking(std::function<void()> task);
  // The waiting pool: tasks that wait on a process (the worker, ffprobe), a
  // poll, a peer (a web service, a dialog) for seconds to minutes. Its
  // threads are its own and start as tasks come, up to kMaxWaitingThreads;
  // tasks beyond that queue behind each other, never in front of quick work.
  void spawn_waiting(std::function<void()> task);
  static constexpr size_t kMaxWaitingThreads = 64;
  // Tasks posted to one serial queue run one at a time, in the order posted,
  // on the async pool. Never fails; the queue may outlive the app only if no
  // task is posted after the app is gone.
  class SerialQueue {
   public:
    void post(std::function<void()> task) const;

   private:
    friend class App;
    struct Impl;
    std::shared_ptr<Impl> impl_;
  };
  SerialQueue serial_queue();
  // Queues `task` for the main (event-loop) thread. Fails once the loop has ended.
  Result<void> run_on_main(std::function<void()> task);
  bool on_main_thread() const;

  // --- commands
  // `on_arrival` names the commands whose calls may be handed to `handler`
  // on the thread that reads them (the server's transport thread) instead of
  // on the page's queue: the handler answers them from memory or only starts
  // their task on a pool, and never waits. Without it every call is queued.
  using ArrivalFilter = std::function<bool(std::string_view name)>;
  void set_command_handler(CommandHandler handler, ArrivalFilter on_arrival = {}) {
    handler_ = std::move(handler);
    on_arrival_ = std::move(on_arrival);
  }
  // Whether a call named `name` may be invoked where it is read (see above).
  // Never so for the host's own operations.
  bool takes_on_arrival(std::string_view name) const {
    return on_arrival_ && !name.starts_with("host:") && on_arrival_(name);
  }
  // Handles the host's own operations (names beginning "host:"), before the command handler.
  void set_host_op_handler(CommandHandler handler) { host_ops_ = std::move(handler); }
  // Hands a call to the command handler; answers "Command {} not found" itself
  // when the handler does not take it.
  void invoke(CommandCall call);

  // --- lifecycle
  void set_run_event_handler(std::function<void(App&, RunEvent)> handler) { run_events_ = std::move(handler); }
  // Asks the event loop to end with `code` (the run-event handler hears both events).
  void exit(int code);
  // Exits and starts the program again with the same arguments.
  void restart();

  // Used by the event loop that owns the main thread.
  struct MainLoop {
    std::function<void(std::function<void()>)> post;  // queue on the main thread
    std::function<void()> quit;                       // end the loop
  };
  void attach_main_loop(MainLoop loop);
  void mark_main_thread();
  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }
  void fire_run_event(RunEvent event);

 private:
  [[noreturn]] static void state_twice(const char* type);
  [[noreturn]] static void state_missing(const char* type);

  Identity identity_;
  std::string invoke_key_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::mutex services_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<Window>> windows_;
  AssetScope scope_;
  std::mutex sinks_mutex_;
  std::vector<std::pair<int, EventSink>> sinks_;
  int next_sink_ = 1;
  CommandHandler handler_;
  ArrivalFilter on_arrival_;
  CommandHandler host_ops_;
  std::function<void(App&, RunEvent)> run_events_;
  std::mutex loop_mutex_;
  std::optional<MainLoop> loop_;
  std::thread::id main_thread_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
  std::atomic<bool> exiting_{false};
  struct Pools;
  class WaitingPool;
  std::unique_ptr<Pools> pools_;
};

// 16 bytes of `getentropy` written as 20 characters of Z85. Fails with the system's text.
Result<std::string> make_invoke_key();

// Z85 (ZeroMQ base-85). REQUIRES: size is a multiple of 4.
std::string z85_encode(std::string_view bytes);

}  // namespace orvy::host
