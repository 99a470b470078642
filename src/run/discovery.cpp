/*
 * Finds the worker and the folders shipped with the program, prepares the worker's environment,
 * and runs it under limits. The worker is looked for beside the program first, then in virtual
 * environments, then along PATH. For a run, build_worker_command gathers keys and folders,
 * worker_environment turns them into variables, and run_worker_direct starts the process.
 * finish_bounded drains, times and reaps the child, both for that run and for the short version
 * call. json_lines picks the JSON values out of such line-based output.
 */
#include "run/discovery.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "host/app.h"
#include "media/ffprobe_location.h"
#include "places/app_layout.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/stored_keys.h"

namespace orvy::run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kVersionProbeLimit = 5s;
// This bounds how late an exit or the deadline is noticed while the pipes are quiet.
constexpr auto kPollEvery = 25ms;

// The error_code form does not throw: a missing path or a forbidden folder simply gives false.
// Symbolic links are followed.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// After a timeout `status` is that of the killed child, unless the child had already exited and
// only its pipes were still open.
struct Bounded {
  ExitStatus status;
  std::string out;
  bool timed_out = false;
};

// Runs a started child to its end within `limit`, reading both pipes as they
// fill (standard output kept up to `out_cap` bytes, the rest dropped).
// `wait_for_pipes`: also wait until both pipes are closed. On the time limit
// the child (and its group when `group`) is killed and reaped.
Result<Bounded> finish_bounded(Child& child, std::chrono::milliseconds limit, size_t out_cap, bool wait_for_pipes,
                               bool group) {
  Bounded result;
  // The descriptors belong to this function from here on. A slot of -1 marks a closed pipe, which
  // keeps close_fds from closing a number twice.
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  auto close_fds = [&] {
    for (int& fd : fds)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<ExitStatus> exited;
  for (;;) {
    pollfd p[2];
    // poll gets only the open pipes, packed together, so `which` maps back to the slot. With
    // standard output closed, p[0] is standard error and which[0] is 1.
    int which[2];
    int n = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    if (n > 0) {
      int r = ::poll(p, n, static_cast<int>(kPollEvery.count()));
      if (r > 0) {
        for (int k = 0; k < n; ++k) {
          // A hang-up is read as well: data may still be waiting, and the read returning 0 is what
          // closes the slot.
          if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char buf[65536];
          ssize_t got = ::read(p[k].fd, buf, sizeof buf);
          if (got > 0) {
            // Bytes beyond the cap are still read, because a full pipe would block the child. With
            // a cap of 10 and 8 bytes kept, a read of 5 adds 2.
            if (which[k] == 0 && result.out.size() < out_cap)
              result.out.append(buf, std::min(static_cast<size_t>(got), out_cap - result.out.size()));
          } else if (!(got < 0 && (errno == EINTR || errno == EAGAIN))) {
            ::close(std::exchange(fds[which[k]], -1));
          }
        }
      }
    } else {
      // With both pipes closed poll has nothing to wait on, so this sleep keeps the loop from
      // spinning until the child exits.
      std::this_thread::sleep_for(kPollEvery);
    }
    // Once the exit status is known, the child is not asked again, although the loop may go on for
    // the pipes.
    if (!exited) {
      auto state = child.try_wait();
      if (!state) {
        close_fds();
        child.kill(group);
        (void)child.wait();
        return fail(state.error());
      }
      exited = *state;
    }
    // A process started by the child can hold the pipes open after the child has gone;
    // `wait_for_pipes` keeps reading until it lets go or time runs out. This test precedes the
    // deadline, so a child that finishes in the last round counts as finished.
    if (exited && (!wait_for_pipes || (fds[0] < 0 && fds[1] < 0))) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      close_fds();
      if (!exited) {
        child.kill(group);
        auto status = child.wait();
        if (!status) return fail(status.error());
        exited = *status;
      } else if (group) {
        ::killpg(child.pid(), SIGKILL);  // the worker is gone; what it started still holds its pipes
      }
      result.timed_out = true;
      break;
    }
  }
  close_fds();
  // Both ways out of the loop have set `exited`.
  result.status = *exited;
  return result;
}

// `candidate --version` exits 0 within 5 s (output discarded).
bool answers_version(const fs::path& candidate) {
  ProcessOptions options;
  options.argv = {candidate.string(), "--version"};
  auto child = spawn_process(options);
  if (!child) return false;
  // The call starts without a process group of its own, so only the child itself may be killed.
  // The cap of 0 keeps none of its output.
  auto done = finish_bounded(*child, kVersionProbeLimit, 0, /*wait_for_pipes=*/false, /*group=*/false);
  return done && !done->timed_out && done->status.success();
}

// A folder counts only when `marker` is a regular file inside it, so an empty or partial folder is
// passed over. Resources are tried before the program's own folder.
std::optional<fs::path> find_shipped_folder(const places::AppLayout& layout, const char* name, const fs::path& marker) {
  std::vector<fs::path> candidates;
  if (layout.resources) candidates.push_back(*layout.resources / name);
  if (auto dir = layout.exe_dir()) candidates.push_back(*dir / name);
  for (const auto& c : candidates)
    if (regular_file_at(c / marker)) return c;
  return std::nullopt;
}

// An entry without '=' is returned whole, since substr accepts npos as its length.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// Resolved paths are compared when both exist, so a link and its target are the same; if either
// cannot be resolved, the paths are compared as given.
bool is_same_path(const fs::path& a, const fs::path& b) {
  auto ca = canonical_or_none(a), cb = canonical_or_none(b);
  if (ca && cb) return same_components(*ca, *cb);
  return same_components(a, b);
}

std::optional<fs::path> find_worker_executable(host::App& app) {
  places::AppLayout layout = places::app_layout(app);
  auto exe_dir = layout.exe_dir();
  // This program could itself be found under the name `orvy`; without this check it might be
  // started as its own worker.
  auto is_self = [&](const fs::path& p) { return layout.executable && is_same_path(p, *layout.executable); };

  std::vector<fs::path> shipped;
  if (layout.resources)
    for (const char* rel : {"pipeline/orvy", "orvy"}) shipped.push_back(*layout.resources / rel);
  if (exe_dir)
    for (const char* rel : {"pipeline/orvy", "orvy", "resources/orvy", "bin/orvy"}) shipped.push_back(*exe_dir / rel);

  std::vector<fs::path> candidates;
  // A shipped worker needs its `_internal` folder beside it: `pipeline/orvy` is considered only
  // when `pipeline/_internal` exists.
  for (auto& c : shipped)
    if (directory_at(c.parent_path() / "_internal")) candidates.push_back(std::move(c));
  candidates.push_back(places::resolve_work_dir() / ".venv" / "bin" / "orvy");
  // A relative environment folder would be looked up from wherever the program was started.
  if (auto uv = env_var("UV_PROJECT_ENVIRONMENT"); uv && is_absolute_text(*uv))
    candidates.push_back(fs::path(*uv) / "bin" / "orvy");

  // The first match wins, and these candidates are not started to test them, unlike those from
  // PATH.
  for (const auto& c : candidates)
    if (!is_self(c) && regular_file_at(c)) return c;

  auto path_var = env_var("PATH");
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Relative entries (the empty one means the current folder) are skipped.
    if (is_absolute_text(entry)) {
      fs::path c = fs::path(std::string(entry)) / "orvy";
      // The cheap checks come first because answers_version starts a process and may take up to
      // five seconds per candidate.
      if (regular_file_at(c) && !is_self(c) && answers_version(c)) return c;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg_folder_for(const places::AppLayout& layout, const media::ShippedFfprobe& shipped) {
  // When the shipped ffprobe is broken, the whole folder is withheld, so its ffmpeg is not offered
  // either.
  if (shipped.state == media::ShippedFfprobe::State::Broken) return std::nullopt;
  return find_shipped_folder(layout, "ffmpeg", "ffmpeg");
}

std::optional<fs::path> find_ffmpeg_folder(host::App& app) {
  return find_ffmpeg_folder_for(places::app_layout(app), media::shipped_ffprobe_check());
}
std::optional<fs::path> find_models_folder(host::App& app) {
  return find_shipped_folder(places::app_layout(app), "models", "yolox/yolox_tiny.onnx");
}
std::optional<fs::path> find_fonts_folder(host::App& app) {
  return find_shipped_folder(places::app_layout(app), "fonts", "Anton-Regular.ttf");
}
std::optional<fs::path> find_music_folder(host::App& app) {
  return find_shipped_folder(places::app_layout(app), "music", "tracks.json");
}

// Leaves exactly one entry for `name`, in the place of the first. Setting A to 9 in {A=1, B=2,
// A=3} gives {A=9, B=2}; a new name goes to the end.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = fmt::format("{}={}", name, value);
  bool placed = false;
  for (auto it = env.begin(); it != env.end();) {
    if (env_name(*it) == name) {
      if (placed) {
        // erase returns the next element, so the loop continues without advancing, or it would
        // skip one.
        it = env.erase(it);
        continue;
      }
      *it = entry;
      placed = true;
    }
    ++it;
  }
  if (!placed) env.push_back(std::move(entry));
}

void remove_env(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) { return env_name(e) == name; });
}

std::vector<std::string> worker_environment(std::vector<std::string> env, const WorkerEnvInputs& in) {
  // PATH is read before the changes below, and the 5 skips "PATH=".
  std::optional<std::string> inherited_path;
  for (const auto& e : env)
    if (env_name(e) == "PATH") inherited_path = e.substr(5);

  set_env(env, "ORVY_PROGRESS", "json");
  set_env(env, "PYTHONUNBUFFERED", "1");
  set_env(env, "PYTHONIOENCODING", "utf-8");
  set_env(env, "PYTHONUTF8", "1");
  // Without a key here, an inherited ANTHROPIC_API_KEY passes through. The two stock keys are
  // removed first, so they reach the worker only from `stock_env`.
  if (in.ai_key) set_env(env, "ANTHROPIC_API_KEY", *in.ai_key);
  remove_env(env, "PEXELS_API_KEY");
  remove_env(env, "PIXABAY_API_KEY");
  for (const auto& [name, value] : in.stock_env) set_env(env, name, value);
  set_env(env, "ORVY_OUTPUT_DIR", in.output_dir.native());
  const std::pair<const char*, const std::optional<fs::path>*> folders[] = {
      {"ORVY_FFMPEG_DIR", &in.ffmpeg_dir},
      {"ORVY_MODELS_DIR", &in.models_dir},
      {"ORVY_FONTS_DIR", &in.fonts_dir},
      {"ORVY_MUSIC_DIR", &in.music_dir}};
  // A folder that was not found leaves an inherited variable of that name as it is.
  for (const auto& [name, folder] : folders)
    if (*folder) set_env(env, name, (*folder)->native());

  if (in.located_ffprobe) {
    fs::path folder = fs::path(*in.located_ffprobe).parent_path();
    // A folder with ':' in its name cannot be written into PATH.
    if (!folder.empty() && folder.native().find(':') == std::string::npos) {
      std::string path = folder.native();
      // The located folder goes in front, so its ffprobe is found first: /opt/ff/ffprobe with
      // PATH=/usr/bin gives /opt/ff:/usr/bin. An empty PATH adds no colon, since an empty entry
      // would mean the current folder.
      if (inherited_path && !inherited_path->empty()) path += ":" + *inherited_path;
      set_env(env, "PATH", path);
    }
  }
  return env;
}

ProcessOptions build_worker_command(host::App& app, const std::string& program, std::vector<std::string> args) {
  WorkerEnvInputs in;
  in.ai_key = settings::worker_ai_credential(app);
  in.stock_env = settings::stock_credentials_env(app);
  in.output_dir = settings::resolve_output_dir();
  // One layout serves all four folder lookups, so they search the same places.
  places::AppLayout layout = places::app_layout(app);
  in.ffmpeg_dir = find_ffmpeg_folder_for(layout, media::shipped_ffprobe_check());
  in.models_dir = find_shipped_folder(layout, "models", "yolox/yolox_tiny.onnx");
  in.fonts_dir = find_shipped_folder(layout, "fonts", "Anton-Regular.ttf");
  in.music_dir = find_shipped_folder(layout, "music", "tracks.json");
  in.located_ffprobe = media::locate_ffprobe();

  ProcessOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.push_back(program);
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.env = worker_environment(current_environment(), in);
  // Its own group lets a time limit kill the worker along with what it started, which is why
  // run_worker_direct passes `group` as true.
  options.new_process_group = true;
  options.pipe_stdout = options.pipe_stderr = true;
  // The worker watches this pipe and ends, with all it started, when it
  // closes: a worker must never outlive the application, even one killed
  // outright. (A parent-death signal would follow the thread that started
  // the worker, not the application.)
  options.lifeline_fd = kWorkerLifelineFd;
  // The worker learns the descriptor number from this variable, so it must match `lifeline_fd`. It
  // is added after worker_environment, which has filled `options.env`.
  set_env(*options.env, "ORVY_LIFELINE_FD", std::to_string(kWorkerLifelineFd));
  return options;
}

// Fails only when the worker cannot be started or waited for. A non-zero exit is returned as a
// value with its status and output, for the caller to judge.
Result<DirectOutcome> run_worker_direct(host::App& app, const fs::path& worker, std::vector<std::string> args) {
  ProcessOptions options = build_worker_command(app, worker.string(), std::move(args));
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  auto done = finish_bounded(*child, kDirectTimeLimit, kDirectOutputCap, /*wait_for_pipes=*/true, /*group=*/true);
  if (!done) return fail(done.error());
  return DirectOutcome{done->status, std::move(done->out)};
}

// Lines that are not JSON, blank ones included, are skipped, so log text may be mixed in:
// `{"a":1}`, `hello` and `2` on three lines give two values. Order is kept, and a last line
// without a newline is read too.
std::vector<Json> json_lines(std::string_view out) {
  std::vector<Json> values;
  // Invalid UTF-8 would make the parser reject a whole line, so bad bytes are replaced first.
  std::string text = lossy_utf8(out);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = trim_ws(line);
    try {
      values.push_back(Json::parse(trimmed));
    } catch (const Json::exception&) {
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return values;
}

}  // namespace orvy::run
