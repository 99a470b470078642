#include "host/app.h"

#include <malloc.h>
#include <sys/random.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/process.h"

namespace orvy::host {

namespace {

// The allocator's policy for this program, set before the pools start their
// threads. By default every thread that allocates gets an arena of its own and
// keeps the pages its last large answer freed, so a few listings made on
// different pool threads would leave the program at several times its idle
// size. Two arenas are plenty for a handful of commands at once.
//
// Blocks up to a few MiB (a preview's 1 MiB answer) come from the heap and
// stay there when freed, instead of being mapped and unmapped each time, which
// made every preview fault its pages in anew. The server trims explicitly after
// large text answers, so memory still goes back after a big listing.
constexpr int kAllocatorArenas = 2;
constexpr int kKeptBlockBytes = 4 << 20;

bool tune_allocator() {
  ::mallopt(M_ARENA_MAX, kAllocatorArenas);
  ::mallopt(M_MMAP_THRESHOLD, kKeptBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptBlockBytes);
  return true;
}

}  // namespace

// Threads that start as waiting tasks come and stay for the next ones. A
// thread is started only when no started thread is free, so the pool holds
// as many threads as tasks ever waited at once (up to its cap), not more.
class App::WaitingPool {
 public:
  explicit WaitingPool(size_t max_threads) : max_threads_(max_threads) {}
  ~WaitingPool() { join(); }

  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (free_ < queue_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    } else {
      ready_.notify_one();
    }
  }

  // Runs every queued task, then ends the threads.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ready_.notify_all();
    }
    // A task may post another while this waits; the threads drain the queue
    // before they end, and no thread is started after they are taken here.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) break;
        threads = std::move(threads_);
        threads_.clear();
      }
      for (auto& t : threads) t.join();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++free_;
      ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      --free_;
      if (queue_.empty()) return;  // stopping, and nothing left
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t free_ = 0;
  bool stopping_ = false;
};

struct App::Pools {
  bool allocator_tuned = tune_allocator();
  boost::asio::thread_pool async{std::max(4u, std::thread::hardware_concurrency())};
  boost::asio::thread_pool blocking{8};
  WaitingPool waiting{kMaxWaitingThreads};
};

struct App::SerialQueue::Impl {
  explicit Impl(boost::asio::thread_pool& pool) : strand(boost::asio::make_strand(pool)) {}
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand;
};

App::App(Identity identity, std::string invoke_key)
    : identity_(std::move(identity)), invoke_key_(std::move(invoke_key)), pools_(std::make_unique<Pools>()) {}

App::~App() {
  // Waiting tasks hand their results to quick ones, not the other way round.
  pools_->waiting.join();
  pools_->async.join();
  pools_->blocking.join();
}

void App::state_twice(const char* type) {
  std::fprintf(stderr, "state for type '%s' is already being managed\n", type);
  std::abort();
}

void App::state_missing(const char* type) {
  std::fprintf(stderr, "state not managed for type '%s'\n", type);
  std::abort();
}

void App::add_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(windows_mutex_);
  windows_.push_back(std::move(window));
}

Window* App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

int App::add_event_sink(EventSink sink) {
  std::lock_guard lock(sinks_mutex_);
  int id = next_sink_++;
  sinks_.emplace_back(id, std::move(sink));
  return id;
}

void App::remove_event_sink(int id) {
  std::lock_guard lock(sinks_mutex_);
  std::erase_if(sinks_, [id](auto& s) { return s.first == id; });
}

void App::emit(const std::string& name, const Json& payload) {
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(sinks_mutex_);
    for (auto& s : sinks_) sinks.push_back(s.second);
  }
  for (auto& s : sinks) s(name, payload);
}

namespace {

// A task that throws must not take the process with it: the pool's thread
// would otherwise end in std::terminate. Tasks answer their own callers; this
// is the last line.
std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a background task failed\n");
    }
  };
}

}  // namespace

void App::spawn(std::function<void()> task) { boost::asio::post(pools_->async, guarded(std::move(task))); }

void App::spawn_blocking(std::function<void()> task) {
  boost::asio::post(pools_->blocking, guarded(std::move(task)));
}

void App::spawn_waiting(std::function<void()> task) { pools_->waiting.post(guarded(std::move(task))); }

App::SerialQueue App::serial_queue() {
  SerialQueue queue;
  queue.impl_ = std::make_shared<SerialQueue::Impl>(pools_->async);
  return queue;
}

void App::SerialQueue::post(std::function<void()> task) const {
  boost::asio::post(impl_->strand, guarded(std::move(task)));
}

void App::attach_main_loop(MainLoop loop) {
  std::lock_guard lock(loop_mutex_);
  loop_ = std::move(loop);
}

void App::mark_main_thread() { main_thread_ = std::this_thread::get_id(); }

bool App::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<void> App::run_on_main(std::function<void()> task) {
  std::lock_guard lock(loop_mutex_);
  if (!loop_ || exiting_) return fail("the event loop is not running");
  loop_->post(std::move(task));
  return {};
}

void App::invoke(CommandCall call) {
  std::string name = call.name();
  Responder responder = call.responder();
  bool handled = false;
  try {
    handled = name.starts_with("host:") ? host_ops_ && host_ops_(std::move(call))
                                        : handler_ && handler_(std::move(call));
  } catch (const std::exception& e) {
    // Whoever delivered the call (the transport thread) must live on.
    std::fprintf(stderr, "call %s failed: %s\n", name.c_str(), e.what());
    responder.respond(Answer::error(fmt::format("Something went wrong inside Orvy. ({})", e.what())));
    return;
  }
  if (!handled) responder.respond(Answer::error(fmt::format("Command {} not found", name)));
}

void App::fire_run_event(RunEvent event) {
  if (run_events_) run_events_(*this, event);
}

void App::exit(int code) {
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  fire_run_event(RunEvent::ExitRequested);
  std::lock_guard lock(loop_mutex_);
  if (loop_ && loop_->quit) loop_->quit();
}

void App::restart() {
  restart_ = true;
  exit(0);
}

std::string z85_encode(std::string_view bytes) {
  static const char* alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = alphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  char raw[16];
  if (getentropy(raw, sizeof raw) != 0) return fail(os_error_text(errno));
  return z85_encode(std::string_view(raw, sizeof raw));
}

}  // namespace orvy::host
