// The `library` and `cuts_made` commands of the real program (orvy-app
// --headless) over its IPC socket, for a library of 10,000 projects (or as
// many as asked), each against the sqlite3 shell running the same SQL on the
// same file; the two alternate, call by call, so that a loaded machine weighs
// on both alike. Then the program's resident memory: idle, and after ten
// listings once their answers were taken.
// Targets: `library` at most 0.8 times the shell's time and `cuts_made` at
// most 1.0 times, at 20,000 and at 40,000 projects; under 30 MiB after the
// listings.
//
//   build/bench/library_ipc_bench [rounds] [projects]
//   build/bench/library_ipc_bench --sql FILE   (prints the two queries the shell runs on FILE)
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
#include "library/cuts_made.h"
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

// One command over the socket against the shell running its SQL.
struct Pair {
  std::vector<double> socket_ms, shell_ms;
  size_t answer_bytes = 0, shell_bytes = 0;
};

void report(const char* command, const Pair& p, int rounds, double target) {
  auto s = summarise(p.socket_ms), q = summarise(p.shell_ms);
  std::printf("%s, %d rounds alternated\n", command, rounds);
  std::printf("  over the socket: mean %7.1f ms, median %7.1f ms (answer %zu bytes)\n", s.mean, s.median,
              p.answer_bytes);
  std::printf("  sqlite3 shell:   mean %7.1f ms, median %7.1f ms (output %zu bytes)\n", q.mean, q.median,
              p.shell_bytes);
  std::printf("  ratio: mean %.2fx, median %.2fx (target: at most %.1fx)\n", s.mean / q.mean, s.median / q.median,
              target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--sql") {
    auto opened = orvy::library::open_library_db_at(argv[2]);
    if (opened.state() != orvy::library::LibraryOpen::State::Connected) return 1;
    std::printf("%s;\n%s;\n", orvy::library::library_listing_sql(opened.db()).c_str(),
                orvy::library::cuts_made_sql(opened.db()).c_str());
    return 0;
  }
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  if (argc > 2) bench_library::set_project_count(std::max(1, std::atoi(argv[2])));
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

  std::string library_sql, made_sql;
  {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    library_sql = orvy::library::library_listing_sql(opened.db());
    made_sql = orvy::library::cuts_made_sql(opened.db());
  }

  int id = 0;
  auto over_socket = [&](const char* command, size_t& bytes) {
    auto t0 = Clock::now();
    ws.text(true);
    ws.write(asio::buffer(fmt::format(R"({{"id":{},"cmd":"{}","args":{{}}}})", ++id, command)));
    beast::flat_buffer b;
    ws.read(b);
    double ms = ms_since(t0);
    bytes = b.size();
    if (beast::buffers_to_string(b.data()).find(R"("ok":true)") == std::string::npos) {
      std::fprintf(stderr, "%s failed: %.300s\n", command, beast::buffers_to_string(b.data()).c_str());
      std::exit(1);
    }
    return ms;
  };
  auto in_shell = [&](const std::string& sql, size_t& bytes) {
    orvy::ProcessOptions shell;
    shell.argv = {"sqlite3", "-cmd", ".parameter set :forgotten '{}'", (dir / "orvy.db").string(), sql};
    auto t0 = Clock::now();
    auto ran = orvy::run_captured(shell);
    double ms = ms_since(t0);
    if (!ran || !ran->status.success()) {
      std::fprintf(stderr, "sqlite3 failed: %s\n", ran ? ran->err.c_str() : ran.error().c_str());
      std::exit(1);
    }
    bytes = ran->out.size();
    return ms;
  };
  auto measure = [&](const char* command, const std::string& sql) {
    Pair p;
    over_socket(command, p.answer_bytes);  // warm: the page cache and the program's first listing
    in_shell(sql, p.shell_bytes);
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        p.socket_ms.push_back(over_socket(command, p.answer_bytes));
        p.shell_ms.push_back(in_shell(sql, p.shell_bytes));
      } else {
        p.shell_ms.push_back(in_shell(sql, p.shell_bytes));
        p.socket_ms.push_back(over_socket(command, p.answer_bytes));
      }
    }
    return p;
  };
  Pair library = measure("library", library_sql);
  long after_first = rss_kib(child->pid());
  Pair made = measure("cuts_made", made_sql);
  // Ten listings in a row, then the memory once the program has had a moment
  // to give back what the answers took.
  size_t ignored = 0;
  for (int i = 0; i < 10; ++i) over_socket("library", ignored);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long after = rss_kib(child->pid());

  std::printf("library of %d projects\n", bench_library::project_count());
  report("library", library, rounds, 0.8);
  report("cuts_made", made, rounds, 1.0);
  std::printf("resident memory: idle %.1f MiB, after the first listings %.1f MiB, after ten more %.1f MiB "
              "(target: under 30 MiB)\n",
              idle / 1024.0, after_first / 1024.0, after / 1024.0);
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  ::kill(child->pid(), SIGTERM);
  (void)child->wait();
  return 0;
}
