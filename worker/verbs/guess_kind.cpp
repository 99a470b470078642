// guess-kind: what kind of footage some videos are, from what they show: their
// length, how much the picture moves and how the sound behaves. Answers one
// JSON line {"guess": <kind>} on standard output, the kind being one of the
// interface's words: sport, podcast, interview, vlog, holiday.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "core/process.h"
#include "files.h"
#include "media_tools.h"
#include "progress.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

constexpr int kFrameW = 64, kFrameH = 36;  // tiny grey frames are enough to see motion
constexpr int kSampleFps = 4;
constexpr double kWindowS = 5;
constexpr int kAudioRate = 8000;
constexpr size_t kAudioFrame = 400;  // 50 ms

// Sums over everything looked at; turned into averages at the end.
struct Evidence {
  double seconds = 0;         // total length of the videos
  double motion_sum = 0;      // mean absolute change between sampled frames, 0..1
  double cuts = 0;            // frame pairs that changed almost entirely
  double pairs = 0;
  bool any_audio = false;
  double level_db_sum = 0;    // the loud level of each stretch of sound
  double stretches = 0;
  double sound_frames = 0;    // 50 ms frames heard
  double dips = 0;            // frames well below the stretch's loud level
  double switches = 0;        // changes between a dip and sound: syllables and pauses
  double sound_seconds = 0;
};

void measure_motion(std::string_view frames, Evidence& e) {
  const size_t size = kFrameW * kFrameH;
  for (size_t off = size; off + size <= frames.size(); off += size) {
    double total = 0;
    for (size_t i = 0; i < size; ++i)
      total += std::abs(static_cast<int>(static_cast<unsigned char>(frames[off + i])) -
                        static_cast<int>(static_cast<unsigned char>(frames[off - size + i])));
    double change = total / (255.0 * size);
    e.motion_sum += change;
    e.pairs += 1;
    if (change > 0.15) e.cuts += 1;
  }
}

// Speech comes in syllables and pauses: its level keeps dropping well below
// its loud level several times a second. Music, wind and engines stay level.
void measure_sound(std::string_view pcm, Evidence& e) {
  std::vector<double> levels;
  size_t samples = pcm.size() / 2;
  for (size_t start = 0; start + kAudioFrame <= samples; start += kAudioFrame) {
    double sum = 0;
    for (size_t i = start; i < start + kAudioFrame; ++i) {
      int16_t s;
      std::memcpy(&s, pcm.data() + 2 * i, 2);
      sum += static_cast<double>(s) * s;
    }
    levels.push_back(20.0 * std::log10(std::sqrt(sum / kAudioFrame) / 32768.0 + 1e-9));
  }
  if (levels.empty()) return;
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  double loud = sorted[static_cast<size_t>(0.9 * (sorted.size() - 1))];
  e.level_db_sum += loud;
  e.stretches += 1;
  bool was_dip = false;
  for (size_t i = 0; i < levels.size(); ++i) {
    bool dip = levels[i] < loud - 15.0;
    if (dip) e.dips += 1;
    if (i > 0 && dip != was_dip) e.switches += 1;
    was_dip = dip;
  }
  e.sound_frames += levels.size();
  e.sound_seconds += levels.size() * static_cast<double>(kAudioFrame) / kAudioRate;
}

// Looks at up to six stretches of five seconds spread over the video, all
// read by one ffmpeg run: the tiny grey frames come on standard output and the
// sound goes to a scratch file.
Result<void> look_at(const fs::path& ffmpeg, const fs::path& ffprobe, const fs::path& video, Evidence& e) {
  std::string shown = path_text(video.filename());
  auto facts = probe_video(ffprobe, video);
  if (!facts) return fail(facts.error());
  double d = facts->duration_s;
  e.seconds += d;
  e.any_audio = e.any_audio || facts->has_audio;
  int windows = std::clamp(static_cast<int>(d / 20), 1, 6);
  double len = std::min(kWindowS, d);
  // Whole windows of frames and samples, so no pair is measured across two stretches.
  int frames_per_window = std::max(1, static_cast<int>(std::floor(len * kSampleFps)));
  size_t samples_per_window = static_cast<size_t>(len * kAudioRate);

  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  std::string graph, vlist, alist;
  for (int i = 0; i < windows; ++i) {
    args.insert(args.end(), {"-ss", fmt::format("{:.3f}", (d - len) * (i + 0.5) / windows), "-t",
                             fmt::format("{:.3f}", len), "-i", video.string()});
    graph += fmt::format("[{0}:v:0]fps={1},scale={2}:{3},format=gray,trim=end_frame={4},setpts=N/{1}/TB[v{0}];", i,
                         kSampleFps, kFrameW, kFrameH, frames_per_window);
    vlist += fmt::format("[v{}]", i);
    if (facts->has_audio) {
      graph += fmt::format("[{0}:a:0]aresample={1},aformat=sample_fmts=s16:channel_layouts=mono,atrim=end_sample={2},"
                           "apad=whole_len={2}[a{0}];",
                           i, kAudioRate, samples_per_window);
      alist += fmt::format("[a{}]", i);
    }
  }
  graph += fmt::format("{}concat=n={}:v=1:a=0[v]", vlist, windows);
  if (facts->has_audio) graph += fmt::format(";{}concat=n={}:v=0:a=1[a]", alist, windows);
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-f", "rawvideo", "pipe:1"});

  std::string scratch;
  if (facts->has_audio) {
    scratch = (fs::temp_directory_path() / "orvy-guess-XXXXXX.pcm").string();
    int fd = ::mkstemps(scratch.data(), 4);
    if (fd < 0) return fail(fmt::format("Orvy could not listen to {}. ({})", shown, os_error_text(errno)));
    ::close(fd);
    args.insert(args.end(), {"-map", "[a]", "-c:a", "pcm_s16le", "-f", "s16le", "-y", scratch});
  }
  auto frames = run_tool_output(ffmpeg, args, std::chrono::minutes(5));
  std::optional<std::string> pcm = scratch.empty() ? std::nullopt : read_whole_file(scratch);
  if (!scratch.empty()) ::unlink(scratch.c_str());
  if (!frames) return fail(fmt::format("Orvy could not look at {}. ({})", shown, frames.error()));

  const size_t frame_bytes = kFrameW * kFrameH, window_bytes = frame_bytes * frames_per_window;
  for (size_t off = 0; off < frames->size(); off += window_bytes)
    measure_motion(std::string_view(*frames).substr(off, window_bytes), e);
  if (pcm)
    for (size_t off = 0; off < pcm->size(); off += samples_per_window * 2)
      measure_sound(std::string_view(*pcm).substr(off, samples_per_window * 2), e);
  return {};
}

std::string kind_from(const Evidence& e) {
  double motion = e.pairs > 0 ? e.motion_sum / e.pairs : 0;
  double cut_rate = e.pairs > 0 ? e.cuts / e.pairs : 0;
  double level_db = e.stretches > 0 ? e.level_db_sum / e.stretches : -180;
  double dip_share = e.sound_frames > 0 ? e.dips / e.sound_frames : 0;
  double switch_rate = e.sound_seconds > 0 ? e.switches / e.sound_seconds : 0;
  bool talking = e.any_audio && level_db > -45 && dip_share >= 0.08 && dip_share <= 0.7 && switch_rate >= 1.0;
  if (motion >= 0.10 || cut_rate >= 0.25) return "sport";
  if (talking && motion < 0.03) {
    if (e.seconds >= 20 * 60) return "podcast";
    if (e.seconds >= 3 * 60) return "interview";
    return "vlog";
  }
  if (talking) return "vlog";
  return "holiday";
}

}  // namespace

int guess_kind_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  std::vector<fs::path> paths;
  for (const auto& a : args) {
    if (a.starts_with("--")) {
      progress.error(fmt::format("guess-kind does not take the option {}.", a));
      return 2;
    }
    // Absolute, so ffmpeg never reads a name as an option or a protocol.
    std::error_code ec;
    fs::path full = fs::absolute(a, ec);
    paths.push_back(ec ? fs::path(a) : full);
  }
  auto answer = [](const Json& guess) {
    Json line = Json::object();
    line["guess"] = guess;
    std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  if (paths.empty()) {
    progress.error("Nothing to look at — no source was given.");
    answer(nullptr);
    return 2;
  }
  auto ffmpeg = find_media_tool("ffmpeg");
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffmpeg || !ffprobe) {
    progress.error(!ffmpeg ? ffmpeg.error() : ffprobe.error());
    answer(nullptr);
    return 1;
  }
  Evidence evidence;
  int looked = 0;
  for (const auto& p : paths) {
    if (auto r = look_at(*ffmpeg, *ffprobe, p, evidence); !r)
      progress.error(r.error());
    else
      ++looked;
  }
  if (looked == 0) {
    answer(nullptr);
    return 1;
  }
  answer(kind_from(evidence));
  return 0;
}

}  // namespace orvy::worker
