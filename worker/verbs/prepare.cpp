#include "verbs/prepare.h"

#include <cmath>
#include <fstream>
#include <functional>

#include "core/failure_text.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "files.h"
#include "folders.h"
#include "media_tools.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

constexpr double kPeaksHz = 20.0;          // peaks values per second
constexpr int kPeaksSampleRate = 8000;     // audio is read at this rate for the peaks
constexpr int kTileLongSide = 160;         // thumbnail size, longer side
constexpr int kStripColumns = 10;
constexpr int kMaxStripTiles = 240;
constexpr int kEarlyTiles = 10;
constexpr int kProxyShortSide = 540;       // the proxy's shorter side at most
constexpr double kProxyMaxFps = 30.0;
constexpr double kKeyframeEveryS = 2.0;    // one fragment of the growing proxy per keyframe
constexpr int kCopyShortSide = 720;        // a source this small can serve as its own proxy
constexpr long long kCopyMaxBitRate = 16'000'000;

// A source that the interface's player takes as it is: H.264 in 8-bit 4:2:0,
// upright, square pixels, small and light enough to scrub. Its pictures are
// then copied into the proxy instead of being encoded again, which makes
// preparing cost little more than reading the file.
bool picture_can_be_copied(const VideoFacts& v) {
  return v.video_codec == "h264" && (v.pixel_format == "yuv420p" || v.pixel_format == "yuvj420p") &&
         v.rotation % 360 == 0 && v.display_width == v.width && v.display_height == v.height &&
         std::min(v.width, v.height) <= kCopyShortSide && v.fps <= 61 && v.bit_rate <= kCopyMaxBitRate;
}

bool sound_can_be_copied(const VideoFacts& v) { return v.audio_codec == "aac" && v.audio_profile == "LC"; }

struct StripPlan {
  int columns = 1, rows = 1, tile_width = 0, tile_height = 0, count = 1;
  double interval_s = 1;
};

int even(double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); }

// Scales a display size so its longer side is `long_side`.
std::pair<int, int> fit_long_side(int w, int h, int long_side) {
  if (w >= h) return {even(long_side), even(static_cast<double>(long_side) * h / w)};
  return {even(static_cast<double>(long_side) * w / h), even(long_side)};
}

// The proxy's size: the display size with its shorter side at most 540.
std::pair<int, int> proxy_size(int w, int h) {
  if (w >= h) {
    int ph = even(std::min(h, kProxyShortSide));
    return {even(static_cast<double>(w) * ph / h), ph};
  }
  int pw = even(std::min(w, kProxyShortSide));
  return {pw, even(static_cast<double>(h) * pw / w)};
}

StripPlan strip_plan(const VideoFacts& v, int tiles_wanted, double interval_floor) {
  StripPlan p;
  double d = v.picture_duration_s();
  p.interval_s = std::max(interval_floor, d / tiles_wanted);
  p.count = std::max(1, static_cast<int>(std::ceil(d / p.interval_s - 1e-6)));
  p.columns = std::min(kStripColumns, p.count);
  p.rows = (p.count + p.columns - 1) / p.columns;
  std::tie(p.tile_width, p.tile_height) = fit_long_side(v.display_width, v.display_height, kTileLongSide);
  return p;
}

Json strip_json(std::string_view file, const StripPlan& p) {
  Json j = Json::object();
  j["path"] = std::string(file);
  j["columns"] = p.columns;
  j["rows"] = p.rows;
  j["tile_width"] = p.tile_width;
  j["tile_height"] = p.tile_height;
  j["interval_s"] = p.interval_s;
  j["count"] = p.count;
  return j;
}

std::string num(double v) { return fmt::format("{:.6f}", v); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Lays thumbnails (raw yuvj420p pictures of the plan's tile size, one after
// another in `raw`) into the plan's grid as one JPEG image.
Result<void> lay_tiles(const fs::path& ffmpeg, const fs::path& raw, const StripPlan& plan, const fs::path& jpeg) {
  std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "yuvj420p", "-s",
                                   fmt::format("{}x{}", plan.tile_width, plan.tile_height), "-i", raw.string(),
                                   "-vf", fmt::format("tile={}x{}", plan.columns, plan.rows), "-frames:v", "1",
                                   "-q:v", "4", "-y", jpeg.string()};
  return run_ffmpeg(ffmpeg, args);
}

// A few frames taken by seeking, so the interface has pictures within moments.
// The frames sit at k × interval for k = 0 … count − 1, one row of tiles.
Result<void> make_early_strip(const fs::path& ffmpeg, const fs::path& video, const VideoFacts& facts,
                              const fs::path& folder, const std::function<void(double)>& on_taken) {
  StripPlan plan;
  double d = facts.picture_duration_s();
  plan.count = std::max(1, std::min(kEarlyTiles, static_cast<int>(std::floor(d / 0.5))));
  plan.interval_s = d / plan.count;
  plan.columns = plan.count;
  plan.rows = 1;
  std::tie(plan.tile_width, plan.tile_height) = fit_long_side(facts.display_width, facts.display_height, kTileLongSide);

  // One seek at a time, each frame scaled to its tile and taken as raw
  // pixels; then one small pass lays the tiles in a row. Ten seeking inputs
  // in one run would hold ten decoders (and their pictures) at once.
  std::string tiles;
  int taken = 0;
  for (int k = 0; k < plan.count; ++k) {
    auto frame = run_tool_output(
        ffmpeg,
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "2", "-ss", num(k * plan.interval_s), "-i",
         video.string(), "-map", "0:v:0", "-frames:v", "1", "-vf",
         fmt::format("scale={}:{},setsar=1,format=yuvj420p", plan.tile_width, plan.tile_height), "-f", "rawvideo",
         "pipe:1"},
        std::chrono::minutes(2));
    if (!frame) return fail(frame.error());
    on_taken(static_cast<double>(k + 1) / plan.count);
    if (frame->empty()) continue;  // nothing after this point: the row ends earlier
    tiles += *frame;
    ++taken;
  }
  if (taken == 0) return fail("no picture could be read");
  fs::path raw = folder / "early.part.yuv";
  if (auto w = write_file_atomically(raw, tiles); !w) return fail(w.error());
  tiles = std::string();
  fs::path part = folder / "early.part.jpg";
  auto laid = lay_tiles(ffmpeg, raw, plan, part);
  remove_quietly(raw);
  if (!laid) return fail(laid.error());
  std::error_code ec;
  fs::rename(part, folder / "early.jpg", ec);
  if (ec) return fail(system_failure_sentence(ec.value()));
  return write_file_atomically(folder / "early.json", strip_json("early.jpg", plan).dump());
}

// The audio-level curve: the loudest sample of each 1/20 s, as 0..1 with
// three decimals. Read in pieces: an hour of sound is 57 MB of samples.
Result<Json> peaks_of(const fs::path& pcm_file) {
  std::ifstream in(pcm_file, std::ios::binary);
  if (!in) return fail("the sound could not be read back");
  const size_t window = static_cast<size_t>(kPeaksSampleRate / kPeaksHz);
  std::vector<int16_t> buf(window);
  Json peaks = Json::array();
  for (;;) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(window * 2));
    size_t got = static_cast<size_t>(in.gcount()) / 2;
    if (got == 0) break;
    int loudest = 0;
    for (size_t i = 0; i < got; ++i) loudest = std::max(loudest, std::abs(static_cast<int>(buf[i])));
    peaks.push_back(std::round(std::min(1.0, loudest / 32767.0) * 1000.0) / 1000.0);
    if (got < window) break;
  }
  if (in.bad()) return fail("the sound could not be read back");
  return peaks;
}

struct MainPass {
  fs::path proxy_part, strip_raw, pcm_part;
};

// One pass over the source makes the proxy, the strip and the raw audio for
// the peaks.
std::vector<std::string> main_pass_args(const fs::path& video, const VideoFacts& facts, const StripPlan& strip,
                                        const MainPass& out, bool hwaccel) {
  bool copy = picture_can_be_copied(facts);
  std::vector<std::string> args;
  // Copying needs decoded pictures only for the strip: the keyframes do.
  if (copy) args.insert(args.end(), {"-skip_frame:v", "nokey"});
  if (hwaccel && !copy) args.insert(args.end(), {"-hwaccel", "auto"});
  args.insert(args.end(), {"-i", video.string()});

  std::string graph;
  // The thumbnails leave as raw pictures, laid into the strip afterwards: an
  // output that gave nothing until the whole grid was full would hold back
  // ffmpeg's progress reports (the bar stood still for the whole pass).
  std::string thumbs = fmt::format("scale={}:{}:flags=bilinear,setsar=1,format=yuvj420p[strip]", strip.tile_width,
                                   strip.tile_height);
  if (copy) {
    // Tile k shows the last keyframe at or before k × interval; the tail is
    // padded with the last one so the grid is always whole.
    graph += fmt::format("[0:v:0]fps=fps={}:round=up:start_time=0,tpad=stop_mode=clone:stop_duration={},{}",
                         num(1.0 / strip.interval_s), num(facts.duration_s + strip.interval_s), thumbs);
  } else {
    auto [pw, ph] = proxy_size(facts.display_width, facts.display_height);
    graph += "[0:v:0]";
    if (facts.fps > kProxyMaxFps + 0.5) graph += fmt::format("fps={},", num(kProxyMaxFps));
    graph += fmt::format("scale={}:{}:flags=bilinear,setsar=1,format=yuv420p,split=2[pv][sv];", pw, ph);
    // Thumbnail k is the first frame at or after k × interval, as the
    // interface reads it back.
    graph += fmt::format("[sv]select='gte(t,selected_n*{})',{}", num(strip.interval_s), thumbs);
  }
  bool encode_sound = facts.has_audio && !sound_can_be_copied(facts);
  if (facts.has_audio)
    graph += fmt::format(";[0:a:0]{}aresample={},aformat=sample_fmts=s16:channel_layouts=mono[peaks]",
                         encode_sound ? "asplit=2[pa][qa];[qa]" : "", kPeaksSampleRate);
  args.insert(args.end(), {"-filter_complex", graph});

  // The proxy: H.264 and AAC in a fragmented MP4, one fragment per keyframe, so
  // the interface can play it while it grows.
  if (copy)
    args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
  else
    args.insert(args.end(), {"-map", "[pv]", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-pix_fmt",
                             "yuv420p", "-force_key_frames",
                             fmt::format("expr:gte(t,n_forced*{})", num(kKeyframeEveryS))});
  if (encode_sound)
    // The constant-quantiser coder: better than the default at this bit
    // rate, and much faster.
    args.insert(args.end(), {"-map", "[pa]", "-c:a", "aac", "-aac_coder", "fast", "-b:a", "96k", "-ac", "2"});
  else if (facts.has_audio)
    args.insert(args.end(), {"-map", "0:a:0", "-c:a", "copy"});
  args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "-y",
                           out.proxy_part.string()});
  // Every thumbnail as it leaves the graph, none repeated to fill a frame rate.
  args.insert(args.end(), {"-map", "[strip]", "-fps_mode", "passthrough", "-frames:v", std::to_string(strip.count),
                           "-f", "rawvideo", "-y", out.strip_raw.string()});
  if (facts.has_audio)
    args.insert(args.end(), {"-map", "[peaks]", "-c:a", "pcm_s16le", "-f", "s16le", "-y", out.pcm_part.string()});
  return args;
}

}  // namespace

bool is_prepared(const fs::path& folder) {
  auto text = read_whole_file(folder / "manifest.json");
  if (!text) return false;
  auto m = parse_json_bounded<nlohmann::json>(*text);
  if (!m.is_object() || m.value("version", nlohmann::json()) != 2) return false;
  auto named_file_there = [&](const nlohmann::json& v) {
    return v.is_string() && is_bare_file_name(v.get_ref<const std::string&>()) &&
           regular_file(folder / v.get<std::string>());
  };
  if (!named_file_there(m.value("proxy", nlohmann::json()))) return false;
  auto strip = m.value("strip", nlohmann::json());
  if (!strip.is_null() && !(strip.is_object() && named_file_there(strip.value("path", nlohmann::json())))) return false;
  auto peaks = m.value("peaks", nlohmann::json());
  if (!peaks.is_null() && !named_file_there(peaks)) return false;
  return m.value("duration_s", nlohmann::json()).is_number() && m.value("peaks_hz", nlohmann::json()).is_number();
}

namespace {

// Whether there is nothing to do: the video is prepared already, or only its
// first frames are asked for and they are there.
bool nothing_to_prepare(Progress& progress, const Prepared& done, const PrepareOptions& options,
                        const std::string& name) {
  if (options.force) return false;
  if (is_prepared(done.folder)) {
    progress.report("probe", 1.0, fmt::format("{} is prepared already", name));
    return true;
  }
  if (options.frames_only && regular_file(done.folder / "early.json") && regular_file(done.folder / "early.jpg")) {
    progress.report("probe", 1.0, fmt::format("the first frames of {} are there already", name));
    return true;
  }
  return false;
}

// Each early frame is a seek of its own, a good part of a second on a long
// video: the bar moves with every one.
Result<void> take_early_frames(Progress& progress, const fs::path& ffmpeg, const fs::path& video,
                               const VideoFacts& facts, const fs::path& folder, const std::string& name) {
  const std::string taking = fmt::format("taking the first frames of {}", name);
  progress.report("probe", 0.5, taking);
  return make_early_strip(ffmpeg, video, facts, folder,
                          [&](double f) { progress.report("probe", 0.5 + 0.45 * f, taking); });
}

// One pass of ffmpeg makes the preview (proxy.mp4) and leaves the strip's
// frames and the sound's samples beside it; a pass decoding on the graphics
// hardware that fails is run again without it.
Result<void> make_proxy(Progress& progress, const fs::path& ffmpeg, const fs::path& video, const VideoFacts& facts,
                        const StripPlan& strip, const MainPass& out, const fs::path& folder, bool hwaccel,
                        const std::string& name) {
  double length = facts.duration_s;
  auto on_time = [&](double t) {
    progress.report_often("proxy", t / length, fmt::format("making the preview of {}", name));
  };
  progress.report("proxy", 0.0, fmt::format("making the preview of {}", name));
  auto pass = run_ffmpeg(ffmpeg, main_pass_args(video, facts, strip, out, hwaccel), on_time);
  if (!pass && hwaccel && !picture_can_be_copied(facts)) {
    progress.note(fmt::format("Decoding {} with the graphics hardware failed ({}); trying again without it.", name,
                              pass.error()));
    for (const auto& p : {out.proxy_part, out.strip_raw, out.pcm_part}) remove_quietly(p);
    pass = run_ffmpeg(ffmpeg, main_pass_args(video, facts, strip, out, false), on_time);
  }
  if (!pass) return fail(fmt::format("Orvy could not make the preview of {}. ({})", name, pass.error()));
  std::error_code ec;
  fs::rename(out.proxy_part, folder / "proxy.mp4", ec);
  if (ec) return fail(fmt::format("Orvy could not keep the preview of {}. ({})", name, system_failure_sentence(ec.value())));
  progress.report("proxy", 1.0, fmt::format("made the preview of {}", name));
  return {};
}

// The thumbnail strip laid from the pass's frames: its manifest entry, or
// null when it could not be made (a note says so).
Json make_strip(Progress& progress, const fs::path& ffmpeg, const StripPlan& strip, const MainPass& out,
                const fs::path& folder, const std::string& name) {
  Json entry = nullptr;
  const fs::path strip_part = folder / "strip.part.jpg";
  auto laid = lay_tiles(ffmpeg, out.strip_raw, strip, strip_part);
  remove_quietly(out.strip_raw);
  std::error_code ec;
  if (laid) fs::rename(strip_part, folder / "strip.jpg", ec);
  if (laid && !ec)
    entry = strip_json("strip.jpg", strip);
  else
    progress.note(fmt::format("The thumbnail strip of {} could not be made.", name));
  progress.report("strip", 1.0, fmt::format("took the frames of {}", name));
  return entry;
}

// The sound's curve (peaks.json) from the pass's samples, when the video has
// sound: its manifest entry, or null.
Result<Json> make_peaks(Progress& progress, const VideoFacts& facts, const MainPass& out, const fs::path& folder,
                        const std::string& name) {
  Json entry = nullptr;
  if (facts.has_audio) {
    auto peaks = peaks_of(out.pcm_part);
    remove_quietly(out.pcm_part);
    if (!peaks) return fail(fmt::format("Orvy could not read the sound of {}. ({})", name, peaks.error()));
    if (auto r = write_file_atomically(folder / "peaks.json", peaks->dump()); !r)
      return fail(fmt::format("Orvy could not save the sound curve of {}. ({})", name, r.error()));
    entry = "peaks.json";
  }
  progress.report(
      "peaks", 1.0,
      facts.has_audio ? fmt::format("measured the sound of {}", name) : fmt::format("{} has no sound", name));
  return entry;
}

Result<void> write_manifest(const fs::path& folder, const VideoFacts& facts, const Json& strip, const Json& peaks,
                            const std::string& name) {
  Json manifest = Json::object();
  manifest["version"] = 2;
  manifest["proxy"] = "proxy.mp4";
  manifest["strip"] = strip;
  manifest["peaks"] = peaks;
  manifest["peaks_hz"] = peaks.is_null() ? 0.0 : kPeaksHz;
  manifest["rotation"] = facts.rotation;
  manifest["duration_s"] = facts.duration_s;
  if (auto r = write_file_atomically(folder / "manifest.json", manifest.dump()); !r)
    return fail(fmt::format("Orvy could not save what it prepared for {}. ({})", name, r.error()));
  return {};
}

}  // namespace

Result<Prepared> prepare_video(Progress& progress, const fs::path& video, const PrepareOptions& options) {
  std::string name = path_text(video.filename());
  progress.report("probe", 0.0, fmt::format("reading {}", name));
  std::error_code ec;
  if (!fs::is_regular_file(video, ec)) return fail(fmt::format("There is no video at {}.", path_text(video)));
  auto hash = fingerprint_file(video);
  if (!hash) return fail(fmt::format("Orvy could not read {}. ({})", name, hash.error()));
  Prepared done{*hash, media_folder_for(options.work, *hash), false};
  if (nothing_to_prepare(progress, done, options, name)) {
    done.skipped = true;
    return done;
  }

  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return fail(ffprobe.error());
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());
  auto facts = probe_video_kept(*ffprobe, video, done.folder / "probe.json");
  if (!facts) return fail(facts.error());
  fs::create_directories(done.folder, ec);
  if (ec) return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(done.folder), system_failure_sentence(ec.value())));
  if (options.frames_only) {
    // A thumbnail only: what else is in the folder stays as it is.
    if (auto r = take_early_frames(progress, *ffmpeg, video, *facts, done.folder, name); !r)
      return fail(fmt::format("Orvy could not take the first frames of {}. ({})", name, r.error()));
    progress.report("probe", 1.0, name);
    return done;
  }
  // The manifest goes first: until a new one is written, readers fall back to
  // the early strip instead of trusting files that are being replaced.
  for (const char* stale : {"manifest.json", "early.json", "proxy.part.mp4", "early.part.jpg", "early.part.yuv",
                            "strip.part.jpg", "strip.part.yuv", "peaks.part.pcm"})
    remove_quietly(done.folder / stale);
  if (auto r = take_early_frames(progress, *ffmpeg, video, *facts, done.folder, name); !r)
    progress.note(fmt::format("The first frames of {} could not be taken early ({}); they come with the rest.", name,
                              r.error()));
  progress.report("probe", 1.0, name);

  const StripPlan strip = strip_plan(*facts, kMaxStripTiles, 1.0);
  const MainPass out{done.folder / "proxy.part.mp4", done.folder / "strip.part.yuv", done.folder / "peaks.part.pcm"};
  if (auto r = make_proxy(progress, *ffmpeg, video, *facts, strip, out, done.folder, options.hwaccel, name); !r)
    return fail(r.error());
  const Json strip_entry = make_strip(progress, *ffmpeg, strip, out, done.folder, name);
  auto peaks_entry = make_peaks(progress, *facts, out, done.folder, name);
  if (!peaks_entry) return fail(peaks_entry.error());
  if (auto r = write_manifest(done.folder, *facts, strip_entry, *peaks_entry, name); !r) return fail(r.error());
  return done;
}

int prepare_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  PrepareOptions options;
  std::vector<fs::path> paths;
  for (const auto& a : args) {
    if (a == "--force")
      options.force = true;
    else if (a == "--no-hwaccel")
      options.hwaccel = false;
    else if (a == "--frames-only")
      options.frames_only = true;
    else if (a.starts_with("--")) {
      progress.error(fmt::format("prepare does not take the option {}.", a));
      return 2;
    } else
      paths.emplace_back(a);
  }
  if (paths.empty()) {
    progress.error("Nothing to prepare — no source was given.");
    return 2;
  }
  options.work = resolve_work_dir();
  int failed = 0;
  for (const auto& p : paths) {
    // Absolute, so ffmpeg never reads a name as an option or a protocol.
    std::error_code ec;
    fs::path full = fs::absolute(p, ec);
    auto r = prepare_video(progress, ec ? p : full, options);
    if (!r) {
      progress.error(r.error());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace orvy::worker
