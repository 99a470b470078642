// The loopback server under siege, measured from a page's side:
//  1. 300 idle connections that never show the cookie, reopened as the
//     server closes them: a new page load and a new IPC socket (open, key,
//     one call) must get in and answer; and 300 peers, each reconnecting the
//     moment it is dropped: 40 of the page's connections (sockets with a
//     `settings` call, and file loads), speaking at once or 30 ms after
//     connecting, must come through every time, under 1 s;
//  2. a 60 MB hostile call sent over and over on a socket of its own (and a
//     1 MiB call of empty lists, under the size limit but over the value
//     limit): the page's open socket must answer about_this_orvy;
//  3. eight account connects polling a connection service that never
//     finishes, eight hook suggestions and a run waiting on the worker (a
//     stand-in that waits until the bench ends): `settings` must answer.
// Target for each other: under 100 ms. Prints the median and the worst of each.
//
//   build/bench/host_siege_bench [samples]
#include <utility>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <thread>
#include <vector>

#include "host/app.h"
#include "host/host_ops.h"
#include "host/keychain.h"
#include "host/opener.h"
#include "host/server.h"
#include "host/window.h"
#include "run/run_state.h"
#include "shell/commands.h"
#include "social/world.h"
#include "ipc_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvy;

namespace {

constexpr int kStrangers = 300;
// The page's connections (half sockets, half file loads) made among peers
// that reconnect as fast as they are dropped.
constexpr int kPageConnections = 40;
// Between two samples, so that each one meets the attack in full swing.
constexpr auto kGap = std::chrono::milliseconds(50);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-62s median %7.2f ms   worst %7.2f ms   (%zu samples)\n", what, ms[ms.size() / 2], ms.back(),
              ms.size());
  std::fflush(stdout);
}

// The connection service of a sign-in that never finishes: every request is
// answered 202.
class PatientService {
 public:
  PatientService() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      for (;;) {
        beast::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec || stop_) return;
        beast::flat_buffer b;
        http::request<http::string_body> req;
        http::read(s, b, req, ec);
        http::response<http::string_body> res{http::status::accepted, 11};
        res.keep_alive(false);
        res.prepare_payload();
        http::write(s, res, ec);
      }
    });
  }
  ~PatientService() {
    stop_ = true;
    beast::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port()); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Strangers that connect, say nothing and connect again once closed.
class Strangers {
 public:
  Strangers(tcp::endpoint at, int count) : at_(at) {
    fds_.resize(count, -1);
    for (auto& fd : fds_) fd = dial();
    thread_ = std::thread([this] { keep_up(); });
  }
  ~Strangers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  long reopened() const { return reopened_; }

 private:
  int dial() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(at_.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void keep_up() {
    std::vector<pollfd> polled(fds_.size());
    while (!stop_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) fds_[i] = dial();
        polled[i] = {fds_[i], POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char b[64];
        if (::recv(fds_[i], b, sizeof b, MSG_DONTWAIT) > 0) continue;
        ::close(fds_[i]);
        fds_[i] = dial();
        ++reopened_;
      }
    }
  }

  tcp::endpoint at_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

// Peers that connect, say nothing and connect again the moment they are
// closed, each on a thread of its own: the server's backlog never empties.
class Churn {
 public:
  Churn(tcp::endpoint at, int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, at] {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(at.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          timeval bound{.tv_sec = 0, .tv_usec = 200'000};  // to see the end of the bench
          ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
          if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            char b[64];
            while (!stop_ && ::recv(fd, b, sizeof b, 0) < 0 && (errno == EAGAIN || errno == EINTR)) {
            }
            ++reopened_;
          }
          ::close(fd);
        }
      });
  }
  ~Churn() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  long reopened() const { return reopened_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> reopened_{0};
  std::vector<std::thread> threads_;
};

// Child processes of this program: what the waits wait on (the stand-in
// workers, and the programs the commands run before them).
int count_children() {
  int found = 0;
  std::error_code ec;
  std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string pid, name, state, ppid;
    if (in >> pid >> name >> state >> ppid && ppid == me) ++found;
  }
  return found;
}

struct Siege {
  fs::path dir = fs::temp_directory_path() / fmt::format("orvy-siege-{}", ::getpid());
  host::App app{host::Identity{}, "bench-invoke-key-000"};
  std::unique_ptr<host::Server> server;
  bench_ipc::Session session;

  Siege() {
    fs::create_directories(dir / "work/.venv/bin");
    fs::create_directories(dir / "out");
    ::setenv("ORVY_WORK_DIR", (dir / "work").c_str(), 1);
    ::setenv("ORVY_OUTPUT_DIR", (dir / "out").c_str(), 1);
    std::ofstream(dir / "work/settings.json") << R"({"use_api": true})";
    // The stand-in worker waits until the bench ends.
    fs::path worker = dir / "work/.venv/bin/orvy";
    std::ofstream(worker) << fmt::format("#!/bin/sh\nwhile [ -d '{0}' ] && [ ! -e '{0}/done' ]; do sleep 0.2; done\n",
                                         dir.string());
    fs::permissions(worker, fs::perms::owner_all);
    std::ofstream(dir / "clip.mp4") << "not played";

    app.manage(std::make_shared<run::RunState>());
    app.add_window(std::make_shared<host::HeadlessWindow>(host::WindowConfig{.label = "main", .visible = false}));
    app.set_command_handler(shell::dispatch_command, shell::dispatched_on_arrival);
    app.set_host_op_handler(host::handle_host_op);
    app.set_service<host::Opener>(std::make_shared<host::RecordingOpener>());
    app.set_service<host::Keychain>(std::make_shared<host::MemoryKeychain>());
    server = std::make_unique<host::Server>(app, std::span<const host::EmbeddedFile>{});
    if (auto r = server->start(dir / "work/host-port"); !r) {
      std::fprintf(stderr, "cannot start the server: %s\n", r.error().c_str());
      std::exit(1);
    }
    asio::io_context io;
    session = bench_ipc::open_session(io, server->launch_url());
  }
  ~Siege() {
    std::ofstream(dir / "done") << "";
  }

  // The page's own request for a file of the interface ("/" answers 404
  // here: the bench has no file table, and the answer is what counts),
  // asked `speaks_after` connecting.
  bool page_load(asio::io_context& io, std::chrono::milliseconds speaks_after = std::chrono::milliseconds(0)) {
    beast::tcp_stream s(io);
    beast::error_code ec;
    s.connect(session.at, ec);
    if (ec) return false;
    if (speaks_after.count() > 0) std::this_thread::sleep_for(speaks_after);
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, session.host);
    req.set(http::field::cookie, session.cookie);
    http::write(s, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(s, buffer, res, ec);
    return !ec && (res.result_int() == 200 || res.result_int() == 404);
  }

  std::unique_ptr<websocket::stream<tcp::socket>> open_ipc(
      asio::io_context& io, std::chrono::milliseconds speaks_after = std::chrono::milliseconds(0)) {
    return bench_ipc::open_ipc(io, session, app.invoke_key(), true, speaks_after);
  }

  static bool call(websocket::stream<tcp::socket>& ws, int64_t id, const std::string& cmd, Json args = Json::object()) {
    beast::error_code ec;
    ws.text(true);
    ws.write(asio::buffer(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()), ec);
    while (!ec) {
      beast::flat_buffer b;
      ws.read(b, ec);
      if (ec) break;
      Json msg = Json::parse(beast::buffers_to_string(b.data()), nullptr, false);
      if (msg.is_object() && msg.contains("id") && msg["id"] == id) return msg.value("ok", false);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);

  Siege siege;
  asio::io_context io;
  int64_t id = 1;

  // 1. Idle strangers.
  {
    Strangers strangers(siege.session.at, kStrangers);
    // Measured once the siege is in full swing: every stranger closed and reopened a few times.
    while (strangers.reopened() < 3 * kStrangers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> loads, sockets;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(kGap);
      auto start = Clock::now();
      if (!siege.page_load(io)) std::printf("a page load was refused\n");
      loads.push_back(ms_since(start));
      start = Clock::now();
      auto ws = siege.open_ipc(io);
      if (!ws || !Siege::call(*ws, id++, "about_this_orvy")) std::printf("a new IPC socket was refused\n");
      sockets.push_back(ms_since(start));
    }
    report("300 idle strangers: new page load answered in", loads);
    report("300 idle strangers: new IPC socket opened and answered in", sockets);
    std::printf("  (strangers reopened after the server closed them: %ld)\n", strangers.reopened());
  }

  // 1b. Peers that reconnect as fast as they are dropped, while the page
  // opens its socket, loads a file and opens its socket again each speaking
  // at once, and then each a moment after connecting (as a browser on a
  // busy computer does): every one of the page's connections must be
  // answered.
  {
    Churn churn(siege.session.at, kStrangers);
    while (churn.reopened() < 10 * kStrangers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto speaks_after : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
      std::vector<double> ms;
      int lost = 0;
      const int connections = std::max(samples, kPageConnections);
      for (int i = 0; i < connections; ++i) {
        std::this_thread::sleep_for(kGap);
        auto start = Clock::now();
        if (i % 2 == 0) {
          auto ws = siege.open_ipc(io, speaks_after);
          if (!ws || !Siege::call(*ws, id++, "settings")) ++lost;
        } else if (!siege.page_load(io, speaks_after)) {
          ++lost;
        }
        ms.push_back(ms_since(start));
      }
      report(fmt::format("300 peers reconnecting at once: a page connection speaking after {} ms answered in",
                         speaks_after.count())
                 .c_str(),
             ms);
      std::printf("  (page connections closed or unanswered: %d of %d; peers reconnected: %ld)\n", lost, connections,
                  churn.reopened());
    }
  }

  auto page = siege.open_ipc(io);
  if (!page) {
    std::fprintf(stderr, "the page's socket did not open\n");
    return 1;
  }

  // 2. Hostile calls in flight, sent again as soon as their socket is closed.
  auto hostile = [&](const char* what, std::string message) {
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread attacker([&] {
      asio::io_context own;
      while (!stop) {
        auto ws = siege.open_ipc(own);
        if (!ws) continue;
        beast::error_code ec;
        ws->text(true);
        ws->write(asio::buffer(message), ec);
        ++sent;
        beast::flat_buffer b;
        ws->read(b, ec);
      }
    });
    while (sent == 0) std::this_thread::yield();
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(kGap);
      auto start = Clock::now();
      if (!Siege::call(*page, id++, "about_this_orvy")) std::printf("the page's call failed\n");
      ms.push_back(ms_since(start));
    }
    stop = true;
    attacker.join();
    report(what, ms);
    std::printf("  (hostile calls sent: %ld)\n", sent.load());
  };
  {
    std::string lists = R"({"id":1,"cmd":"x","args":{"a":[)";
    while (lists.size() < (60u << 20)) lists += "[],";
    lists += "[]]}}";
    hostile("60 MB hostile call in flight: about_this_orvy answered in", std::move(lists));
    std::string small = R"({"id":1,"cmd":"x","args":{"a":[)";
    while (small.size() < host::kMaxCallBytes - 16) small += "[],";
    small += "[]]}}";
    hostile("1 MiB call of empty lists in flight: about_this_orvy answered in", std::move(small));
  }

  // 3. Waits in flight: connects, hook suggestions and a run.
  {
    PatientService service;
    auto endpoints = std::shared_ptr<social::Endpoints>(social::Endpoints::make_default());
    endpoints->service = service.origin();
    endpoints->site = service.origin();
    endpoints->https_only = false;
    siege.app.set_service<social::Endpoints>(endpoints);
    std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> waiting;
    std::string clip = (siege.dir / "clip.mp4").string();
    auto start_call = [&](const std::string& cmd, Json args) {
      auto ws = siege.open_ipc(io);
      ws->write(asio::buffer(Json{{"id", id++}, {"cmd", cmd}, {"args", args}}.dump()));
      waiting.push_back(std::move(ws));
    };
    for (int i = 0; i < 8; ++i) start_call("connect_platform", {{"platform", "youtube"}});
    for (int i = 0; i < 8; ++i)
      start_call("suggest_hooks", {{"fileHash", "aa11"}, {"paths", {clip}}, {"startS", 0}, {"endS", 10}});
    start_call("run_pipeline", {{"paths", {clip}}, {"duration", "30s"}, {"preset", "auto"}, {"stills", 0},
                                {"useApi", false}, {"fast", true}});
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      std::this_thread::sleep_for(kGap);
      auto start = Clock::now();
      if (!Siege::call(*page, id++, "settings")) std::printf("settings failed\n");
      ms.push_back(ms_since(start));
    }
    report("8 connects, 8 hook suggestions and a run in flight: settings in", ms);
    std::printf("  (child processes the waits are holding: %d)\n", count_children());
    // A wait that has already answered was no wait: say what it answered.
    for (auto& ws : waiting) {
      beast::error_code ec;
      if (ws->next_layer().available(ec) == 0) continue;
      beast::flat_buffer b;
      ws->read(b, ec);
      std::printf("  (answered early: %s)\n", beast::buffers_to_string(b.data()).c_str());
    }
    Siege::call(*page, id++, "cancel_run");
    for (int i = 0; i < 8; ++i) Siege::call(*page, id++, "cancel_connect");
    siege.app.set_service<social::Endpoints>(std::shared_ptr<social::Endpoints>(social::Endpoints::make_default()));
    std::ofstream(siege.dir / "done") << "";
    // The connects end at their next poll, one cancel at a time; their
    // sockets close with the bench.
    waiting.clear();
  }
  siege.server->stop();
  std::error_code ec;
  fs::remove_all(siege.dir, ec);
  std::exit(0);  // the connects still polling would hold the app's pools for their next poll
}
