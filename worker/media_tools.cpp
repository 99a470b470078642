#include "media_tools.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "core/failure_text.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "files.h"
#include "progress.h"

namespace orvy::worker {

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The last few non-empty lines of a tool's standard error, joined for a sentence.
std::string last_words(std::string_view err) {
  std::deque<std::string> lines;
  size_t start = 0;
  while (start <= err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string_view::npos) end = err.size();
    std::string line = trim_ws(lossy_utf8(err.substr(start, end - start)));
    if (!line.empty()) {
      lines.push_back(cut_scalars(line, 300));
      if (lines.size() > 3) lines.pop_front();
    }
    start = end + 1;
  }
  std::string out;
  for (auto& l : lines) out += (out.empty() ? "" : " / ") + l;
  return out;
}

// A tool that names a full or read-only disk among its words (ffmpeg
// writes the system's description of the error in English whatever the
// user's language): the sentence for it, which says what to do.
std::optional<std::string> disk_failure_in(std::string_view err) {
  static constexpr std::pair<std::string_view, int> kDescriptions[] = {
      {"No space left on device", ENOSPC}, {"Disk quota exceeded", EDQUOT}, {"Read-only file system", EROFS}};
  for (const auto& [description, e] : kDescriptions)
    if (err.find(description) != std::string_view::npos) return os_failure_sentence(e);
  return std::nullopt;
}

std::string status_words(const ExitStatus& s, std::string_view err) {
  if (auto sentence = disk_failure_in(err)) return *sentence;
  std::string words = last_words(err);
  if (!words.empty()) return words;
  if (s.code) return fmt::format("it exited with status {}", *s.code);
  return fmt::format("it was stopped by signal {}", s.signal.value_or(0));
}

double rate_of(const nlohmann::json& v) {
  if (!v.is_string()) return 0;
  const std::string& t = v.get_ref<const std::string&>();
  size_t slash = t.find('/');
  try {
    double num = std::stod(t.substr(0, slash));
    double den = slash == std::string::npos ? 1.0 : std::stod(t.substr(slash + 1));
    if (den == 0 || !std::isfinite(num / den)) return 0;
    return num / den;
  } catch (...) {
    return 0;
  }
}

double number_text(const nlohmann::json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0;
  try {
    double d = std::stod(v.get<std::string>());
    return std::isfinite(d) ? d : 0;
  } catch (...) {
    return 0;
  }
}

// A stated bit rate as a whole number: 0 for none or a negative one, and one
// too large for a count of bits as the largest count (a report is read from a
// file anyone may have written).
long long bits_per_second(double stated) {
  if (!(stated > 0)) return 0;
  if (stated >= 0x1p63) return std::numeric_limits<long long>::max();
  return static_cast<long long>(stated);
}

// Members of an ffprobe report, read leniently: a wrong type counts as absent.
std::string str_of(const nlohmann::json& o, const char* key, std::string fallback = {}) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : fallback;
}

long long int_of(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

const nlohmann::json& member(const nlohmann::json& o, const char* key) {
  static const nlohmann::json none;
  auto it = o.find(key);
  return it != o.end() ? *it : none;
}

int rotation_of(const nlohmann::json& stream) {
  if (auto it = stream.find("side_data_list"); it != stream.end() && it->is_array())
    for (const auto& sd : *it)
      if (sd.is_object() && member(sd, "rotation").is_number())
        return static_cast<int>(std::lround(member(sd, "rotation").get<double>()));
  if (const auto& tags = member(stream, "tags"); tags.is_object() && tags.contains("rotate"))
    return static_cast<int>(std::lround(number_text(member(tags, "rotate"))));
  return 0;
}

// Hands what the child writes to its output to `on_out`, piece by piece as
// it comes, and waits for it. A child that failed is told with the last of
// what it wrote to its error output.
Result<void> follow_tool(Child& child, size_t buffer, const std::function<void(std::string_view)>& on_out) {
  std::string err_tail;
  auto status = follow_child(child, buffer, on_out, [&](std::string_view piece) {
    err_tail.append(piece);
    if (err_tail.size() > 16384) err_tail.erase(0, err_tail.size() - 8192);
  });
  if (!status) return fail(status.error());
  if (!status->success()) return fail(status_words(*status, err_tail));
  // ffmpeg may end well after its last write failed (a trailer it could not
  // write to a full disk): what it wrote is then not whole.
  if (auto sentence = disk_failure_in(err_tail)) return fail(*sentence);
  return {};
}

}  // namespace

Result<fs::path> find_media_tool(std::string_view name) {
  if (auto dir = env_var("ORVY_FFMPEG_DIR"); dir && is_absolute_text(*dir)) {
    fs::path p = fs::path(*dir) / std::string(name);
    if (is_executable_file(p)) return p;
  }
  if (auto path = env_var("PATH")) {
    size_t start = 0;
    while (start <= path->size()) {
      size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      std::string entry = path->substr(start, end - start);
      if (is_absolute_text(entry)) {
        fs::path p = fs::path(entry) / std::string(name);
        if (is_executable_file(p)) return p;
      }
      start = end + 1;
    }
  }
  return fail(fmt::format("{} was not found. Orvy needs ffmpeg to work with video; install it with: sudo apt install ffmpeg",
                          name));
}

namespace {

// ffprobe's report on `video` (its streams and container), parsed.
Result<nlohmann::json> probe_report(const fs::path& ffprobe, const fs::path& video, const std::string& shown) {
  auto out = run_tool_output(ffprobe,
                             {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-i", video.string()},
                             std::chrono::minutes(2));
  auto report = out ? nlohmann::json::parse(*out, nullptr, false) : nlohmann::json();
  if (report.is_object()) return report;
  // ffprobe's own words (its readers' names, the whole path) help whoever
  // looks into it, not the user: they go to the run's log.
  log_detail(fmt::format("ffprobe could not read {}: {}", video.string(), out ? "it gave no report" : out.error()));
  std::error_code ec;
  if (!fs::is_regular_file(video, ec))
    return fail(fmt::format("Orvy can't find {} any more. Open the video again from where it is now.", shown));
  return fail(fmt::format("{} isn't a video Orvy can open: it is another kind of file, or a damaged one. Choose a "
                          "video, such as an MP4, MOV or MKV file.",
                          shown));
}

// The facts ffprobe's `report` gives of the video shown as `shown`.
Result<VideoFacts> facts_of_report(const nlohmann::json& report, const std::string& shown) {
  VideoFacts facts;
  const nlohmann::json* chosen = nullptr;
  if (auto it = report.find("streams"); it != report.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (!s.is_object()) continue;
      std::string type = str_of(s, "codec_type");
      if (type == "audio" && !facts.has_audio) {
        facts.has_audio = true;
        facts.audio_codec = str_of(s, "codec_name");
        facts.audio_profile = str_of(s, "profile");
      }
      const auto& disposition = member(s, "disposition");
      bool cover = disposition.is_object() && int_of(disposition, "attached_pic") != 0;
      if (type == "video" && !cover && !chosen) chosen = &s;
    }
  }
  if (!chosen) return fail(fmt::format("{} has no video in it.", shown));
  const auto& s = *chosen;
  facts.width = static_cast<int>(std::clamp<long long>(int_of(s, "width"), 0, 1 << 20));
  facts.height = static_cast<int>(std::clamp<long long>(int_of(s, "height"), 0, 1 << 20));
  if (facts.width <= 0 || facts.height <= 0) return fail(fmt::format("Orvy could not read the picture size of {}.", shown));
  facts.video_codec = str_of(s, "codec_name", "unknown");
  facts.pixel_format = str_of(s, "pix_fmt");
  facts.rotation = rotation_of(s);
  facts.fps = rate_of(member(s, "avg_frame_rate"));
  if (facts.fps <= 0) facts.fps = rate_of(member(s, "r_frame_rate"));
  facts.video_duration_s = number_text(member(s, "duration"));

  double aspect = 1.0;
  if (std::string sar = str_of(s, "sample_aspect_ratio"); sar.find(':') != std::string::npos) {
    try {
      double l = std::stod(sar.substr(0, sar.find(':'))), r = std::stod(sar.substr(sar.find(':') + 1));
      if (l > 0 && r > 0) aspect = l / r;
    } catch (...) {
    }
  }
  int scaled = static_cast<int>(std::lround(facts.width * aspect));
  if (std::abs(facts.rotation) % 180 == 90) {
    facts.display_width = facts.height;
    facts.display_height = scaled;
  } else {
    facts.display_width = scaled;
    facts.display_height = facts.height;
  }
  if (auto f = report.find("format"); f != report.end() && f->is_object()) {
    facts.duration_s = number_text(member(*f, "duration"));
    facts.bit_rate = bits_per_second(number_text(member(*f, "bit_rate")));
  }
  if (!(facts.duration_s > 0)) facts.duration_s = facts.video_duration_s;
  if (!(facts.duration_s > 0)) return fail(fmt::format("Orvy could not read the length of {}.", shown));
  return facts;
}

// What tells one state of a file from another: which file it is, its size,
// and when its contents and its entry last changed (to the nanosecond).
std::optional<nlohmann::json> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  return nlohmann::json{{"dev", static_cast<unsigned long long>(st.st_dev)},
                        {"ino", static_cast<unsigned long long>(st.st_ino)},
                        {"size", static_cast<long long>(st.st_size)},
                        {"mtime_ns", ns(st.st_mtim)},
                        {"ctime_ns", ns(st.st_ctim)}};
}

}  // namespace

Result<VideoFacts> probe_video(const fs::path& ffprobe, const fs::path& video) {
  const std::string shown = path_text(video.filename());
  auto report = probe_report(ffprobe, video, shown);
  if (!report) return fail(report.error());
  return facts_of_report(*report, shown);
}

Result<VideoFacts> probe_video_kept(const fs::path& ffprobe, const fs::path& video, const fs::path& kept) {
  const std::string shown = path_text(video.filename());
  // Taken before ffprobe reads the file: a change while it does leaves a
  // report that a later call will not trust.
  const auto identity = file_identity(video);
  if (identity) {
    if (auto text = read_whole_file(kept)) {
      auto was = parse_json_bounded<nlohmann::json>(*text);
      if (was.is_object() && was.value("file", nlohmann::json()) == *identity && was.contains("report"))
        if (auto facts = facts_of_report(was["report"], shown)) return facts;
    }
  }
  auto report = probe_report(ffprobe, video, shown);
  if (!report) return fail(report.error());
  auto facts = facts_of_report(*report, shown);
  if (facts && identity) {
    std::error_code ec;
    fs::create_directories(kept.parent_path(), ec);
    (void)write_file_atomically(kept, nlohmann::json{{"file", *identity}, {"report", *report}}.dump());
  }
  return facts;
}

namespace {

// ffmpeg's arguments before a run's own: quiet but for errors, and its
// progress on standard output.
std::vector<std::string> ffmpeg_argv(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-progress", "pipe:1", "-nostats"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Follows a started ffmpeg to its end, handing the seconds it has written to
// `on_time` as they come.
Result<void> follow_ffmpeg(Child& child, const std::function<void(double)>& on_time) {
  std::string out_buf;
  return follow_tool(child, 16384, [&](std::string_view piece) {
    out_buf.append(piece);
    size_t nl;
    while ((nl = out_buf.find('\n')) != std::string::npos) {
      std::string_view line(out_buf.data(), nl);
      // out_time_us is the time written so far in microseconds ("N/A" early on).
      if (line.starts_with("out_time_us=") && on_time) {
        try {
          long long us = std::stoll(std::string(line.substr(12)));
          if (us >= 0) on_time(static_cast<double>(us) / 1e6);
        } catch (...) {
        }
      }
      out_buf.erase(0, nl + 1);
    }
  });
}

// Lets the pipe `fd` hold as much as an unprivileged process may ask for, up
// to 1 MiB, rather than the default 64 KiB: a raw 720p picture is 1.4 MB,
// and each 64 KiB handed over wakes the reader, which on a busy machine may
// wait for a core each time while the writer waits for it. Left as it is
// when the system says no.
void widen_pipe(int fd) {
  static const int wide = [] {
    int most = 1 << 20;
    if (auto text = read_whole_file("/proc/sys/fs/pipe-max-size")) {
      try {
        most = std::min(most, std::stoi(*text));
      } catch (...) {
      }
    }
    return most;
  }();
  if (wide > 65536) (void)::fcntl(fd, F_SETPIPE_SZ, wide);
}

// One feeder of a fed run: the ffmpeg writing, the read end of its pipe, and
// the thread that drains its other output and waits for it.
struct Feeder {
  Child child;
  int data = -1;
  std::thread follower;
  Result<void> done;
  ~Feeder() {
    if (data >= 0) ::close(data);  // a feeder still writing then stops on a broken pipe
    if (follower.joinable()) follower.join();
  }
};

Result<std::unique_ptr<Feeder>> start_feeder(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return fail(fmt::format("ffmpeg could not be started ({})", os_error_text(errno)));
  widen_pipe(pipe[1]);
  ProcessOptions opt;
  opt.argv = {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-nostats"};
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  opt.pass_fds = {pipe[1]};
  auto child = spawn_process(opt);
  ::close(pipe[1]);
  if (!child) {
    ::close(pipe[0]);
    return fail(fmt::format("ffmpeg could not be started ({})", child.error()));
  }
  auto f = std::make_unique<Feeder>();
  f->child = std::move(*child);
  f->data = pipe[0];
  f->follower = std::thread([p = f.get()] { p->done = follow_tool(p->child, 16384, [](std::string_view) {}); });
  return f;
}

// How pouring one pipe into another ended.
enum class Poured { whole, reader_gone, failed };

// Moves what `in` carries into `out` until `in` ends, page by page without
// copying where the system can.
Poured pour(int in, int out) {
  for (bool moving = true;;) {
    ssize_t n = moving ? ::splice(in, nullptr, out, nullptr, 1 << 20, SPLICE_F_MOVE) : 0;
    if (moving && n < 0 && errno == EINVAL) moving = false;
    if (!moving) {
      char buf[65536];
      n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        ssize_t w = ::write(out, buf + at, static_cast<size_t>(n - at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno == EPIPE ? Poured::reader_gone : Poured::failed;
        at += w;
      }
    }
    if (n > 0) continue;
    if (n == 0) return Poured::whole;
    if (errno == EINTR || (moving && errno == EINVAL)) continue;
    return errno == EPIPE ? Poured::reader_gone : Poured::failed;
  }
}

// Runs the feeders in turn into `out`, at most `ahead` at once. A feeder
// that fails ends the feeding with its words; a reader of `out` that has
// gone ends it quietly (the reader tells why).
Result<void> feed_in_turn(const fs::path& ffmpeg, const std::vector<std::vector<std::string>>& feeders, size_t ahead,
                          int out) {
  // A write to a reader that has gone fails with EPIPE on this thread rather
  // than raising SIGPIPE.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::deque<std::unique_ptr<Feeder>> running;
  size_t next = 0;
  for (size_t k = 0; k < feeders.size(); ++k) {
    while (next < feeders.size() && running.size() < std::max<size_t>(1, ahead)) {
      auto f = start_feeder(ffmpeg, feeders[next++]);
      if (!f) return fail(f.error());
      running.push_back(std::move(*f));
    }
    Feeder& f = *running.front();
    const Poured poured = pour(f.data, out);
    if (poured == Poured::reader_gone) return {};
    if (poured == Poured::failed) return fail(fmt::format("ffmpeg's output could not be read ({})", os_error_text(errno)));
    f.follower.join();
    if (!f.done) return fail(f.done.error());
    running.pop_front();
  }
  return {};
}

}  // namespace

Result<void> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                        const std::function<void(double)>& on_time) {
  ProcessOptions opt;
  opt.argv = ffmpeg_argv(ffmpeg, args);
  auto child = spawn_process(opt);
  if (!child) return fail(fmt::format("ffmpeg could not be started ({})", child.error()));
  return follow_ffmpeg(*child, on_time);
}

Result<void> run_ffmpeg_fed(const fs::path& ffmpeg, const std::vector<std::string>& args,
                            const std::vector<std::vector<std::string>>& feeders, size_t ahead,
                            const std::function<void(double)>& on_time) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return fail(fmt::format("ffmpeg could not be started ({})", os_error_text(errno)));
  widen_pipe(pipe[1]);
  ProcessOptions opt;
  opt.argv = ffmpeg_argv(ffmpeg, args);
  opt.pass_fds = {pipe[0]};
  auto child = spawn_process(opt);
  ::close(pipe[0]);
  if (!child) {
    ::close(pipe[1]);
    return fail(fmt::format("ffmpeg could not be started ({})", child.error()));
  }
  Result<void> fed;
  std::thread feeding([&] {
    fed = feed_in_turn(ffmpeg, feeders, ahead, pipe[1]);
    ::close(pipe[1]);  // the end of its input
  });
  auto made = follow_ffmpeg(*child, on_time);
  feeding.join();
  if (!fed) return fed;
  return made;
}

Result<std::string> run_tool_output(const fs::path& tool, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  ProcessOptions opt;
  opt.argv = {tool.string()};
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  auto done = run_captured(opt, limit);
  if (!done) return fail(fmt::format("{} could not be started ({})", path_text(tool.filename()), done.error()));
  if (!done->status.success()) return fail(status_words(done->status, done->err));
  if (auto sentence = disk_failure_in(done->err)) return fail(*sentence);
  return std::move(done->out);
}

Result<void> run_tool_records(const fs::path& tool, const std::vector<std::string>& args, size_t record_size,
                              const std::function<void(std::string_view)>& on_record) {
  ProcessOptions opt;
  opt.argv = {tool.string()};
  opt.argv.insert(opt.argv.end(), args.begin(), args.end());
  auto child = spawn_process(opt);
  if (!child) return fail(fmt::format("{} could not be started ({})", path_text(tool.filename()), child.error()));
  record_size = std::max<size_t>(1, record_size);
  std::string record;
  record.reserve(record_size);
  return follow_tool(*child, std::max<size_t>(65536, std::min<size_t>(record_size, 1 << 20)), [&](std::string_view piece) {
    while (!piece.empty()) {
      const size_t take = std::min(piece.size(), record_size - record.size());
      record.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (record.size() == record_size) {
        on_record(record);
        record.clear();
      }
    }
  });
}

}  // namespace orvy::worker
