// The `library` command of the real program (orvy-app --headless) over its
// IPC socket, for a library of 10,000 projects, against the sqlite3 shell
// running the same SQL on the same file; the two alternate, call by call, so
// that a loaded machine weighs on both alike. Then the program's resident
// memory: idle, and after ten listings once their answers were taken.
// Targets: at most 1.2 times the shell's time; under 30 MiB after the listings.
//
//   build/bench/library_ipc_bench [rounds]
#include <signal.h>
#include <unistd.h>

#include <utility>
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "core/process.h"
#include "library/library_db.h"
#include "library/library_listing.h"
#include "ipc_client.h"
#include "library_fixture.h"

using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long rss_kib(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

struct Summary {
  double mean, median;
};

Summary summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {sum / static_cast<double>(v.size()), v[v.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto& dir = bench_library::work_dir();

  auto env = orvy::current_environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_DISPLAY="); });
  auto child = orvy::spawn_process({.argv = {ORVY_BUILD_DIR "/orvy-app", "--headless"}, .env = env, .pipe_stderr = false});
  if (!child) {
    std::fprintf(stderr, "cannot start orvy-app: %s\n", child.error().c_str());
    return 1;
  }
  std::string line;
  for (char c; ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n';) line += c;
  size_t at = line.find("http://127.0.0.1:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no ready line from orvy-app: %s\n", line.c_str());
    return 1;
  }
  asio::io_context io;
  const bench_ipc::Session session = bench_ipc::open_session(io, line.substr(at));
  const std::string& key = session.key;
  if (key.empty()) {
    std::fprintf(stderr, "no invoke key in the launch page\n");
    return 1;
  }
  auto ipc = bench_ipc::open_ipc(io, session, key, false);
  if (!ipc) {
    std::fprintf(stderr, "the IPC socket was refused\n");
    return 1;
  }
  websocket::stream<tcp::socket>& ws = *ipc;
  ws.read_message_max(256u << 20);

  std::this_thread::sleep_for(std::chrono::seconds(2));
  long idle = rss_kib(child->pid());

  std::string sql;
  {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    sql = orvy::library::library_listing_sql(opened.db());
  }
  orvy::ProcessOptions shell;
  shell.argv = {"sqlite3", "-cmd", ".parameter set :forgotten '{}'", (dir / "orvy.db").string(), sql};

  int id = 0;
  size_t answer_bytes = 0, shell_bytes = 0;
  auto over_socket = [&] {
    auto t0 = Clock::now();
    ws.text(true);
    ws.write(asio::buffer(fmt::format(R"({{"id":{},"cmd":"library","args":{{}}}})", ++id)));
    beast::flat_buffer b;
    ws.read(b);
    double ms = ms_since(t0);
    answer_bytes = b.size();
    return ms;
  };
  auto in_shell = [&] {
    auto t0 = Clock::now();
    auto ran = orvy::run_captured(shell);
    double ms = ms_since(t0);
    if (!ran || !ran->status.success()) {
      std::fprintf(stderr, "sqlite3 failed: %s\n", ran ? ran->err.c_str() : ran.error().c_str());
      std::exit(1);
    }
    shell_bytes = ran->out.size();
    return ms;
  };
  over_socket();  // warm: the page cache and the program's first listing
  in_shell();
  long after_first = rss_kib(child->pid());

  std::vector<double> socket_ms, shell_ms;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      socket_ms.push_back(over_socket());
      shell_ms.push_back(in_shell());
    } else {
      shell_ms.push_back(in_shell());
      socket_ms.push_back(over_socket());
    }
  }
  // Ten listings in a row, then the memory once the program has had a moment
  // to give back what the answers took.
  for (int i = 0; i < 10; ++i) over_socket();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = rss_kib(child->pid());

  auto s = summarise(socket_ms), q = summarise(shell_ms);
  std::printf("library of 10,000 projects, %d rounds alternated\n", rounds);
  std::printf("  over the socket: mean %7.1f ms, median %7.1f ms (answer %zu bytes)\n", s.mean, s.median, answer_bytes);
  std::printf("  sqlite3 shell:   mean %7.1f ms, median %7.1f ms (output %zu bytes)\n", q.mean, q.median, shell_bytes);
  std::printf("  ratio: mean %.2fx, median %.2fx (target: at most 1.2x)\n", s.mean / q.mean, s.median / q.median);
  std::printf("resident memory: idle %.1f MiB, after the first listing %.1f MiB, after ten more %.1f MiB "
              "(target: under 30 MiB)\n",
              idle / 1024.0, after_first / 1024.0, after / 1024.0);
  ::kill(child->pid(), SIGTERM);
  (void)child->wait();
  return 0;
}
