#include "speech/engine_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace orvy::worker {

// What passes over the control socket: worker → engines' process, per
// engine asked for, one byte ('u' for the usual priority, 'l' for the
// lowest) carrying the engine's end of a new socket pair.
// What passes over an engine's socket:
//   engine → worker, once, when the model is loaded: "ok\n", or "!" and the
//     model's sentence and "\n" (then the engine ends);
//   worker → engine, per stretch: the sample count and how many of them
//     are the sound before the stretch (uint64_t each, this machine's
//     order), then the samples (int16_t);
//   engine → worker, per stretch: a line "start end word" per word (seconds
//     from the stretch's start, "%.3f"), then an empty line; or "!" and the
//     engine's words and "\n".
namespace {

constexpr int kControl = 3;  // the control socket, in the engines' process

// One message of the control socket, as sent or as received: the kind of
// engine, and room for the descriptor of its socket.
struct EngineRequest {
  char kind = 0;
  iovec iov{&kind, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};

  EngineRequest() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
  }
  EngineRequest(const EngineRequest&) = delete;
  EngineRequest& operator=(const EngineRequest&) = delete;

  // For sending: `fd` goes with the message.
  void attach(int fd) {
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }

  // For a received message: the descriptor that came with it, or -1.
  int attached() {
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    return fd;
  }
};

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads one line (without its end); false at end of file.
bool read_line(int fd, std::string& buffer, std::string& line) {
  for (;;) {
    if (auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(r));
  }
}

class RemoteEngine final : public SpeechEngine {
 public:
  explicit RemoteEngine(int fd) : fd_(fd) {}
  ~RemoteEngine() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // The engine's process ends as soon as it sees the socket shut (see
  // serve), and the hearing under way here reads that it stopped.
  void interrupt() override {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  Result<std::vector<Word>> recognise(const int16_t* samples, size_t count, size_t lead) override {
    const std::string gone = "the speech engine stopped";
    std::string line;
    if (!greeted_) {
      if (!read_line(fd_, buffer_, line)) return fail(gone);
      if (line.starts_with('!')) return fail(line.substr(1));
      greeted_ = true;
    }
    const uint64_t head[2] = {count, std::min(lead, count)};
    if (!write_all(fd_, head, sizeof head) || !write_all(fd_, samples, count * sizeof(int16_t))) return fail(gone);
    std::vector<Word> words;
    for (;;) {
      if (!read_line(fd_, buffer_, line)) return fail(gone);
      if (line.empty()) return words;
      if (line.starts_with('!')) return fail(line.substr(1));
      Word w;
      int used = 0;
      if (std::sscanf(line.c_str(), "%lf %lf %n", &w.start_s, &w.end_s, &used) != 2 || used <= 0)
        return fail("the speech engine answered in a way Orvy does not know");
      w.text = line.substr(static_cast<size_t>(used));
      words.push_back(std::move(w));
    }
  }

 private:
  int fd_;
  bool greeted_ = false;
  std::string buffer_;
};

// Serves one engine on `fd` until the worker closes it, which it may do
// partway through a stretch it no longer needs: the process then ends at
// once rather than hear to the end.
void serve(int fd, SpeechEngine& engine) {
  std::thread([fd] {
    pollfd hung_up{fd, POLLRDHUP, 0};
    while (::poll(&hung_up, 1, -1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }).detach();
  if (!write_all(fd, "ok\n", 3)) return;
  std::vector<int16_t> samples;
  for (;;) {
    uint64_t head[2] = {};
    if (!read_exactly(fd, head, sizeof head)) return;
    const uint64_t n = head[0], lead = head[1];
    if (n > static_cast<uint64_t>(4) * 3600 * kSpeechRate || lead > n) return;  // no stretch is hours long
    samples.resize(n);
    if (n > 0 && !read_exactly(fd, samples.data(), n * sizeof(int16_t))) return;
    auto words = n > lead ? engine.recognise(samples.data(), n, lead) : Result<std::vector<Word>>(std::vector<Word>{});
    std::string answer;
    if (!words) {
      std::string why = words.error();
      std::replace(why.begin(), why.end(), '\n', ' ');
      answer = "!" + why + "\n";
    } else {
      for (const auto& w : *words) answer += fmt::format("{:.3f} {:.3f} {}\n", w.start_s, w.end_s, w.text);
      answer += "\n";
    }
    if (!write_all(fd, answer.data(), answer.size())) return;
  }
}

// An engine of the lowest priority runs only on what other work leaves of
// the processor: the system hands a core it hears on to any other process
// as soon as that one wakes, and counts the core as free when it places one.
// (At nice 19 alone it still took its turns beside the render: four such
// engines made the cut of a 10-minute video ready about 2 s later; idle,
// about half a second, within the runs' spread.) Where the system refuses,
// nice 19.
void hear_when_idle() {
  const sched_param none{};
  if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0) ::setpriority(PRIO_PROCESS, 0, 19);
}

// Forked engines share the model's pages, and each copies a page for
// itself the first time its hearing writes to it. Copies made by many
// engines at once, as when the first stretches reach every engine together,
// cost many times what they cost one after another, and those stretches are
// heard several times slower. So a process forked for the purpose hears a
// made-up sound once, the pages it copied are noted, and each engine copies
// those pages for itself as soon as it is forked, a couple of engines at a
// time, before its first stretch. The engines themselves hear nothing but
// stretches.

// Noise under a tone whose pitch steps every quarter second, once through
// its seven pitches: the search runs through much of what speech makes it
// write. Longer costs its time on every start (six seconds of it took about
// 0.9 s, before a cut's words could be heard) and gained nothing measured:
// with it this short the cut's words were heard about half a second sooner,
// and a whole listening run took as long, within the runs' spread.
std::vector<int16_t> rehearsal_sound() {
  constexpr size_t kStep = kSpeechRate / 4;  // a quarter second of samples
  std::vector<int16_t> s(7 * kStep);
  uint32_t x = 12345;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1103515245u + 12345u;
    const double noise = static_cast<double>((x >> 16) % 2000) / 1000.0 - 1.0;
    const double step = static_cast<double>(1 + (i / kStep) % 7);
    s[i] = static_cast<int16_t>(1500.0 * noise + 1500.0 * std::sin(0.02 * step * static_cast<double>(i)));
  }
  return s;
}

// The private writable memory of this process (heap, anonymous mappings,
// the stack and the libraries' own data: all a hearing may write), as
// [from, to) address ranges.
std::vector<std::pair<uintptr_t, uintptr_t>> writable_memory() {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  // Read whole before anything is allocated, so that the list is of the
  // mappings as they were.
  std::string maps;
  if (int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); fd >= 0) {
    maps = read_all_fd(fd);
    ::close(fd);
  }
  size_t at = 0;
  while (at < maps.size()) {
    size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(at, end - at);
    at = end + 1;
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    int name_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &from, &to, perms, &name_at) < 3 || name_at <= 0)
      continue;
    const std::string_view name = std::string_view(line).substr(static_cast<size_t>(name_at));
    // Not the kernel's own pages ([vvar], [vdso], [vsyscall]).
    if (std::string_view(perms) == "rw-p" && !name.starts_with("[v")) out.emplace_back(from, to);
  }
  return out;
}

// The pages of this process's private writable memory that it shares with
// no other process: after a forked engine has heard once, the pages that
// engine copied for itself (and the few this process wrote since).
std::vector<uintptr_t> unshared_pages() {
  std::vector<uintptr_t> pages;
  const auto memory = writable_memory();
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return pages;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uint64_t entries[512];
  for (const auto& [from, to] : memory)
    for (uintptr_t p = from; p < to;) {
      const size_t n = std::min<size_t>(512, (to - p) / page);
      const ssize_t got = ::pread(pagemap, entries, n * sizeof(uint64_t), static_cast<off_t>(p / page * sizeof(uint64_t)));
      if (got <= 0) break;
      for (size_t i = 0; i < static_cast<size_t>(got) / sizeof(uint64_t); ++i)
        // Present, and mapped by this process alone.
        if ((entries[i] >> 63 & 1) && (entries[i] >> 56 & 1)) pages.push_back(p + i * page);
      p += n * page;
    }
  ::close(pagemap);
  return pages;
}

// Pages a hearing writes lie in runs with a few pages between them, and
// another sound writes some of those: a gap of up to this many pages inside
// a run is copied with it. With 64, an engine copies about a third fewer
// pages one at a time on its first stretch (about 1,000 against 1,500) and
// hears it about a tenth sooner, for about a fifth more pages copied ahead
// (3 MiB an engine).
constexpr uintptr_t kPagesBetween = 64;

// Copies `pages` (in ascending order), and the few between those close
// together, for this process now, where they are still private writable
// memory: each run in one call to the kernel, or, where it cannot (before
// Linux 5.14), by writing each page's first byte back (a fault a page).
void copy_pages(const std::vector<uintptr_t>& pages) {
  const auto memory = writable_memory();
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto touch = [](uintptr_t from, uintptr_t to, uintptr_t step) {
    for (uintptr_t p = from; p < to; p += step) {
      auto* byte = reinterpret_cast<volatile unsigned char*>(p);
      *byte = *byte;
    }
  };
  for (size_t i = 0; i < pages.size();) {
    const uintptr_t from = pages[i];
    const auto m = std::find_if(memory.begin(), memory.end(), [from](const auto& r) { return from >= r.first && from < r.second; });
    if (m == memory.end()) {
      ++i;
      continue;
    }
    // The run: pages close together inside the same mapping.
    size_t j = i + 1;
    while (j < pages.size() && pages[j] <= pages[j - 1] + (kPagesBetween + 1) * page && pages[j] < m->second) ++j;
    const uintptr_t to = pages[j - 1] + page;
#ifdef MADV_POPULATE_WRITE
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) touch(from, to, page);
#else
    touch(from, to, page);
#endif
    i = j;
  }
}

// The pages an engine's hearing writes: those a forked process copies for
// itself while it hears the made-up sound. None when it cannot be forked.
std::vector<uintptr_t> pages_hearing_writes(SpeechEngine& engine) {
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return {};
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(kControl);
    ::close(ready[0]);
    ::close(hold[1]);
    const auto sound = rehearsal_sound();
    (void)engine.recognise(sound.data(), sound.size());
    (void)!::write(ready[1], "r", 1);
    // Keeps its copies until the pages are noted (end of file on `hold`).
    char c;
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  std::vector<uintptr_t> pages;
  if (pid > 0) {
    char c;
    ssize_t r;
    while ((r = ::read(ready[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (r == 1) pages = unshared_pages();
  }
  ::close(ready[0]);
  ::close(hold[1]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return pages;
}

}  // namespace

Result<std::unique_ptr<EngineProcesses>> EngineProcesses::start(const std::filesystem::path& program) {
  std::unique_ptr<EngineProcesses> engines(new EngineProcesses());
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    return fail(fmt::format("Orvy could not start its speech engines. ({})", std::strerror(errno)));
  engines->control_ = pair[0];
  ProcessOptions options;
  options.argv = {program.string(), "hear-engines"};
  options.pass_fds = {pair[1]};
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  auto child = spawn_process(options);
  ::close(pair[1]);
  if (!child) return fail(fmt::format("Orvy could not start its speech engines. ({})", child.error()));
  engines->server_ = std::move(*child);
  return engines;
}

EngineProcesses::~EngineProcesses() {
  if (control_ >= 0) ::close(control_);
  // It ends once every engine has: each ends when its socket is closed.
  if (server_.pid() > 0) (void)server_.wait();
}

Result<std::unique_ptr<SpeechEngine>> EngineProcesses::take(bool low) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unique_ptr<SpeechEngine>(new RemoteEngine(-1));
  EngineRequest request;
  request.kind = low ? 'l' : 'u';
  request.attach(pair[1]);
  {
    std::lock_guard lock(mu_);
    // When the engines' process is gone, the socket's other end closes here
    // and the engine says it stopped.
    while (::sendmsg(control_, &request.msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
  ::close(pair[1]);
  return std::unique_ptr<SpeechEngine>(new RemoteEngine(pair[0]));
}

int engines_a_core() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8); }

SpeechEngineFactory EngineProcesses::factory(bool low) {
  return [this, low] { return take(low); };
}

namespace {

// The next engine the worker asks for: its socket, and whether it hears at
// the lowest priority. False once the worker has closed the control socket.
bool next_engine(int& fd, bool& low) {
  for (;;) {
    EngineRequest request;
    const ssize_t r = ::recvmsg(kControl, &request.msg, MSG_CMSG_CLOEXEC);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    fd = request.attached();
    if (fd < 0) continue;  // nothing to serve on
    low = request.kind == 'l';
    return true;
  }
}

}  // namespace

int serve_engines(const SpeechEngineFactory& make) {
  auto engine = make();
  int fd = -1;
  bool low = false;
  if (!engine) {
    const std::string why = "!" + engine.error() + "\n";
    while (next_engine(fd, low)) {
      write_all(fd, why.data(), why.size());
      ::close(fd);
    }
    return 1;
  }
  // One process per engine, each keeping its own socket only (so that the
  // worker reads end of file as soon as the engine it talks to is gone).
  // They are forked in the order the worker asks for them, at most two
  // copying their pages at a time (see above; two at once copy little
  // slower than one, and engines asked for together, as when a hearing is
  // waited for or the render begins, are ready sooner), those that hear at
  // the lowest priority at the usual one while they copy (a few hundredths
  // of a second each) rather than page by page beside each other on their
  // first stretches. This process hears nothing
  // itself: beside its engines it would share every page with them and copy
  // each one its hearing writes when it first writes it.
  const std::vector<uintptr_t> written = pages_hearing_writes(**engine);
  // Engines are reaped by the system as they end (none waits as a zombie
  // for the next to be asked for); waiting for children still waits until
  // every one has ended.
  ::signal(SIGCHLD, SIG_IGN);
  constexpr size_t kCopyingAtOnce = 2;
  std::deque<int> copying;  // the read ends of the engines still copying, oldest first
  auto wait_copied = [&copying] {
    // A byte once the engine has its pages, or end of file if it died.
    char c;
    while (::read(copying.front(), &c, 1) < 0 && errno == EINTR) {
    }
    ::close(copying.front());
    copying.pop_front();
  };
  while (next_engine(fd, low)) {
    int ready[2] = {-1, -1};
    if (::pipe2(ready, O_CLOEXEC) != 0) ready[0] = ready[1] = -1;
    if (ready[0] >= 0)
      while (copying.size() >= kCopyingAtOnce) wait_copied();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(kControl);
      for (int other : copying) ::close(other);
      if (ready[0] >= 0) {
        ::close(ready[0]);
        copy_pages(written);
        (void)!::write(ready[1], "r", 1);
        ::close(ready[1]);
      }
      if (low) hear_when_idle();
      serve(fd, **engine);
      ::_exit(0);
    }
    // Could not fork: the engine's socket is closed here, and the worker
    // hears that it stopped.
    ::close(fd);
    if (ready[1] >= 0) ::close(ready[1]);
    if (ready[0] >= 0) {
      if (pid > 0) copying.push_back(ready[0]);
      else ::close(ready[0]);
    }
  }
  while (!copying.empty()) wait_copied();
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  // The worker waits for this process to end, and it is about to: the model
  // is left for the system to take back whole rather than freed piece by
  // piece (about a tenth of a second).
  (void)engine->release();
  return 0;
}

}  // namespace orvy::worker
