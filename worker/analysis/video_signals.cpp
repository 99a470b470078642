#include "analysis/video_signals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cmath>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "analysis/shots.h"
#include "core/at_once.h"
#include "core/failure_text.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "folders.h"
#include "store/leftovers.h"

namespace orvy::worker {

namespace {

constexpr int kThumbW = 64, kThumbH = 36;
constexpr int kAudioRate = kSpeechRate;  // one reading serves loudness and listening

// BT.601 luma of an RGB24 picture.
void luma_of(std::string_view rgb, std::vector<unsigned char>& out) {
  const size_t n = rgb.size() / 3;
  out.resize(n);
  const auto* p = reinterpret_cast<const unsigned char*>(rgb.data());
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((77 * p[3 * i] + 150 * p[3 * i + 1] + 29 * p[3 * i + 2]) >> 8);
}

// The level of one tick of 16-bit samples, in dB (at least -90).
double level_of(std::string_view pcm) {
  const size_t n = pcm.size() / 2;
  double acc = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t v;
    std::memcpy(&v, pcm.data() + 2 * i, 2);
    acc += static_cast<double>(v) * v;
  }
  double rms = n ? std::sqrt(acc / static_cast<double>(n)) / 32768.0 : 0.0;
  return rms > 0 ? std::max(-90.0, 20.0 * std::log10(rms)) : -90.0;
}

// The frame whose picture stands for tick `tick` (the nearest one).
size_t tick_frame(size_t tick, double fps) {
  return static_cast<size_t>(std::llround(static_cast<double>(tick) * fps / kTicksPerSecond));
}

// The arguments of an ffmpeg run that writes `count` frames (to the end of
// the video when 0) from frame `first` on as small RGB pictures, frame k
// being the one k / fps after the start of the file. With `skip`, frames no
// other frame is predicted from are not decoded (about two in five in a
// video with B-frames): the fps filter fills their places with the frame
// before.
std::vector<std::string> picture_args(const Source& src, double fps, size_t first, size_t count, int threads, bool skip) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-threads", std::to_string(threads),
                                   // Deblocking and exact decoding do not change a 64x36 picture: skip them.
                                   "-skip_loop_filter", "all", "-flags2", "+fast"};
  if (skip) args.insert(args.end(), {"-skip_frame", "noref"});
  if (first > 0)
    // Half a frame early, so that frame `first` is the first one kept.
    // Frames count from the start of the file, as in one pass; with the
    // file's own times kept, none is added in front of the first.
    args.insert(args.end(), {"-ss", fmt::format("{:.6f}", (static_cast<double>(first) - 0.5) / fps), "-copyts",
                             "-start_at_zero"});
  // Output starts at frame `first` even when that frame is one left
  // undecoded. At the video's own rate the fps filter mostly fills in places
  // (those left undecoded) with copies, so the pictures are shrunk before
  // it, each once; from a faster video it drops frames, so after it.
  const std::string rate = fmt::format("fps={}:start_time={:.6f}", fps, static_cast<double>(first) / fps);
  const std::string shrink = fmt::format("scale={}:{}:flags=area", kThumbW, kThumbH);
  const bool own_rate = src.facts.fps <= fps + 0.001;
  args.insert(args.end(),
              {"-i", src.path.string(), "-map", "0:v:0", "-an", "-sn",
               // The scaler runs on one thread: split into slices on every
               // core, a tiny picture spends more on waking threads than on
               // scaling, and the decoder's threads wait on it.
               "-filter_threads", "1", "-vf",
               (own_rate ? shrink + "," + rate : rate + "," + shrink) + ",format=rgb24"});
  if (count > 0) args.insert(args.end(), {"-frames:v", std::to_string(count)});
  args.insert(args.end(), {"-f", "rawvideo", "pipe:1"});
  return args;
}

// A shot change found on a frame whose frames before were filled in (or are
// the same picture): the new shot may begin up to `filled` frames earlier.
struct UnsureChange {
  size_t index;   // in the stretch's shot_frames
  size_t filled;  // frames before it that may belong to the new shot
  std::string before, after;  // the picture before them and the one found
};

struct StretchRead {
  PictureSignals signals;
  std::vector<UnsureChange> unsure;
};

// At most this many frames before a change are decoded again to place it:
// encoders seldom put more than three frames nothing is predicted from in a
// row (x264 puts at most three B-frames between two it predicts from).
constexpr size_t kMostFilled = 3;

// Reads frames [`reported`, `end`) of the video's pictures (to its end when
// `end` is 0), starting `warm` frames earlier so that the shot detector and
// the change between ticks have the pictures before the first one reported.
// With `skip`, as picture_args; the changes that may lie earlier are told.
Result<StretchRead> read_stretch(const fs::path& ffmpeg, const Source& src, double fps, size_t reported, size_t end,
                                 size_t warm, int threads, bool skip, const std::function<void()>& count_frame) {
  const size_t first = reported > warm ? reported - warm : 0;
  StretchRead out;
  ShotDetector shots(kThumbW, kThumbH, fps);
  std::vector<unsigned char> luma, last_tick_luma;
  std::string last;
  size_t frame = first, next_tick = 0, repeats = 0;
  while (tick_frame(next_tick, fps) < first) ++next_tick;
  auto on_frame = [&](std::string_view rgb) {
    if (shots.feed(rgb) && frame >= reported) {
      if (skip && repeats > 0)
        out.unsure.push_back({out.signals.shot_frames.size(), std::min(repeats, kMostFilled), last, std::string(rgb)});
      out.signals.shot_frames.push_back(frame);
    }
    // How many frames in a row up to this one repeat the picture before.
    repeats = frame > first && rgb == last ? repeats + 1 : 0;
    last.assign(rgb);
    // The motion signal compares the frames nearest each tick.
    if (frame == tick_frame(next_tick, fps)) {
      luma_of(rgb, luma);
      double m = 0;
      if (!last_tick_luma.empty()) {
        long sum = 0;
        for (size_t i = 0; i < luma.size(); ++i) sum += std::abs(static_cast<int>(luma[i]) - last_tick_luma[i]);
        m = static_cast<double>(sum) / static_cast<double>(luma.size());
      }
      if (frame >= reported) out.signals.motion.push_back(m);
      last_tick_luma.swap(luma);
      ++next_tick;
    }
    ++frame;
    if (count_frame) count_frame();
  };
  auto read = run_tool_records(ffmpeg, picture_args(src, fps, first, end > 0 ? end - first : 0, threads, skip),
                               static_cast<size_t>(kThumbW) * kThumbH * 3, on_frame);
  if (!read) return fail(read.error());
  return out;
}

long distance(std::string_view a, std::string_view b) {
  long sum = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
  return sum;
}

// Places each unsure change of a stretch read with skipped frames: the
// frames before it are decoded, and the change moves to the first of them
// that looks more like the new shot than like the old one.
Result<void> settle_changes(const fs::path& ffmpeg, const Source& src, double fps, StretchRead& read) {
  const size_t frame_bytes = static_cast<size_t>(kThumbW) * kThumbH * 3;
  for (const UnsureChange& u : read.unsure) {
    size_t& at = read.signals.shot_frames[u.index];
    const size_t from = at - std::min(u.filled, at);
    std::vector<std::string> exact;
    auto decoded = run_tool_records(ffmpeg, picture_args(src, fps, from, at - from, 1, false), frame_bytes,
                                    [&](std::string_view rgb) { exact.emplace_back(rgb); });
    if (!decoded) return fail(decoded.error());
    for (size_t j = 0; j < exact.size(); ++j)
      if (distance(exact[j], u.after) < distance(exact[j], u.before)) {
        at = from + j;
        break;
      }
  }
  return {};
}

// Reads a stretch with skipped frames and places its changes exactly; with
// more unsure changes than `settle_at_most`, decoding each one's frames again
// would cost about what a whole reading does, so the stretch is read again
// with every frame.
Result<PictureSignals> read_stretch_settled(const fs::path& ffmpeg, const Source& src, double fps, size_t reported,
                                            size_t end, size_t warm, int threads, size_t settle_at_most,
                                            const std::function<void()>& count_frame) {
  auto quick = read_stretch(ffmpeg, src, fps, reported, end, warm, threads, true, count_frame);
  if (!quick) return fail(quick.error());
  if (quick->unsure.size() > settle_at_most) {
    auto whole = read_stretch(ffmpeg, src, fps, reported, end, warm, threads, false, {});
    if (!whole) return fail(whole.error());
    return std::move(whole->signals);
  }
  if (auto settled = settle_changes(ffmpeg, src, fps, *quick); !settled) return fail(settled.error());
  return std::move(quick->signals);
}

// The sound of a video as speech engines take it: 16 kHz mono s16le.
std::vector<std::string> sound_args(const Source& src) {
  return {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", src.path.string(), "-map", "0:a:0", "-vn", "-sn",
          "-ac", "1", "-ar", std::to_string(kAudioRate), "-f", "s16le", "pipe:1"};
}

// How many stretches of a video are read side by side: one a core, each on
// one decoding thread (a decoder's own threads cost about a quarter more
// work, and its scaler runs on one thread whatever it is given). Each
// stretch lasts at least half a minute, and ticks must fall on frames of
// their own for stretches to meet without a seam.
int picture_stretches(const Source& src, double fps) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (fps < 2 * kTicksPerSecond) return 1;
  return std::clamp(std::min(cores, static_cast<int>(src.facts.picture_duration_s() / 30)), 1, 8);
}

}  // namespace

std::string_view kept_samples(std::string_view kept, size_t from, size_t to) {
  const size_t samples = kept.size() / 2;
  from = std::min(from, samples);
  to = std::clamp(to, from, samples);
  return kept.substr(2 * from, 2 * (to - from));
}

Result<std::string> sound_between(const fs::path& ffmpeg, const fs::path& video, double from_s, double to_s) {
  const double from = std::max(0.0, from_s), to = std::max(from, to_s);
  return run_tool_output(ffmpeg,
                         {"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.3f}", from), "-t",
                          fmt::format("{:.3f}", to - from), "-i", video.string(), "-map", "0:a:0", "-vn", "-ac", "1", "-ar",
                          std::to_string(kSpeechRate), "-f", "s16le", "-"},
                         std::chrono::minutes(5));
}

int hearing_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n) - 1, 1, 4);
}

Result<PictureSignals> read_pictures(const fs::path& ffmpeg, const Source& src, double fps, int stretches,
                                     const std::function<void()>& on_frame, size_t settle_at_most) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const auto frames = static_cast<size_t>(std::floor(src.facts.picture_duration_s() * fps));
  stretches = std::clamp(stretches, 1, static_cast<int>(std::max<size_t>(1, frames / std::max<size_t>(1, std::lround(4 * fps)))));
  // The frames before each stretch that it reads but leaves to the one before.
  const size_t warm = static_cast<size_t>(std::lround(1.5 * fps));
  // A decoder on one thread wastes least; one stretch alone takes them all.
  const int threads = stretches > 1 ? std::max(1, cores / stretches) : 0;
  if (stretches == 1) return read_stretch_settled(ffmpeg, src, fps, 0, 0, 0, threads, settle_at_most, on_frame);
  std::vector<size_t> bounds;
  for (int g = 0; g <= stretches; ++g) bounds.push_back(frames * static_cast<size_t>(g) / static_cast<size_t>(stretches));
  bounds.back() = 0;  // the last stretch reads on to the end, however long the video proves
  std::vector<Result<PictureSignals>> parts(stretches, fail(std::string("not read")));
  std::vector<std::thread> readers;
  for (int g = 0; g < stretches; ++g)
    readers.emplace_back([&, g] {
      parts[g] = read_stretch_settled(ffmpeg, src, fps, bounds[g], bounds[g + 1], warm, threads, settle_at_most, on_frame);
    });
  for (auto& t : readers) t.join();
  PictureSignals all;
  for (auto& p : parts) {
    if (!p) return fail(p.error());
    all.shot_frames.insert(all.shot_frames.end(), p->shot_frames.begin(), p->shot_frames.end());
    all.motion.insert(all.motion.end(), p->motion.begin(), p->motion.end());
  }
  return all;
}

std::string sources_key(const std::vector<Source>& sources) {
  if (sources.size() == 1) return sources.front().file_hash;
  std::string data = "orvy-reel-1";
  for (const auto& s : sources) {
    data.push_back('\0');
    data += s.file_hash;
  }
  return blake2b_hex(data, 16);
}

Result<std::vector<Source>> open_sources(const fs::path& ffprobe, const std::vector<std::string>& paths,
                                         Progress& progress) {
  std::vector<Source> sources;
  for (size_t i = 0; i < paths.size(); ++i) {
    progress.report("probe", static_cast<double>(i) / paths.size(),
                    fmt::format("Looking at {}", lossy_utf8(fs::path(paths[i]).filename().string())));
    if (!is_absolute_text(paths[i])) return fail(not_a_file_text(paths[i]));
    Source s;
    s.path = paths[i];
    std::error_code ec;
    if (!fs::is_regular_file(s.path, ec)) return fail(fmt::format("{} is not there any more.", path_text(s.path)));
    auto hash = fingerprint_file(s.path);
    if (!hash) return fail(fmt::format("Orvy could not read {}. ({})", path_text(s.path), hash.error()));
    s.file_hash = *hash;
    // Kept in the video's media folder: the verbs that follow one another
    // on a video (prepare, clips, save-clips…) probe it once.
    auto facts = probe_video_kept(ffprobe, s.path, media_folder_for(resolve_work_dir(), s.file_hash) / "probe.json");
    if (!facts) return fail(facts.error());
    s.facts = *facts;
    sources.push_back(std::move(s));
  }
  return sources;
}

namespace {

// A sound kept in a file as it is read, written in large pieces. Once a
// write fails, nothing more is written and the file is no use.
class SoundFile {
 public:
  explicit SoundFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~SoundFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  void append(std::string_view pcm) {
    buffer_.append(pcm);
    if (buffer_.size() >= kPiece) flush();
  }
  // Whether the whole sound is in the file.
  bool finish() {
    flush();
    const bool whole = fd_ >= 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return whole;
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  void flush() {
    for (size_t done = 0; fd_ >= 0 && done < buffer_.size();) {
      const ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(fd_);
        fd_ = -1;
      } else {
        done += static_cast<size_t>(w);
      }
    }
    buffer_.clear();
  }
  int fd_;
  std::string buffer_;
};

// As analyse_video, the sound handed to `keep` as it is read instead of
// kept in a string, and `kept` told once it all is (before `listen`).
Result<Signals> analyse_video_keeping(const fs::path& ffmpeg, const Source& src, const SoundListener& listen,
                                      const std::function<void(double)>& on_watched,
                                      const std::function<void(std::string_view)>& keep,
                                      const std::function<void()>& kept = {}) {
  Signals s;
  s.duration_s = src.facts.picture_duration_s();
  // Every frame is looked at (a shot change is placed to the frame), at a
  // steady rate so that frame k is at k / fps.
  const double fps = src.facts.fps > 1 ? std::min(60.0, src.facts.fps) : 25.0;
  s.fps = fps;
  // The sound is read beside the pictures, its level taken tick by tick as
  // it arrives; unless it is kept, listening reads it again.
  const size_t per_tick = static_cast<size_t>(kAudioRate / kTicksPerSecond);
  Result<void> sound = {};
  std::vector<double> levels;
  SpeechFinder finder;
  std::thread sound_reader;
  if (src.facts.has_audio || listen) {
    sound_reader = std::thread([&] {
      if (src.facts.has_audio) {
        sound = run_tool_records(ffmpeg, sound_args(src), 2 * per_tick, [&](std::string_view tick) {
          levels.push_back(level_of(tick));
          finder.feed(tick);
          if (keep) keep(tick);
        });
      }
      if (kept) kept();
      if (sound && listen) listen(src.facts.has_audio ? finder.spans() : std::vector<SpeechSpan>{});
    });
  }
  // How far the pictures are read: frames arrive on the readers' threads.
  const double frames = std::max(1.0, std::floor(s.duration_s * fps));
  std::atomic<size_t> read{0};
  std::function<void()> on_frame;
  if (on_watched) on_frame = [&] { on_watched(std::min(1.0, static_cast<double>(++read) / frames)); };
  // Engines hearing meanwhile take what cores the readers leave: the
  // pictures come first.
  auto pictures = read_pictures(ffmpeg, src, fps, picture_stretches(src, fps), on_frame);
  if (sound_reader.joinable()) sound_reader.join();
  if (!pictures) return fail(fmt::format("Orvy could not read the pictures of {}. ({})", path_text(src.path), pictures.error()));
  if (!sound) return fail(fmt::format("Orvy could not read the sound of {}. ({})", path_text(src.path), sound.error()));
  for (size_t f : pictures->shot_frames) s.shot_changes_s.push_back(static_cast<double>(f) / fps);
  s.motion = std::move(pictures->motion);
  s.voiced = finder.voiced();
  if (src.facts.has_audio) s.speech = finder.spans();

  size_t ticks = std::max(s.motion.size(), levels.size());
  s.loudness.assign(ticks, -90.0);
  std::copy(levels.begin(), levels.end(), s.loudness.begin());
  if (s.motion.size() < ticks) s.motion.resize(ticks, 0.0);
  return s;
}

}  // namespace

Result<Signals> analyse_video(const fs::path& ffmpeg, const Source& src, const SoundListener& listen,
                              const std::function<void(double)>& on_watched, std::string* kept_sound) {
  std::function<void(std::string_view)> keep;
  if (kept_sound) {
    kept_sound->clear();
    if (src.facts.has_audio)
      kept_sound->reserve(static_cast<size_t>(std::max(0.0, src.facts.picture_duration_s()) * kAudioRate * 2) +
                          2 * kAudioRate / kTicksPerSecond);
    keep = [kept_sound](std::string_view tick) { kept_sound->append(tick); };
  }
  auto s = analyse_video_keeping(ffmpeg, src, listen, on_watched, keep);
  if (!s && kept_sound) kept_sound->clear();
  return s;
}

Result<std::vector<int16_t>> kept_samples_from(const fs::path& file, size_t from, size_t to) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  struct stat st{};
  const size_t held = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
  from = std::min(from, held);
  to = std::clamp(to, from, held);
  std::vector<int16_t> samples(to - from);
  size_t done = 0;
  const size_t bytes = 2 * samples.size();
  auto* into = reinterpret_cast<char*>(samples.data());
  while (done < bytes) {
    const ssize_t r = ::pread(fd, into + done, bytes - done, static_cast<off_t>(2 * from + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  const int e = errno;
  ::close(fd);
  if (done < bytes) return fail(done > 0 || e == 0 ? std::string("the kept sound ended early") : std::string(std::strerror(e)));
  return samples;
}


Result<std::vector<Signals>> analyse_sources(const fs::path& ffmpeg, const std::vector<Source>& sources,
                                             Progress& progress, std::vector<std::string>* kept_sounds,
                                             const SpeechFound& on_speech, std::vector<fs::path>* kept_files) {
  if (kept_sounds) kept_sounds->assign(sources.size(), std::string());
  if (kept_files) kept_files->assign(sources.size(), fs::path());
  std::vector<Signals> signals;
  const std::string doing = "Watching for action and listening for sound";
  for (size_t i = 0; i < sources.size(); ++i) {
    const double base = static_cast<double>(i) / sources.size(), share = 1.0 / sources.size();
    progress.report("analyse", base, doing);
    // The bar never moves back, though frames arrive on several threads.
    std::mutex shown_mu;
    double shown = 0;
    auto watched = [&](double f) {
      std::lock_guard lock(shown_mu);
      shown = std::max(shown, std::clamp(f, 0.0, 1.0));
      progress.report_often("analyse", base + share * shown, doing);
    };
    SoundListener on_sound;
    if (on_speech) on_sound = [&](const std::vector<SpeechSpan>& spans) { on_speech(i, spans); };
    const bool sound = (kept_sounds || kept_files) && sources[i].facts.has_audio;
    const bool keep = kept_sounds && sound && sources[i].facts.picture_duration_s() <= kKeptSoundMinutes * 60;
    // Kept on disk where it can be (about 115 MB an hour): in memory it
    // would grow with the video, and read again a stretch at a time each
    // reading would go through the whole video's index.
    std::optional<SoundFile> file;
    if (sound && kept_files)
      if (auto scratch = run_scratch_folder()) {
        (*kept_files)[i] = *scratch / fmt::format("sound-{}.s16", i);
        file.emplace((*kept_files)[i]);
      }
    Result<Signals> s = fail(std::string());
    if (file) {
      // Complete before the stretches are heard; one that could not be
      // written whole is no use, and its stretches are read again.
      auto finished = [&] {
        if (file->finish()) return;
        std::error_code ec;
        fs::remove((*kept_files)[i], ec);
      };
      s = analyse_video_keeping(ffmpeg, sources[i], on_sound, watched, [&](std::string_view tick) { file->append(tick); },
                                finished);
    } else {
      s = analyse_video(ffmpeg, sources[i], on_sound, watched, keep ? &(*kept_sounds)[i] : nullptr);
    }
    if (!s) return fail(s.error());
    signals.push_back(std::move(*s));
  }
  progress.report("analyse", 1.0);
  return signals;
}

Result<std::vector<std::vector<Word>>> words_in_stretches(const fs::path& ffmpeg, const std::vector<SoundStretch>& stretches,
                                                          const SpeechEngineFactory& engines, int threads,
                                                          const std::function<void(double)>& on_heard) {
  // Each stretch's sound, with the sound just before it (see kNoiseLead),
  // is cut from the sound kept (in memory or in a file), or else read on a
  // thread of its own (a few at a time). The stretches are then heard as
  // one sound, apart by silence as long as that lead, so that no speech
  // runs from one into the next: the speech in it is found in that sound,
  // and heard with the lead in place of the silence before each stretch,
  // as it is when the whole sound is heard.
  std::vector<Result<std::string>> pcm(stretches.size(), std::string());
  std::vector<size_t> lead(stretches.size(), 0);  // samples before each stretch, in pcm
  std::vector<size_t> to_read;
  for (size_t k = 0; k < stretches.size(); ++k) {
    const SoundStretch& st = stretches[k];
    const double from_s = std::max(0.0, st.from_s), to_s = std::max(from_s, st.to_s);
    const auto from = static_cast<size_t>(std::llround(from_s * kSpeechRate)),
               to = static_cast<size_t>(std::llround(to_s * kSpeechRate));
    lead[k] = std::min(kNoiseLead, from);
    if (!st.kept.empty()) {
      const std::string_view cut = kept_samples(st.kept, from - lead[k], to);
      lead[k] = std::min(lead[k], cut.size() / 2);
      pcm[k] = std::string(cut);
      continue;
    }
    // A file that cannot be read is read again from the video.
    if (!st.kept_file.empty())
      if (auto kept = kept_samples_from(st.kept_file, from - lead[k], to)) {
        lead[k] = std::min(lead[k], kept->size());
        pcm[k] = std::string(reinterpret_cast<const char*>(kept->data()), 2 * kept->size());
        continue;
      }
    to_read.push_back(k);
  }
  each_at_once(to_read.size(), 4, [&](size_t i) {
    const size_t k = to_read[i];
    const double from_s = std::max(0.0, stretches[k].from_s);
    pcm[k] = sound_between(ffmpeg, stretches[k].video, from_s - static_cast<double>(lead[k]) / kSpeechRate,
                           std::max(from_s, stretches[k].to_s));
    if (pcm[k]) lead[k] = std::min(lead[k], pcm[k]->size() / 2);
  });
  std::string all, heard_as;  // the stretches apart by silence; by their leads
  std::vector<double> at;  // where each stretch starts in `all`, seconds
  std::vector<SpeechSpan> within;  // each stretch in `all`, in samples
  for (size_t k = 0; k < stretches.size(); ++k) {
    if (!pcm[k]) return fail(pcm[k].error());
    pcm[k]->resize(pcm[k]->size() & ~size_t{1});
    const size_t lead_bytes = std::min(2 * lead[k], pcm[k]->size());
    const size_t gap = k > 0 ? 2 * kNoiseLead : lead_bytes;
    all.append(gap, '\0');
    heard_as.append(gap - lead_bytes, '\0');
    heard_as.append(*pcm[k], 0, lead_bytes);
    at.push_back(static_cast<double>(all.size()) / (2.0 * kSpeechRate));
    const size_t start = all.size() / 2;
    all.append(*pcm[k], lead_bytes);
    heard_as.append(*pcm[k], lead_bytes);
    within.push_back({start, all.size() / 2});
    pcm[k]->clear();
    pcm[k]->shrink_to_fit();
  }
  // The speech found, kept inside the stretches: a piece padded into the
  // silence around a stretch would hear the lead as speech.
  std::vector<SpeechSpan> spans;
  for (const SpeechSpan& sp : speech_spans(all))
    for (const SpeechSpan& st : within)
      if (const size_t from = std::max(sp.from, st.from), to = std::min(sp.to, st.to); from < to)
        spans.push_back({from, to});
  auto words = transcribe_stream(
      spans, [&](const auto& sink) -> Result<void> { return sink(heard_as), Result<void>{}; }, engines, threads,
      on_heard);
  if (!words) return fail(words.error());
  std::vector<std::vector<Word>> out(stretches.size());
  for (Word& w : *words) {
    // The stretch the word's middle falls in (or the gap after it).
    const double mid = (w.start_s + w.end_s) / 2;
    size_t k = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), mid) - at.begin());
    k = k > 0 ? k - 1 : 0;
    const double shift = std::max(0.0, stretches[k].from_s) - at[k];
    out[k].push_back({std::move(w.text), w.start_s + shift, w.end_s + shift});
  }
  return out;
}

Result<std::vector<Word>> words_in_stretch(const fs::path& ffmpeg, const fs::path& video, double from_s, double to_s,
                                           const SpeechEngineFactory& engines) {
  auto words = words_in_stretches(ffmpeg, {{video, from_s, to_s}}, engines, 2);
  if (!words) return fail(words.error());
  return std::move(words->front());
}

}  // namespace orvy::worker
