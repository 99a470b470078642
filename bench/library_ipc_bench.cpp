// The `library` and `cuts_made` commands of the real program (orvy-app
// --headless) over its IPC socket, for a library of 10,000 projects (or as
// many as asked), each against the sqlite3 shell running the same SQL on the
// same file; they alternate, call by call, so that a loaded machine weighs on
// all alike. Each round then commits a change to the library that the
// listings do not show (PRAGMA user_version) and times each program's next
// call: a program that keeps rows between calls reads them again there.
// Several programs (an older build beside this one, say) can be measured in
// the same rounds. Then each program's resident memory: idle,
// and after ten listings once their answers were taken.
// Targets: `library` at most 0.8 times the shell's time and `cuts_made` at
// most 1.0 times, at 20,000 and at 40,000 projects; under 30 MiB after the
// listings.
//
//   build/bench/library_ipc_bench [--only library|cuts_made] [rounds] [projects] [program...]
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
#include <memory>
#include <optional>
#include <string>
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

// One program's times for one command, and the shell's beside them.
struct Pair {
  std::vector<double> socket_ms, shell_ms;
  std::vector<double> after_commit_ms;  // the first call after another connection committed
  size_t answer_bytes = 0, shell_bytes = 0;
};

void report(const std::string& program, const char* command, const Pair& p, int rounds, double target) {
  auto s = summarise(p.socket_ms), q = summarise(p.shell_ms);
  std::printf("%s, %d rounds alternated (%s)\n", command, rounds, program.c_str());
  std::printf("  over the socket: mean %7.1f ms, median %7.1f ms (answer %zu bytes)\n", s.mean, s.median,
              p.answer_bytes);
  std::printf("  sqlite3 shell:   mean %7.1f ms, median %7.1f ms (output %zu bytes)\n", q.mean, q.median,
              p.shell_bytes);
  std::printf("  ratio: mean %.2fx, median %.2fx (target: at most %.1fx)\n", s.mean / q.mean, s.median / q.median,
              target);
  if (!p.after_commit_ms.empty()) {
    auto c = summarise(p.after_commit_ms);
    std::printf("  after a commit:  mean %7.1f ms, median %7.1f ms (rows read again; %.2fx the shell's median)\n",
                c.mean, c.median, c.median / q.median);
  }
}

// A running orvy-app --headless with its IPC socket open.
struct Program {
  std::string path;
  std::optional<orvy::Child> child;
  std::unique_ptr<bench_ipc::Socket> ws;
  int id = 0;
  long idle_kib = -1;
};

void start(Program& p, asio::io_context& io, const std::vector<std::string>& env) {
  auto child = orvy::spawn_process({.argv = {p.path, "--headless"}, .env = env, .pipe_stderr = false});
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", p.path.c_str(), child.error().c_str());
    std::exit(1);
  }
  std::string line;
  for (char c; ::read(child->stdout_fd(), &c, 1) == 1 && c != '\n';) line += c;
  p.child = std::move(*child);
  size_t at = line.find("http://127.0.0.1:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "no ready line from %s: %s\n", p.path.c_str(), line.c_str());
    std::exit(1);
  }
  const bench_ipc::Session session = bench_ipc::open_session(io, line.substr(at));
  if (session.key.empty()) {
    std::fprintf(stderr, "no invoke key in the launch page\n");
    std::exit(1);
  }
  p.ws = bench_ipc::open_ipc(io, session, session.key, false);
  if (!p.ws) {
    std::fprintf(stderr, "the IPC socket was refused\n");
    std::exit(1);
  }
  p.ws->read_message_max(256u << 20);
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
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string only;
  if (args.size() >= 2 && args[0] == "--only") {
    only = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  int rounds = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 10;
  if (args.size() > 1) bench_library::set_project_count(std::max(1, std::atoi(args[1].c_str())));
  asio::io_context io;  // outlives the programs' sockets
  std::vector<Program> programs;
  for (size_t i = 2; i < args.size(); ++i) programs.push_back(Program{.path = args[i], .child = {}, .ws = {}});
  if (programs.empty()) programs.push_back(Program{.path = ORVY_BUILD_DIR "/orvy-app", .child = {}, .ws = {}});
  const auto& dir = bench_library::work_dir();

  auto env = orvy::current_environment();
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_DISPLAY="); });
  // Each program claims the work folder's single instance in a runtime folder
  // of its own, so that several can serve the same library at once.
  for (size_t i = 0; i < programs.size(); ++i) {
    auto own = env;
    if (programs.size() > 1) {
      const auto runtime = dir / fmt::format("runtime-{}", i);
      std::filesystem::create_directories(runtime);
      std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
      std::erase_if(own, [](const std::string& e) { return e.starts_with("XDG_RUNTIME_DIR="); });
      own.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    }
    start(programs[i], io, own);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (auto& p : programs) p.idle_kib = rss_kib(p.child->pid());

  std::string library_sql, made_sql;
  {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    library_sql = orvy::library::library_listing_sql(opened.db());
    made_sql = orvy::library::cuts_made_sql(opened.db());
  }

  auto over_socket = [&](Program& p, const char* command, size_t& bytes) {
    auto t0 = Clock::now();
    p.ws->text(true);
    p.ws->write(asio::buffer(fmt::format(R"({{"id":{},"cmd":"{}","args":{{}}}})", ++p.id, command)));
    beast::flat_buffer b;
    p.ws->read(b);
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
  // A commit by another connection, which changes nothing the listings show:
  // a program that keeps its rows must read them again at its next call.
  int commits = 0;
  auto commit = [&] {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    if (opened.state() != orvy::library::LibraryOpen::State::Connected ||
        !opened.db().exec(fmt::format("PRAGMA user_version = {}", ++commits))) {
      std::fprintf(stderr, "cannot commit to the library\n");
      std::exit(1);
    }
  };
  // Every round runs the shell and each program once, the one that goes first
  // moving on each round; each program's ratio is to the shell of the same
  // rounds. Then, after a commit, each program once more.
  auto measure = [&](const char* command, const std::string& sql) {
    std::vector<Pair> pairs(programs.size());
    std::vector<double> shell_ms;
    size_t shell_bytes = 0;
    for (size_t i = 0; i < programs.size(); ++i)
      over_socket(programs[i], command, pairs[i].answer_bytes);  // warm: the program's first listing
    in_shell(sql, shell_bytes);  // warm: the page cache
    const size_t turns = programs.size() + 1;
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < turns; ++k) {
        size_t who = (k + static_cast<size_t>(r)) % turns;
        if (who == programs.size()) shell_ms.push_back(in_shell(sql, shell_bytes));
        else pairs[who].socket_ms.push_back(over_socket(programs[who], command, pairs[who].answer_bytes));
      }
      commit();
      for (size_t k = 0; k < programs.size(); ++k) {
        size_t who = (k + static_cast<size_t>(r)) % programs.size();
        pairs[who].after_commit_ms.push_back(over_socket(programs[who], command, pairs[who].answer_bytes));
      }
    }
    for (auto& p : pairs) {
      p.shell_ms = shell_ms;
      p.shell_bytes = shell_bytes;
    }
    return pairs;
  };
  std::vector<Pair> library, made;
  if (only.empty() || only == "library") library = measure("library", library_sql);
  std::vector<long> after_first;
  for (auto& p : programs) after_first.push_back(rss_kib(p.child->pid()));
  if (only.empty() || only == "cuts_made") made = measure("cuts_made", made_sql);
  // Ten listings in a row, then the memory once the program has had a moment
  // to give back what the answers took.
  size_t ignored = 0;
  for (auto& p : programs)
    for (int i = 0; i < 10; ++i) over_socket(p, "library", ignored);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::printf("library of %d projects\n", bench_library::project_count());
  for (size_t i = 0; i < programs.size(); ++i) {
    if (!library.empty()) report(programs[i].path, "library", library[i], rounds, 0.8);
    if (!made.empty()) report(programs[i].path, "cuts_made", made[i], rounds, 1.0);
    std::printf("resident memory (%s): idle %.1f MiB, after the first listings %.1f MiB, after ten more %.1f MiB "
                "(target: under 30 MiB)\n",
                programs[i].path.c_str(), programs[i].idle_kib / 1024.0, after_first[i] / 1024.0,
                rss_kib(programs[i].child->pid()) / 1024.0);
  }
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  for (auto& p : programs) {
    ::kill(p.child->pid(), SIGTERM);
    (void)p.child->wait();
  }
  return 0;
}
