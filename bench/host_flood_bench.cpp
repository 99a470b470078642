// A page's call while the loopback server is under attack: 2,000 idle
// connections held open by a stranger and a request for a FIFO inside the
// asset scope. Target: about_this_orvy on the page's open socket still
// answers within 100 ms.
//
//   build/bench/host_flood_bench [--benchmark_repetitions=5]
#include <sys/resource.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "host/app.h"
#include "host/host_ops.h"
#include "host/server.h"
#include "host/window.h"
#include "ipc_client.h"
#include "shell/commands.h"

namespace {

namespace fs = std::filesystem;

constexpr int kIdle = 2000;

// The siege and the page's side of it, all in one process. Member order matters because
// destruction runs in reverse: the sockets go before the io context they were made on, and the
// server before the app it was built with.
struct Attack {
  fs::path dir = fs::temp_directory_path() / "orvy-host-flood-bench";
  orvy::host::App app{orvy::host::Identity{}, "bench-invoke-key-000"};
  orvy::host::Server server{app, {}};
  asio::io_context io;
  std::vector<tcp::socket> idle;
  std::unique_ptr<websocket::stream<tcp::socket>> page;
  std::thread fifo_request;
  int64_t next_id = 1;

  Attack() {
    // Room for both ends of every connection in this one process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, and never past the hard one: 3 * 2000 + 1024 = 7024
    // descriptors, of which the idle connections take 4000 with both ends counted.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 3 * kIdle + 1024);
    setrlimit(RLIMIT_NOFILE, &limit);

    // The folder's name is the same in each run, and mkfifo fails on a path that already exists,
    // so leftovers go first.
    fs::remove_all(dir);
    fs::create_directories(dir / "granted");
    ::mkfifo((dir / "granted" / "pipe.mp4").c_str(), 0600);
    app.asset_scope().allow_folder(dir / "granted");
    app.add_window(std::make_shared<orvy::host::HeadlessWindow>(
        orvy::host::WindowConfig{.label = "main", .visible = false}));
    app.set_command_handler(orvy::shell::dispatch_command, orvy::shell::dispatched_on_arrival);
    app.set_host_op_handler(orvy::host::handle_host_op);
    if (auto r = server.start(dir / "host-port"); !r) {
      std::fprintf(stderr, "cannot start the server: %s\n", r.error().c_str());
      std::exit(1);
    }
    // The page's session and socket.
    const bench_ipc::Session session = bench_ipc::open_session(io, server.launch_url());
    const tcp::endpoint at = session.at;
    const std::string host = session.host, cookie = session.cookie;
    page = bench_ipc::open_ipc(io, session, app.invoke_key(), false);
    if (!page) {
      std::fprintf(stderr, "the page's socket was refused\n");
      std::exit(1);
    }

    // The stranger's idle connections, and a page request for the FIFO.
    for (int i = 0; i < kIdle; ++i) {
      // Kept in the vector so that the connection stays open; destroying the socket would close
      // it.
      idle.emplace_back(io);
      beast::error_code ec;
      idle.back().connect(at, ec);
    }
    // The path is absolute, so with /tmp as the temporary folder the target reads
    // /asset//tmp/orvy-host-flood-bench/granted/pipe.mp4.
    std::string fifo_target = "/asset/" + (dir / "granted" / "pipe.mp4").string();
    // A thread and io context of its own, since the read blocks until the server answers or hangs
    // up; the captures are copies because the constructor's locals are gone by then.
    fifo_request = std::thread([at, host, cookie, fifo_target] {
      asio::io_context own;
      beast::tcp_stream s(own);
      s.connect(at);
      http::request<http::empty_body> r{http::verb::get, fifo_target, 11};
      r.set(http::field::host, host);
      r.set(http::field::cookie, cookie);
      r.set("Sec-Fetch-Site", "same-origin");
      http::write(s, r);
      beast::flat_buffer b;
      http::response<http::string_body> answer;
      beast::error_code ec;
      http::read(s, b, answer, ec);
    });
  }

  ~Attack() {
    // Runs before any member is destroyed, so the server is still there to end the request;
    // destroying a joinable thread would terminate the program.
    if (fifo_request.joinable()) fifo_request.join();
  }

  // Sends one call and reads until the reply with its id arrives. Other messages are skipped: text
  // that isn't JSON parses to a non-object, and a missing id reads as 0, which next_id, starting
  // at 1, never hands out. A reply without "ok" counts as failed.
  bool call_about() {
    int64_t id = next_id++;
    page->write(asio::buffer(orvy::Json{{"id", id}, {"cmd", "about_this_orvy"}, {"args", orvy::Json::object()}}.dump()));
    for (;;) {
      beast::flat_buffer b;
      page->read(b);
      orvy::Json msg = orvy::Json::parse(beast::buffers_to_string(b.data()), nullptr, false);
      if (msg.is_object() && msg.value("id", int64_t{0}) == id) return msg.value("ok", false);
    }
  }
};

void BM_AboutUnderAttack(benchmark::State& state) {
  // Static, as the library may call this function several times while it settles the iteration
  // count: the setup happens once, outside the timed loop.
  static Attack attack;
  for (auto _ : state) {
    if (!attack.call_about()) {
      state.SkipWithError("about_this_orvy failed");
      return;
    }
  }
  state.counters["idle_connections"] = kIdle;
}
// Real time, because the thread mostly waits for the reply and its processor time would hide that.
BENCHMARK(BM_AboutUnderAttack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
