#include "speech/engine_processes.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace orvy::worker {

// What passes over an engine's socket:
//   engine → worker, once, when the model is loaded: "ok\n", or "!" and the
//     model's sentence and "\n" (then the engine ends);
//   worker → engine, per stretch: the sample count (uint64_t, this machine's
//     order), then the samples (int16_t);
//   engine → worker, per stretch: a line "start end word" per word (seconds
//     from the stretch's start, "%.3f"), then an empty line; or "!" and the
//     engine's words and "\n".
namespace {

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
  ~RemoteEngine() override { ::close(fd_); }

  Result<std::vector<Word>> recognise(const int16_t* samples, size_t count) override {
    const std::string gone = "the speech engine stopped";
    std::string line;
    if (!greeted_) {
      if (!read_line(fd_, buffer_, line)) return fail(gone);
      if (line.starts_with('!')) return fail(line.substr(1));
      greeted_ = true;
    }
    const uint64_t n = count;
    if (!write_all(fd_, &n, sizeof n) || !write_all(fd_, samples, count * sizeof(int16_t))) return fail(gone);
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

// Serves one engine on `fd` until the worker closes it.
void serve(int fd, SpeechEngine& engine) {
  if (!write_all(fd, "ok\n", 3)) return;
  std::vector<int16_t> samples;
  for (;;) {
    uint64_t n = 0;
    if (!read_exactly(fd, &n, sizeof n)) return;
    if (n > static_cast<uint64_t>(4) * 3600 * kSpeechRate) return;  // no stretch is hours long
    samples.resize(n);
    if (n > 0 && !read_exactly(fd, samples.data(), n * sizeof(int16_t))) return;
    auto words = n > 0 ? engine.recognise(samples.data(), n) : Result<std::vector<Word>>(std::vector<Word>{});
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

}  // namespace

Result<std::unique_ptr<EngineProcesses>> EngineProcesses::start(const std::filesystem::path& program, int count,
                                                                int low) {
  std::unique_ptr<EngineProcesses> engines(new EngineProcesses());
  std::vector<int> theirs;
  auto close_theirs = [&] {
    for (int fd : theirs) ::close(fd);
  };
  for (int k = 0; k < std::max(1, count); ++k) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      int e = errno;
      close_theirs();
      return fail(fmt::format("Orvy could not start its speech engines. ({})", std::strerror(e)));
    }
    engines->fds_.push_back(pair[0]);
    theirs.push_back(pair[1]);
  }
  ProcessOptions options;
  options.argv = {program.string(), "hear-engines", std::to_string(theirs.size()), "--low",
                  std::to_string(std::clamp(low, 0, static_cast<int>(theirs.size()) - 1))};
  options.pass_fds = theirs;
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  auto child = spawn_process(options);
  close_theirs();
  if (!child) return fail(fmt::format("Orvy could not start its speech engines. ({})", child.error()));
  engines->server_ = std::move(*child);
  return engines;
}

EngineProcesses::~EngineProcesses() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
  // Every socket is closed: each engine ends once it has answered.
  (void)server_.wait();
}

Result<std::unique_ptr<SpeechEngine>> EngineProcesses::take(int k) {
  std::lock_guard lock(mu_);
  if (k < 0 || k >= static_cast<int>(fds_.size()) || fds_[k] < 0) return fail("no such speech engine");
  return std::unique_ptr<SpeechEngine>(new RemoteEngine(std::exchange(fds_[k], -1)));
}

SpeechEngineFactory EngineProcesses::factory(int first) {
  return [this, next = std::make_shared<std::atomic<int>>(first)] { return take((*next)++); };
}

int serve_engines(int count, int low, const SpeechEngineFactory& make) {
  auto engine = make();
  if (!engine) {
    const std::string why = "!" + engine.error() + "\n";
    for (int k = 0; k < count; ++k) write_all(3 + k, why.data(), why.size());
    return 1;
  }
  // One process per engine, each keeping its own socket only (so that the
  // worker reads end of file as soon as the engine it talks to is gone).
  std::vector<pid_t> forked;
  int mine = 0;
  for (int k = 1; k < count; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      mine = k;
      forked.clear();
      break;
    }
    // Could not fork: the engine's socket is closed below, and the worker
    // hears that it stopped.
    if (pid > 0) forked.push_back(pid);
  }
  for (int k = 0; k < count; ++k)
    if (k != mine) ::close(3 + k);
  if (mine >= count - low) ::setpriority(PRIO_PROCESS, 0, 19);
  serve(3 + mine, **engine);
  ::close(3 + mine);
  if (mine != 0) ::_exit(0);
  for (pid_t pid : forked) ::waitpid(pid, nullptr, 0);
  return 0;
}

}  // namespace orvy::worker
