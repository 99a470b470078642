/*
 * Runs commands against an application inside the test process. The TestApp constructor wires the
 * app to a hidden window, an event recorder and a task queue drained by a thread of its own; call
 * then hands over a command and turns the answer, passed back through a promise, into a
 * CallOutcome. Recorded events are appended and copied under one mutex, so a test can read them
 * while others arrive. TempDir and ScopedEnv undo in their destructors what their constructors set
 * up.
 */
#include "testing/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "run/run_state.h"
#include "shell/commands.h"

namespace orvy::testing {

TestApp::TestApp() {
  app_ = std::make_unique<host::App>(host::Identity{}, "test-invoke-key-00000");
  app_->manage(std::make_shared<run::RunState>());
  host::WindowConfig config{.label = "main", .title = "Orvy", .width = 1440, .height = 900,
                            .min_width = 1040, .min_height = 680, .visible = false,
                            .background_rgb = 0xf4f0fa};
  window_ = std::make_shared<host::HeadlessWindow>(config);
  app_->add_window(window_);
  app_->set_command_handler(shell::dispatch_command);
  app_->add_event_sink([this](const std::string& name, const Json& payload) {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(name, payload);
  });
  app_->attach_main_loop({.post = [this](std::function<void()> t) { queue_.post(std::move(t)); },
                          .quit = [this] { queue_.quit(); }});
  std::promise<void> started;
  main_ = std::thread([this, &started] {
    app_->mark_main_thread();
    started.set_value();
    queue_.run();
  });
  // Holds the constructor until mark_main_thread has run, so no test meets an app without its main
  // thread. The thread also borrows started by reference, so this frame has to outlive set_value.
  started.get_future().wait();
}

TestApp::~TestApp() {
  // quit has to come before join: the thread stays in queue_.run() until told to stop, and join
  // would wait forever.
  queue_.quit();
  main_.join();
}

CallOutcome TestApp::call(const std::string& name, Json args, bool from_window, std::chrono::seconds timeout) {
  // Shared with the responder, so an answer that comes after the timeout still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<host::Answer>>();
  auto future = promise->get_future();
  host::Responder responder([promise](host::Answer a) { promise->set_value(std::move(a)); });
  app_->invoke(host::CommandCall(*app_, name, std::move(args), from_window ? window_.get() : nullptr, responder));
  CallOutcome out;
  if (future.wait_for(timeout) != std::future_status::ready) {
    out.error = "test harness: no answer within the time limit";
    return out;
  }
  host::Answer a = future.get();
  // The index follows the order of the variant's alternatives. 0 and 3 both fill out.value, 3
  // being JSON still in text form that is parsed here; 2 is the error text.
  switch (a.value.index()) {
    case 0: out.value = std::get<0>(a.value); break;
    case 1: out.bytes = std::get<1>(a.value); break;
    case 3: out.value = Json::parse(std::get<3>(a.value).text); break;
    default: out.error = std::get<2>(a.value);
  }
  return out;
}

std::vector<std::pair<std::string, Json>> TestApp::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

// Call it from another thread than the main one, which has to be free to run the task this waits
// for.
void TestApp::on_main(std::function<void()> fn) {
  std::promise<void> done;
  queue_.post([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvy-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl itself, hence the writable buffer.
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so that tests of refusals clean up too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its permissions while the iterator stands on it, before increment descends
    // into it. nofollow keeps a symlink from changing a target outside the folder.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below, since setenv may invalidate the pointer. An unset variable
  // leaves old_ empty and is unset again later, while one set to "" is restored as "".
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare name such as "a.txt" has no parent, and there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace orvy::testing
