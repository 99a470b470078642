// Measures a command round trip over the IPC WebSocket (p50, p99) against a
// bare WebSocket echo on the same machine in the same run, and the idle
// resident memory of the real program in headless mode.
//
//   build/bench/ipc_roundtrip [calls]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <algorithm>
#include <functional>
#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "core/process.h"
#include "host/app.h"
#include "host/server.h"
#include "run/run_state.h"
#include "shell/commands.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace orvy;

namespace {

struct Stats {
  double p50_us, p99_us;
};

Stats summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// A bare echo server: the same library, transport and thread model as the host.
asio::awaitable<void> echo_session(websocket::stream<beast::tcp_stream> ws) {
  beast::error_code ec;
  co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  beast::flat_buffer b;
  while (!ec) {
    b.clear();
    co_await ws.async_read(b, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    ws.text(ws.got_text());
    co_await ws.async_write(b.data(), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> echo_accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), echo_session(websocket::stream<beast::tcp_stream>(std::move(socket))),
                   asio::detached);
  }
}

std::vector<double> time_calls(websocket::stream<tcp::socket>& ws, int n, const std::function<std::string(int)>& message) {
  std::vector<double> us;
  us.reserve(n);
  beast::flat_buffer b;
  for (int i = 0; i < n; ++i) {
    std::string m = message(i);
    auto t0 = Clock::now();
    ws.write(asio::buffer(m));
    b.clear();
    ws.read(b);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

long idle_rss_kib(const std::string& app_path) {
  char tmpl[] = "/tmp/orvy-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto env = current_environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ORVY_WORK_DIR=") || e.starts_with("DISPLAY="); });
  env.push_back("ORVY_WORK_DIR=" + dir);
  auto child = spawn_process({.argv = {app_path, "--headless"}, .env = env, .pipe_stderr = false});
  if (!child) return -1;
  std::string line;
  char c;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  long rss = -1;
  std::ifstream status(fmt::format("/proc/{}/status", child->pid()));
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> rss;
      break;
    }
    status.ignore(1 << 20, '\n');
  }
  ::kill(child->pid(), SIGTERM);
  (void)child->wait();
  std::filesystem::remove_all(dir);
  return rss;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 20000;

  // The host: the real server and dispatcher, a sync command.
  char tmpl[] = "/tmp/orvy-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  host::App app(host::Identity{}, "bench-key-0000000000");
  app.manage(std::make_shared<run::RunState>());
  app.add_window(std::make_shared<host::HeadlessWindow>(host::WindowConfig{.label = "main"}));
  app.set_command_handler(shell::dispatch_command);
  host::Server server(app, {});
  if (!server.start(std::filesystem::path(dir) / "host-port")) return 1;
  std::string url = server.launch_url();
  std::string launch = url.substr(url.find("/?launch="));
  std::string hostname = fmt::format("127.0.0.1:{}", server.port());

  asio::io_context io;
  std::string cookie;
  {
    beast::tcp_stream s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    http::request<http::empty_body> req{http::verb::get, launch, 11};
    req.set(http::field::host, hostname);
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    std::string sc(res[http::field::set_cookie]);
    cookie = sc.substr(0, sc.find(';'));
  }
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(http::field::cookie, cookie);
    r.set(http::field::origin, "http://" + hostname);
  }));
  ws.handshake(hostname, "/ipc");
  ws.text(true);
  ws.write(asio::buffer(std::string(R"({"key":"bench-key-0000000000"})")));
  auto call = [](int i) { return fmt::format(R"({{"id":{},"cmd":"window_ready","args":{{}}}})", i); };
  time_calls(ws, 500, call);  // warm up
  auto ipc = summarise(time_calls(ws, calls, call));

  // The bare echo, with the same message sizes.
  asio::io_context echo_io{1};
  tcp::acceptor acceptor(echo_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(echo_io, echo_accept(acceptor), asio::detached);
  std::thread echo_thread([&] { echo_io.run(); });
  websocket::stream<tcp::socket> ews(io);
  ews.next_layer().connect(acceptor.local_endpoint());
  ews.handshake("127.0.0.1", "/");
  ews.text(true);
  time_calls(ews, 500, call);
  auto echo = summarise(time_calls(ews, calls, call));
  echo_io.stop();
  echo_thread.join();

  std::printf("command round trip over IPC: p50 %.1f us, p99 %.1f us (%d calls)\n", ipc.p50_us, ipc.p99_us, calls);
  std::printf("bare WebSocket echo:         p50 %.1f us, p99 %.1f us\n", echo.p50_us, echo.p99_us);
  std::printf("ratio: p50 %.2fx, p99 %.2fx (target: at most 1.5x)\n", ipc.p50_us / echo.p50_us, ipc.p99_us / echo.p99_us);
  long rss = idle_rss_kib(ORVY_BUILD_DIR "/orvy-app");
  std::printf("idle back-end resident memory: %.1f MiB (target: at most 20 MiB)\n", rss / 1024.0);
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  ::_exit(0);
}
