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
#include "shell/commands.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr int kIdle = 2000;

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
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 3 * kIdle + 1024);
    setrlimit(RLIMIT_NOFILE, &limit);

    fs::remove_all(dir);
    fs::create_directories(dir / "granted");
    ::mkfifo((dir / "granted" / "pipe.mp4").c_str(), 0600);
    app.asset_scope().allow_folder(dir / "granted");
    app.add_window(std::make_shared<orvy::host::HeadlessWindow>(
        orvy::host::WindowConfig{.label = "main", .visible = false}));
    app.set_command_handler(orvy::shell::dispatch_command);
    app.set_host_op_handler(orvy::host::handle_host_op);
    if (auto r = server.start(dir / "host-port"); !r) {
      std::fprintf(stderr, "cannot start the server: %s\n", r.error().c_str());
      std::exit(1);
    }
    std::string host = fmt::format("127.0.0.1:{}", server.port());
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), server.port());

    // The page's session and socket.
    std::string url = server.launch_url();
    beast::tcp_stream launch(io);
    launch.connect(at);
    http::request<http::empty_body> req{http::verb::get, url.substr(url.find("/?launch=")), 11};
    req.set(http::field::host, host);
    http::write(launch, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(launch, buffer, res);
    std::string cookie(res[http::field::set_cookie]);
    cookie = cookie.substr(0, cookie.find(';'));
    page = std::make_unique<websocket::stream<tcp::socket>>(io);
    page->next_layer().connect(at);
    page->set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::cookie, cookie);
      r.set(http::field::origin, "http://" + host);
    }));
    page->handshake(host, "/ipc");
    page->text(true);
    page->write(asio::buffer(orvy::Json{{"key", app.invoke_key()}}.dump()));

    // The stranger's idle connections, and a page request for the FIFO.
    for (int i = 0; i < kIdle; ++i) {
      idle.emplace_back(io);
      beast::error_code ec;
      idle.back().connect(at, ec);
    }
    std::string fifo_target = "/asset/" + (dir / "granted" / "pipe.mp4").string();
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
    if (fifo_request.joinable()) fifo_request.join();
  }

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
  static Attack attack;
  for (auto _ : state) {
    if (!attack.call_about()) {
      state.SkipWithError("about_this_orvy failed");
      return;
    }
  }
  state.counters["idle_connections"] = kIdle;
}
BENCHMARK(BM_AboutUnderAttack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
