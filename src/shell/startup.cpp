#include "shell/startup.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/paths.h"
#include "host/app.h"
#include "host/dialogs.h"
#include "host/host_ops.h"
#include "host/keychain.h"
#include "host/main_queue.h"
#include "host/server.h"
#include "host/single_instance.h"
#include "host/window_module.h"
#include "library/library_db.h"
#include "places/work_dir.h"
#include "run/run_state.h"
#include "shell/commands.h"
#include "shell/context.h"
#include "shell/setup.h"
#include "shell/switches.h"
#include "social/service_urls.h"
#include "social/world.h"

namespace orvy::shell {

host::Window* main_window(host::App& app) { return app.window("main"); }

void on_second_instance(host::App& app, const std::vector<std::string>&, const std::string&) {
  host::Window* window = main_window(app);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

namespace {

struct Options {
  bool headless = false;
  std::string dialog_answers;  // test-only
  std::string service_url;     // test-only
  std::string platform_url;    // test-only
  bool test_drops = false;     // test-only
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--headless") o.headless = true;
    if (a.starts_with("--test-dialog-answers=")) o.dialog_answers = std::string(a.substr(22));
    if (a.starts_with("--test-service-url=")) o.service_url = std::string(a.substr(19));
    if (a.starts_with("--test-platform-url=")) o.platform_url = std::string(a.substr(20));
    if (a == "--test-drops") o.test_drops = true;
  }
  return o;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_big_stack() {
  struct Job {
    AppContext context;
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->context = build_app_context();
        j->ok = true;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "the generated context failed during creation\n");
    std::exit(101);
  }
  return std::move(job.context);
}

// SIGINT and SIGTERM end the app as an exit request, so a running worker is killed.
void watch_signals(host::App& app) {
  std::thread([&app] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    if (sigwait(&set, &sig) == 0) app.exit(128 + sig);
  }).detach();
}

}  // namespace

int run_app(int argc, char** argv) {
  // --help and switches it does not take are answered before anything starts.
  if (auto answered = answer_command_line(argc, argv)) return *answered;
  library::configure_database_library();  // before anything opens a database
  Options options = parse_options(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  // 1. The work folder, exported before anything else exists.
  std::filesystem::path work = places::resolve_work_dir();
  if (work.native().find('\0') != std::string::npos) work = std::filesystem::path(read_home_dir()) / ".orvy";
  ::setenv("ORVY_WORK_DIR", work.c_str(), 1);

  // 2. The builder: the per-launch invoke key.
  auto key = host::make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "error while building Orvy: %s\n", key.error().c_str());
    return 1;
  }

  // 6. The context (identity, window, files).
  auto context = build_context_on_big_stack();
  if (!context) return 1;
  host::register_bus_types();
  host::App app(context->identity, *key);

  // 3. Plugins: the single-instance relay (unless WEBVIEW2_USER_DATA_FOLDER is
  // set at all), dialogs, and the process operations.
  std::unique_ptr<host::SingleInstance> instance;
  if (!env_var("WEBVIEW2_USER_DATA_FOLDER")) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool relayed = false;
    instance = host::SingleInstance::claim(
        work.string(), args,
        [&app](std::vector<std::string> a, std::string cwd) {
          (void)app.run_on_main([&app, a = std::move(a), cwd = std::move(cwd)] { on_second_instance(app, a, cwd); });
        },
        &relayed);
    if (relayed) return 0;
  }
  app.set_host_op_handler(host::handle_host_op);

  // 4. The run state; 5. the command handler and the run events.
  app.manage(std::make_shared<run::RunState>());
  app.set_command_handler(dispatch_command, dispatched_on_arrival);
  app.set_run_event_handler([](host::App& a, host::RunEvent e) { run::exit_kill_worker(a, e); });

  // 7. Build: serve the interface, then make the window.
  host::Server server(app, context->files);
  if (auto r = server.start(work / "host-port"); !r) {
    std::fprintf(stderr, "error while building Orvy: %s\n", r.error().c_str());
    return 1;
  }
  app.mark_main_thread();
  watch_signals(app);

  host::WindowModule* gui = nullptr;
  if (!options.headless && (env_var("DISPLAY") || env_var("WAYLAND_DISPLAY"))) {
    auto module = host::load_window_module();
    if (!module)
      std::fprintf(stderr, "could not load the window module: %s\n", module.error().c_str());
    else if ((*module)->start(&argc, &argv))
      gui = *module;
  }
  bool windowed = gui != nullptr;
  // Tests may send what goes to the connection service to a loopback server,
  // and nowhere else: reports carry what the user wrote.
  if (auto loopback = loopback_service_url(options.service_url))
    social::service_base_url_for_tests() = *loopback;
  // Likewise every platform's addresses, to one loopback server that speaks
  // their protocols; a value that is not the loopback origin changes nothing.
  if (auto loopback = loopback_service_url(options.platform_url))
    app.set_service<social::Endpoints>(social::Endpoints::make_platforms_at(*loopback));
  if (options.test_drops) app.set_service<host::TestDrops>(std::make_shared<host::TestDrops>(host::TestDrops{true}));
  if (!options.dialog_answers.empty())
    app.set_service<host::Dialogs>(host::make_scripted_dialogs(options.dialog_answers));
  else if (windowed)
    app.set_service<host::Dialogs>(gui->make_dialogs());

  std::string origin = fmt::format("http://127.0.0.1:{}", server.port());
  host::WindowHost window_host{
      .emit = [&app](const std::string& name, const Json& payload) { app.emit(name, payload); },
      .exit = [&app](int code) { app.exit(code); },
      .attach_main_loop = [&app](host::App::MainLoop loop) { app.attach_main_loop(std::move(loop)); },
  };
  host::MainQueue queue;
  if (windowed) {
    app.add_window(gui->make_window(context->main_window, server.launch_url(), origin, window_host));
  } else {
    app.add_window(std::make_shared<host::HeadlessWindow>(context->main_window));
    app.attach_main_loop({.post = [&queue](std::function<void()> t) { queue.post(std::move(t)); },
                          .quit = [&queue] { queue.quit(); }});
    std::printf("Orvy is ready at %s\n", server.launch_url().c_str());
    std::fflush(stdout);
  }

  // 8. The setup hook, then the event loop on this thread.
  setup_app(app);
  if (windowed)
    gui->run_main_loop(window_host);
  else
    queue.run();

  app.fire_run_event(host::RunEvent::Exit);
  server.stop();
  instance.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  if (app.restart_requested()) {
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "could not restart Orvy: %s\n", std::strerror(errno));
  }
  // Detached tasks may still run; the process ends here without waiting for them.
  ::_exit(app.exit_code());
}

}  // namespace orvy::shell
