// Measures a command round trip over the IPC WebSocket against a bare
// WebSocket server of the same library on the same machine, the two sides
// alternated in rounds so that a loaded machine weighs on both alike:
//  - a small call (window_ready) against a bare echo of the same message;
//  - the settings view (settings, the call every view makes first, in a work
//    folder with a settings file) against a bare answer of the same size;
//  - a 1 MiB binary answer (growing_preview of a prepared file) against a
//    bare server that reads the same file and sends it as one message.
// Then the resident memory of the real program in headless mode, at idle and
// after a burst of 20,000 calls; and the machine's load average.
//
//   build/bench/ipc_roundtrip [calls] [program]
// `program`: the orvy-app whose memory is measured (this build's by default),
// so that an older build can be measured beside this one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "ipc_client.h"
#include "run/run_state.h"
#include "settings/settings.h"
#include "shell/commands.h"

using Clock = std::chrono::steady_clock;
using namespace orvy;

namespace {

struct Stats {
  double p50_us, p90_us, p99_us, mean_us;
};

Stats summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double u : us) sum += u;
  auto at = [&](size_t pct) { return us[std::min(us.size() - 1, us.size() * pct / 100)]; };
  return {at(50), at(90), at(99), sum / static_cast<double>(us.size())};
}

// The bare server: a text message is echoed; the message "answer N" is
// answered with a text of N bytes; the message "file" is answered with the
// bytes of `file`, read afresh, as one binary message. The same
// library and thread model as the host, with its socket settings.
asio::awaitable<void> bare_session(websocket::stream<beast::tcp_stream> ws, std::string file) {
  beast::error_code ec;
  ws.next_layer().socket().set_option(tcp::no_delay(true), ec);
  ws.auto_fragment(false);
  co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  beast::flat_buffer b;
  std::vector<char> bytes;
  std::string answer;
  while (!ec) {
    b.clear();
    co_await ws.async_read(b, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (std::string text = beast::buffers_to_string(b.data()); text.starts_with("answer ")) {
      answer.assign(static_cast<size_t>(std::atol(text.c_str() + 7)), 'x');
      ws.text(true);
      co_await ws.async_write(asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (beast::buffers_to_string(b.data()) == "file") {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      bytes.resize(static_cast<size_t>(st.st_size));
      for (size_t got = 0; got < bytes.size();) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ::close(fd);
      ws.binary(true);
      co_await ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    ws.text(ws.got_text());
    co_await ws.async_write(b.data(), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> bare_accept(tcp::acceptor& acceptor, std::string file) {
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(),
                   bare_session(websocket::stream<beast::tcp_stream>(std::move(socket)), file), asio::detached);
  }
}

void time_calls(websocket::stream<tcp::socket>& ws, int n, const std::function<std::string(int)>& message,
                std::vector<double>& us) {
  beast::flat_buffer b;
  for (int i = 0; i < n; ++i) {
    std::string m = message(i);
    auto t0 = Clock::now();
    ws.text(true);
    ws.write(asio::buffer(m));
    b.clear();
    ws.read(b);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}

// Times `calls` calls on each side in rounds of `round`, the side that goes
// first changing every round.
std::pair<Stats, Stats> alternate(websocket::stream<tcp::socket>& a, const std::function<std::string(int)>& ma,
                                  websocket::stream<tcp::socket>& b, const std::function<std::string(int)>& mb,
                                  int calls, int round) {
  std::vector<double> ua, ub, warm;
  time_calls(a, std::min(calls, 200), ma, warm);
  time_calls(b, std::min(calls, 200), mb, warm);
  for (int done = 0, r = 0; done < calls; done += round, ++r) {
    int n = std::min(round, calls - done);
    if (r % 2 == 0) {
      time_calls(a, n, ma, ua);
      time_calls(b, n, mb, ub);
    } else {
      time_calls(b, n, mb, ub);
      time_calls(a, n, ma, ua);
    }
  }
  return {summarise(std::move(ua)), summarise(std::move(ub))};
}

void print(const char* what, const Stats& ipc, const Stats& bare, int calls, double target) {
  std::printf("%s (%d calls each side)\n", what, calls);
  std::printf("  over IPC: mean %8.1f us, p50 %8.1f, p90 %8.1f, p99 %8.1f\n", ipc.mean_us, ipc.p50_us, ipc.p90_us,
              ipc.p99_us);
  std::printf("  bare:     mean %8.1f us, p50 %8.1f, p90 %8.1f, p99 %8.1f\n", bare.mean_us, bare.p50_us,
              bare.p90_us, bare.p99_us);
  std::printf("  ratio:    mean %.2fx, p50 %.2fx, p90 %.2fx (target: at most %.1fx)\n", ipc.mean_us / bare.mean_us,
              ipc.p50_us / bare.p50_us, ipc.p90_us / bare.p90_us, target);
}

long rss_kib(pid_t pid) {
  long rss = -1;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> rss;
      break;
    }
    status.ignore(1 << 20, '\n');
  }
  return rss;
}

struct ProgramRss {
  long idle_kib = -1;
  long after_calls_kib = -1;
};

// The resident memory of the real program in headless mode: at idle, then
// after `calls` calls over its IPC socket, made as above (every 40th a 1 MiB
// preview), once it has settled again.
ProgramRss program_rss(const std::string& app_path, int calls) {
  char tmpl[] = "/tmp/orvy-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  const std::string hash(32, 'b');
  std::filesystem::create_directories(std::filesystem::path(dir) / "media" / hash);
  {
    std::string bytes(1u << 20, '\x5a');
    std::ofstream(std::filesystem::path(dir) / "media" / hash / "proxy.part.mp4", std::ios::binary) << bytes;
  }
  auto env = current_environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("ORVY_WORK_DIR=") || e.starts_with("DISPLAY="); });
  env.push_back("ORVY_WORK_DIR=" + dir);
  ProgramRss out;
  auto child = spawn_process({.argv = {app_path, "--headless"}, .env = env, .pipe_stderr = false});
  if (!child) return out;
  std::string line;
  char c;
  while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  out.idle_kib = rss_kib(child->pid());
  if (size_t at = line.find("http://"); at != std::string::npos) {
    asio::io_context io;
    auto session = bench_ipc::open_session(io, line.substr(at));
    auto page = bench_ipc::open_ipc(io, session, session.key, true);
    if (page) {
      page->read_message_max(64u << 20);
      beast::flat_buffer b;
      for (int i = 0; i < calls; ++i) {
        std::string m =
            i % 40 == 39
                ? fmt::format(R"({{"id":{},"cmd":"growing_preview","args":{{"fileHash":"{}","offset":0,"max":{}}}}})",
                              i, hash, 1u << 20)
                : fmt::format(R"({{"id":{},"cmd":"window_ready","args":{{}}}})", i);
        page->text(true);
        page->write(asio::buffer(m));
        b.clear();
        page->read(b);
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
      out.after_calls_kib = rss_kib(child->pid());
      beast::error_code ec;
      page->next_layer().close(ec);
    }
  }
  ::kill(child->pid(), SIGTERM);
  (void)child->wait();
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  int big_calls = std::max(50, calls / 40);

  // The host: the real server and dispatcher, in a work folder with one
  // prepared file whose growing preview is 1 MiB.
  char tmpl[] = "/tmp/orvy-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  ::setenv("ORVY_WORK_DIR", dir.c_str(), 1);
  const std::string hash(32, 'a');
  std::filesystem::create_directories(std::filesystem::path(dir) / "media" / hash);
  const std::string file = (std::filesystem::path(dir) / "media" / hash / "proxy.part.mp4").string();
  {
    settings::Settings s = settings::default_settings();
    s.onboarded = true;
    s.brand_kits.push_back(settings::BrandKit{.id = "k1", .name = "Studio"});
    s.project_names["0123456789abcdef0123456789abcdef"] = {.name = "Summer trip", .folder = "/videos"};
    if (auto w = settings::write_settings(s); !w) {
      std::fprintf(stderr, "cannot write the settings: %s\n", w.error().c_str());
      return 1;
    }
  }
  {
    std::string bytes(1u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(file, std::ios::binary) << bytes;
  }
  host::App app(host::Identity{}, "bench-key-0000000000");
  app.manage(std::make_shared<run::RunState>());
  app.add_window(std::make_shared<host::HeadlessWindow>(host::WindowConfig{.label = "main"}));
  app.set_command_handler(shell::dispatch_command, shell::dispatched_on_arrival);
  host::Server server(app, {});
  if (!server.start(std::filesystem::path(dir) / "host-port")) return 1;

  asio::io_context io;
  auto page = bench_ipc::open_ipc(io, bench_ipc::open_session(io, server.launch_url()), app.invoke_key(), false);
  if (!page) {
    std::fprintf(stderr, "the IPC socket was refused\n");
    return 1;
  }
  websocket::stream<tcp::socket>& ws = *page;
  ws.read_message_max(64u << 20);

  asio::io_context bare_io{1};
  tcp::acceptor acceptor(bare_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(bare_io, bare_accept(acceptor, file), asio::detached);
  std::thread bare_thread([&] { bare_io.run(); });
  websocket::stream<tcp::socket> bws(io);
  bws.next_layer().connect(acceptor.local_endpoint());
  bws.handshake("127.0.0.1", "/");
  bws.read_message_max(64u << 20);

  auto call = [](int i) { return fmt::format(R"({{"id":{},"cmd":"window_ready","args":{{}}}})", i); };
  auto [ipc, echo] = alternate(ws, call, bws, call, calls, 500);
  // The settings answer's size, then the view against a bare answer as long.
  auto settings_call = [](int i) { return fmt::format(R"({{"id":{},"cmd":"settings","args":{{}}}})", i); };
  size_t settings_bytes = 0;
  {
    beast::flat_buffer b;
    ws.text(true);
    ws.write(asio::buffer(settings_call(0)));
    ws.read(b);
    settings_bytes = b.size();
    if (beast::buffers_to_string(b.data()).find(R"("ok":true)") == std::string::npos) {
      std::fprintf(stderr, "settings failed: %s\n", beast::buffers_to_string(b.data()).c_str());
      return 1;
    }
  }
  const std::string same_size = fmt::format("answer {}", settings_bytes);
  auto [settings_ipc, settings_bare] =
      alternate(ws, settings_call, bws, [&](int) { return same_size; }, calls / 4, 250);
  auto preview = [&](int i) {
    return fmt::format(R"({{"id":{},"cmd":"growing_preview","args":{{"fileHash":"{}","offset":0,"max":{}}}}})", i,
                       hash, 1u << 20);
  };
  auto [big_ipc, big_bare] = alternate(ws, preview, bws, [](int) { return std::string("file"); }, big_calls, 10);
  bare_io.stop();
  bare_thread.join();

  print("small call: window_ready against an echo", ipc, echo, calls, 1.2);
  print(fmt::format("settings view ({} bytes) against a bare answer of the same size", settings_bytes).c_str(),
        settings_ipc, settings_bare, calls / 4, 1.5);
  print("1 MiB binary answer: growing_preview against a bare server sending the file", big_ipc, big_bare, big_calls, 1.3);
  ProgramRss rss = program_rss(argc > 2 ? argv[2] : ORVY_BUILD_DIR "/orvy-app", 20000);
  std::printf("back-end resident memory: idle %.1f MiB (target: at most 12 MiB), after 20000 calls %.1f MiB "
              "(target: at most 16 MiB)\n",
              rss.idle_kib / 1024.0, rss.after_calls_kib / 1024.0);
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::filesystem::remove_all(dir);
  std::fflush(stdout);
  ::_exit(0);
}
