// process <path>… [options]: analyses the videos, picks the moments that fill
// the asked length, renders the highlight cut and the stills into the output
// folder's project layout, and records the run in orvy.db.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/folder_name.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "files.h"
#include "folders.h"
#include "library_db.h"
#include "media_tools.h"
#include "process.h"
#include "process_plan.h"
#include "progress.h"
#include "people/moment_people.h"
#include "render/captions.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

constexpr double kEndCardSeconds = 2.0;

// `text` as one option value inside a filter graph: escaped for the option
// parser, then again for the graph parser.
std::string filter_value(const std::string& text) {
  std::string inner, outer;
  for (char c : text) {
    if (c == '\\' || c == '\'' || c == ':') inner += '\\';
    inner += c;
  }
  for (char c : inner) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') outer += '\\';
    outer += c;
  }
  return outer;
}

// The absolute path a look's music track names: an absolute path as it is,
// "orvy/<file>" in the shipped music folder, "mine/<file>" in <work>/music.
// Empty when the text names no file of these folders.
std::string music_track_path(const std::string& track) {
  if (is_absolute_text(track)) return track;
  auto bare = [](std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
  };
  if (track.starts_with("orvy/") && bare(std::string_view(track).substr(5))) {
    const char* dir = std::getenv("ORVY_MUSIC_DIR");
    if (dir && is_absolute_text(dir)) return (fs::path(dir) / track.substr(5)).string();
  } else if (track.starts_with("mine/") && bare(std::string_view(track).substr(5))) {
    return (resolve_work_dir() / "music" / track.substr(5)).string();
  }
  return {};
}

// A font file for the end text: the first .ttf/.otf (by name) in
// ORVY_FONTS_DIR; empty for the system's default font.
std::string end_text_font() {
  const char* dir = std::getenv("ORVY_FONTS_DIR");
  if (!dir || !is_absolute_text(dir)) return {};
  std::vector<fs::path> fonts;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    std::error_code fe;
    if ((ext == ".ttf" || ext == ".otf") && it->is_regular_file(fe)) fonts.push_back(it->path());
  }
  if (fonts.empty()) return {};
  return std::min_element(fonts.begin(), fonts.end())->string();
}

struct RenderPiece {
  const Source* src;
  double start_s, length_s;
  std::optional<std::array<double, 4>> mark;  // an arrow over this box (fractions of the picture)
};

// An arrow pointing down at the top of `box`, drawn from boxes: a stem and a
// head that narrows to its point.
std::string arrow_over(const std::array<double, 4>& box, int w, int h) {
  const int u = std::max(3, w / 200);
  const int x = static_cast<int>(std::lround((box[0] + box[2]) / 2 * w));
  const int tip = std::max(7 * u, static_cast<int>(std::lround(box[1] * h)));
  std::string out;
  auto part = [&](int half_width, int top, int height) {
    out += fmt::format(",drawbox=x={}:y={}:w={}:h={}:color=yellow@0.9:t=fill", std::max(0, x - half_width),
                       std::max(0, top), 2 * half_width + 1, height);
  };
  part(u / 2 + 1, tip - 7 * u, 4 * u);  // the stem
  for (int k = 0; k < 3; ++k) part((3 - k) * u, tip - (3 - k) * u, u);
  return out;
}

std::string num(double v) { return fmt::format("{:.3f}", v); }

// Renders the pieces one after another into `out`.
Result<void> render_cut(const fs::path& ffmpeg, const std::vector<RenderPiece>& pieces, const CutOptions& o,
                        const std::string& frame, const fs::path& out, const std::function<void(double)>& on_time) {
  const auto& first = pieces.front().src->facts;
  auto [w, h] = output_size(o.format, o.size, first.display_width, first.display_height);
  double fps = first.fps > 1 ? std::min(60.0, std::round(first.fps * 100) / 100) : 30.0;
  const bool fades_between = join_style(o.joins) == "fade";
  const double fade = o.fade_length ? std::clamp(*o.fade_length, 0.0, 5.0) : (fades_between ? 0.3 : 0.0);
  const bool sound = o.sound != "mute";

  std::vector<std::string> args;
  std::string graph, chain;
  // Every moment is an input of its own, seeking to its first frame (a
  // frame-exact start; one continuous read would decode all the video in
  // between). The moments are read one after another, so each decoder gets
  // one thread: a decoder with a thread per core holds that many pictures in
  // flight, and fifteen of them took most of a gigabyte for one 720p cut.
  const bool several = pieces.size() > 1;
  const std::string piece_threads = several ? "1" : "0";
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    args.insert(args.end(),
                {"-threads", piece_threads, "-ss", num(p.start_s), "-t", num(p.length_s), "-i", p.src->path.string()});
  }
  std::optional<size_t> logo_input;
  // Only an absolute path: ffmpeg would read other texts as protocols.
  if (!o.no_cut && is_absolute_text(o.logo) && o.logo_corner != "off") {
    std::error_code ec;
    if (fs::is_regular_file(o.logo, ec)) {
      logo_input = pieces.size();
      args.insert(args.end(), {"-i", o.logo});
    }
  }
  std::optional<size_t> music_input;
  if (!o.music_path.empty() && is_absolute_text(o.music_path)) {
    music_input = pieces.size() + (logo_input ? 1 : 0);
    args.insert(args.end(), {"-stream_loop", "-1", "-i", o.music_path});
  }
  const double card_s = (o.end_card == "card" || o.end_card == "subscribe") ? kEndCardSeconds : 0.0;
  const bool fit = frame == "fit";
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    double f = std::min(fade, p.length_s / 3.0);
    bool fade_in = f > 0 && (fades_between || k == 0);
    bool fade_out = f > 0 && (fades_between || k + 1 == pieces.size());
    std::string v = fmt::format("[{}:v]", k);
    v += fit ? fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2", w, h)
             : fmt::format("scale={0}:{1}:force_original_aspect_ratio=increase,crop={0}:{1}", w, h);
    v += fmt::format(",setsar=1,fps={},format=yuv420p", fps);
    if (p.mark) v += arrow_over(*p.mark, w, h);
    if (fade_in) v += fmt::format(",fade=t=in:st=0:d={}", num(f));
    if (fade_out) v += fmt::format(",fade=t=out:st={}:d={}", num(p.length_s - f), num(f));
    graph += v + fmt::format("[v{}];", k);
    if (sound) {
      std::string a = p.src->facts.has_audio
                          ? fmt::format("[{}:a]aformat=sample_rates=48000:channel_layouts=stereo", k)
                          : fmt::format("anullsrc=r=48000:cl=stereo,atrim=duration={}", num(p.length_s));
      a += ",asetpts=PTS-STARTPTS";
      if (fade_in) a += fmt::format(",afade=t=in:st=0:d={}", num(f));
      if (fade_out) a += fmt::format(",afade=t=out:st={}:d={}", num(p.length_s - f), num(f));
      graph += a + fmt::format("[a{}];", k);
    }
    chain += fmt::format("[v{}]", k) + (sound ? fmt::format("[a{}]", k) : "");
  }
  const std::string cut_label = card_s > 0 ? "[vcb]" : "[vc]";
  const bool captions = !o.captions_path.empty();
  graph += chain + fmt::format("concat=n={}:v=1:a={}{}", pieces.size(), sound ? 1 : 0, captions ? "[vcap]" : cut_label);
  if (sound) graph += "[ac]";
  if (captions) {
    // Drawn on the moments only, before the end card joins them.
    graph += ";[vcap]ass=filename=" + filter_value(o.captions_path);
    if (const char* fonts = std::getenv("ORVY_FONTS_DIR"); fonts && is_absolute_text(fonts))
      graph += ":fontsdir=" + filter_value(fonts);
    graph += cut_label;
  }
  if (card_s > 0) {
    // A plain card held after the last moment, the end text centred on it.
    graph += fmt::format(";color=c=black:s={}x{}:r={}:d={},format=yuv420p", w, h, fps, num(card_s));
    std::string text = trim_ws(o.end_text);
    if (!text.empty()) {
      graph += ",drawtext=expansion=none:fontcolor=white:fontsize=" + std::to_string(std::max(12, h / 14)) +
               ":x=(w-text_w)/2:y=(h-text_h)/2:text=" + filter_value(text);
      if (!o.font_path.empty()) graph += ":fontfile=" + filter_value(o.font_path);
    }
    graph += "[card];[vcb][card]concat=n=2:v=1:a=0[vc]";
  }
  std::string vout = "[vc]";
  if (logo_input) {
    double share = o.logo_size == "s" ? 0.10 : o.logo_size == "l" ? 0.22 : 0.15;
    int lw = std::max(2, static_cast<int>(std::lround(w * share / 2)) * 2);
    int margin = std::max(8, w / 40);
    std::string x = (o.logo_corner == "top-left" || o.logo_corner == "bottom-left") ? std::to_string(margin)
                                                                                   : fmt::format("W-w-{}", margin);
    std::string y = (o.logo_corner == "top-left" || o.logo_corner == "top-right") ? std::to_string(margin)
                                                                                  : fmt::format("H-h-{}", margin);
    graph += fmt::format(";[{}:v]scale={}:-2[lg];[vc][lg]overlay={}:{}:format=auto,format=yuv420p[vl]", *logo_input, lw,
                         x, y);
    vout = "[vl]";
  }
  if (o.progress_bar) {
    // A bar along the bottom that grows with the cut's time; gone on the end card.
    double total = 0;
    for (const auto& p : pieces) total += p.length_s;
    int bar = std::max(4, h / 120);
    graph += fmt::format(
        ";color=c=white@0.85:s={0}x{1}:r={2},format=yuva420p[bar];{3}[bar]overlay=x='-w+w*t/{4}':y=H-h:eval=frame:"
        "shortest=1:enable='lte(t,{4})',format=yuv420p[vp]",
        w, bar, fps, vout, num(std::max(total, 0.001)));
    vout = "[vp]";
  }
  std::string aout = "[ac]";
  if (sound && o.sound == "even") {
    graph += ";[ac]dynaudnorm[an]";
    aout = "[an]";
  }
  if (sound && card_s > 0) {
    graph += fmt::format(";{}apad=pad_dur={}[ap]", aout, num(card_s));
    aout = "[ap]";
  }
  if (music_input) {
    // The track under the whole cut (end card included), looped or cut to
    // length and faded out over the last second.
    double total = card_s;
    for (const auto& p : pieces) total += p.length_s;
    double out_fade = std::min(1.0, total / 2);
    graph += fmt::format(
        ";[{}:a]aformat=sample_rates=48000:channel_layouts=stereo,atrim=duration={},asetpts=PTS-STARTPTS,volume={},"
        "afade=t=out:st={}:d={}[mu]",
        *music_input, num(total), num(o.music_level), num(total - out_fade), num(out_fade));
    if (sound) {
      graph += fmt::format(";{}volume={}[av];[av][mu]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[am]",
                           aout, num(o.voice_level));
      aout = "[am]";
    } else {
      aout = "[mu]";
    }
  }
  const bool with_audio = sound || music_input.has_value();
  args.insert(args.end(), {"-filter_complex", graph, "-map", vout});
  if (with_audio) args.insert(args.end(), {"-map", aout, "-c:a", "aac", "-b:a", "160k"});
  std::string crf = o.quality == "best" ? "18" : o.quality == "smaller" ? "27" : "21";
  args.insert(args.end(), {"-c:v", "libx264", "-preset", o.fast ? "ultrafast" : o.quality == "best" ? "veryfast" : "superfast", "-crf", crf});
  // The encoder's threads each hold pictures too; beside many open inputs,
  // a few of them keep the whole run in bounds at little cost in speed.
  if (several) args.insert(args.end(), {"-threads", "6"});
  args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", out.string()});
  return run_ffmpeg(ffmpeg, args, on_time);
}

struct StillJob {
  const Source* src;
  double at_s;
  fs::path out;
};

// Pulls the frames, several per ffmpeg run (each input seeks on its own).
Result<void> write_stills(const fs::path& ffmpeg, const std::vector<StillJob>& jobs,
                          const std::function<void(size_t)>& on_batch) {
  constexpr size_t kBatch = 12;
  for (size_t from = 0; from < jobs.size(); from += kBatch) {
    on_batch(from);
    size_t to = std::min(jobs.size(), from + kBatch);
    std::vector<std::string> args;
    // One picture from each input: a single decoding thread each keeps the
    // batch small in memory.
    for (size_t k = from; k < to; ++k)
      args.insert(args.end(), {"-threads", "1", "-ss", num(jobs[k].at_s), "-i", jobs[k].src->path.string()});
    for (size_t k = from; k < to; ++k)
      args.insert(args.end(), {"-map", fmt::format("{}:v:0", k - from), "-frames:v", "1", "-q:v", "3", "-update", "1",
                               "-f", "image2", "-y", jobs[k].out.string()});
    if (auto r = run_ffmpeg(ffmpeg, args); !r) return r;
  }
  return {};
}

// A name in `folder` that clashes with nothing already there: the stem, or
// "stem (2)", "stem (3)", … checked against the cut and the stills.
std::string free_stem(const fs::path& cut_dir, const fs::path& stills_dir, const std::string& stem) {
  for (int n = 1;; ++n) {
    std::string s = n == 1 ? stem : fmt::format("{} ({})", stem, n);
    std::error_code ec;
    if (!fs::exists(cut_dir / (s + ".mp4"), ec) && !fs::exists(stills_dir / (s + "_still_01.jpg"), ec)) return s;
  }
}

struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& opt_text(int i, const std::optional<std::string>& v) {
    if (v) return text(i, *v);
    sqlite3_bind_null(st, i);
    return *this;
  }
  Stmt& integer(int i, int64_t v) {
    sqlite3_bind_int64(st, i, v);
    return *this;
  }
  Stmt& real(int i, std::optional<double> v) {
    if (v) sqlite3_bind_double(st, i, *v);
    else sqlite3_bind_null(st, i);
    return *this;
  }
  bool run() { return st && sqlite3_step(st) == SQLITE_DONE; }
};

Json candidate_json(const Candidate& c) {
  return Json{{"member", c.member},       {"start_ms", c.start_ms},
              {"end_ms", c.end_ms},       {"score", c.score},
              {"manual", c.manual},       {"motion", c.motion},
              {"global_motion", c.global_motion}, {"voice", c.voice},
              {"picked", c.picked},       {"shortlisted", c.shortlisted},
              {"cut_start_ms", c.cut_start_ms},   {"cut_end_ms", c.cut_end_ms},
              {"transcript", c.transcript ? Json(*c.transcript) : Json(nullptr)},
              {"target_presence", c.target_presence ? Json(*c.target_presence) : Json(nullptr)},
              {"target_facing", c.target_facing ? Json(*c.target_facing) : Json(nullptr)}};
}

std::optional<Candidate> candidate_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  try {
    Candidate c;
    c.member = j.at("member").get<size_t>();
    c.start_ms = j.at("start_ms").get<int64_t>();
    c.end_ms = j.at("end_ms").get<int64_t>();
    c.score = j.at("score").get<double>();
    c.manual = j.at("manual").get<bool>();
    c.motion = j.at("motion").get<double>();
    c.global_motion = j.at("global_motion").get<double>();
    c.voice = j.at("voice").get<double>();
    c.picked = j.at("picked").get<bool>();
    c.shortlisted = j.at("shortlisted").get<bool>();
    c.cut_start_ms = j.at("cut_start_ms").get<int64_t>();
    c.cut_end_ms = j.at("cut_end_ms").get<int64_t>();
    if (auto t = j.value("transcript", Json()); t.is_string()) c.transcript = t.get<std::string>();
    if (auto p = j.value("target_presence", Json()); p.is_number()) c.target_presence = p.get<double>();
    if (auto f = j.value("target_facing", Json()); f.is_number()) c.target_facing = f.get<double>();
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The flag asks for captions, or the look names a caption style (a look's
// "none" switches them off).
bool captions_wanted(const CutOptions& o) {
  auto look = Json::parse(o.look, nullptr, false);
  if (look.is_object() && look["overlay"].is_object()) {
    const Json captions = look["overlay"].value("captions", Json());
    if (captions == "none") return false;
    if (captions.is_string() && is_caption_style(captions.get<std::string>())) return true;
  }
  return o.burn_captions;
}

// Engines listening side by side: the cores left beside the picture reading.
int speech_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n) - 1, 1, 4);
}

std::string reel_hash_of(const std::vector<Source>& sources) {
  std::string data = "orvy-reel-1";
  for (const auto& s : sources) {
    data.push_back('\0');
    data += s.file_hash;
  }
  return blake2b_hex(data, 16);
}

int run_process(const CutOptions& o, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  const fs::path work = resolve_work_dir();
  const fs::path output = resolve_output_dir();

  // probe
  std::vector<Source> sources;
  for (size_t i = 0; i < o.paths.size(); ++i) {
    progress.report("probe", static_cast<double>(i) / o.paths.size(), fmt::format("Looking at {}", lossy_utf8(fs::path(o.paths[i]).filename().string())));
    Source s;
    s.path = o.paths[i];
    if (!is_absolute_text(o.paths[i])) return progress.error(fmt::format("“{}” isn't a file Orvy can open.", lossy_utf8(o.paths[i]))), 1;
    std::error_code ec;
    if (!fs::is_regular_file(s.path, ec)) return progress.error(fmt::format("{} is not there any more.", path_text(s.path))), 1;
    auto facts = probe_video(*ffprobe, s.path);
    if (!facts) return progress.error(facts.error()), 1;
    s.facts = *facts;
    auto hash = fingerprint_file(s.path);
    if (!hash) return progress.error(fmt::format("Orvy could not read {}. ({})", path_text(s.path), hash.error())), 1;
    s.file_hash = *hash;
    sources.push_back(std::move(s));
  }
  std::vector<MemberSpan> members;
  int64_t offset = 0;
  for (const auto& s : sources) {
    int64_t d = static_cast<int64_t>(std::llround(s.facts.picture_duration_s() * 1000));
    members.push_back({offset, d});
    offset += d;
  }
  const double reel_s = offset / 1000.0;
  const bool is_reel = sources.size() > 1;
  const std::string run_hash = is_reel ? reel_hash_of(sources) : sources.front().file_hash;

  std::string key_text;
  for (const auto& a : o.identity) key_text += a + '\0';
  for (const auto& s : sources) key_text += s.file_hash + '\0';
  const fs::path premade_dir = work / "cache" / "premade" / blake2b_hex(key_text, 16);

  const double moment_s = moment_seconds(o.pace);
  double usable_s = reel_s;
  if (o.from_s || o.to_s)
    usable_s = std::max(0.0, std::min(reel_s, o.to_s.value_or(reel_s)) - std::max(0.0, o.from_s.value_or(0.0)));
  const double target_s = target_seconds(o.duration, usable_s);

  std::vector<Candidate> list;
  std::vector<Edges> edges;  // per source, when analysed
  std::vector<size_t> picked;
  bool premade_cut = false;
  if (o.use_premade) {
    auto text = read_whole_file(premade_dir / "plan.json");
    auto plan = text ? Json::parse(*text, nullptr, false) : Json();
    std::error_code ec;
    if (plan.is_object() && plan.value("complete", false) && plan["candidates"].is_array() && plan["picked"].is_array()) {
      for (const auto& j : plan["candidates"])
        if (auto c = candidate_from(j)) list.push_back(*c);
      for (const auto& p : plan["picked"])
        if (p.is_number_unsigned() && p.get<size_t>() < list.size()) picked.push_back(p.get<size_t>());
      premade_cut = !o.no_cut && fs::is_regular_file(premade_dir / "cut.mp4", ec);
      if (list.size() != plan["candidates"].size() || picked.empty() || (!o.no_cut && !premade_cut)) {
        list.clear();
        picked.clear();
        premade_cut = false;
      }
    }
  }

  // Listening to what is said: asked for, or wanted for captions or for a
  // focus on what people say. (English only.)
  bool listen = o.transcribe.value_or(o.prefer == "speech" || o.focus == "stories" || o.focus == "advice" ||
                                      captions_wanted(o));
  std::optional<SpeechEngineFactory> engines;
  if (listen) {
    // Without its model the cut is still made, only without the words.
    if (auto e = english_speech_engine()) engines = std::move(*e);
    else progress.report("analyse", 0.0, e.error()), listen = false;
  }
  std::vector<Signals> signals;
  if (list.empty()) {
    // analyse
    for (size_t i = 0; i < sources.size(); ++i) {
      const double base = static_cast<double>(i) / sources.size(), share = 1.0 / sources.size();
      progress.report("analyse", base, listen ? "Watching for action and listening to what is said"
                                              : "Watching for action and listening for sound");
      Result<std::vector<Word>> words = std::vector<Word>{};
      std::function<void(std::string_view)> on_sound;
      if (listen)
        on_sound = [&](std::string_view pcm) {
          words = transcribe(pcm, *engines, speech_threads(), [&](double f) {
            progress.report_often("analyse", base + share * f, "Listening to what is said");
          });
        };
      auto s = analyse_video(*ffmpeg, sources[i], on_sound);
      if (!s) return progress.error(s.error()), 1;
      if (!words) return progress.error(words.error()), 1;
      s->listened = listen;
      s->words = std::move(*words);
      signals.push_back(std::move(*s));
    }
    progress.report("analyse", 1.0);
  }
  if (list.empty()) {
    // detect
    for (const auto& s : signals) edges.push_back(edges_of(s));
    size_t shots = 0;
    for (const auto& s : signals) shots += s.shot_changes_s.size() + 1;
    progress.report("detect", 1.0, fmt::format("{} shot{}", shots, shots == 1 ? "" : "s"));
    // candidates
    for (size_t i = 0; i < sources.size(); ++i) {
      auto c = candidates_of(i, signals[i], moment_s);
      list.insert(list.end(), c.begin(), c.end());
    }
    if (!o.only_manual) fence_candidates(list, members, o.from_s, o.to_s);
    else list.clear();
    auto manual = manual_moments(o.at, members, moment_s);
    list.insert(list.end(), manual.begin(), manual.end());
    snap_to_edges(list, edges);
    hear_candidates(list, signals);
    progress.report("candidates", 1.0, fmt::format("{} possible moments", list.size()));
    // rank
    score_candidates(list, signals, o.focus);
    // people: who is in each moment, when the user picked people to feature
    // or asked for moments without people
    if (!o.targets.empty() || o.no_people) {
      progress.report("people", 0.0, o.no_people ? "Looking for moments without people" : "Looking for the people you picked");
      if (auto looked = look_at_people(*ffmpeg, work, sources, o.targets, list, progress); !looked)
        return progress.error(looked.error()), 1;
      const size_t before = list.size();
      apply_featuring(list, !o.targets.empty(), o.featuring, o.no_people);
      progress.report("people", 1.0, fmt::format("{} of {} moments kept", list.size(), before));
      if (!o.targets.empty() && o.featuring == "only" && list.empty())
        return progress.error("Orvy could not find the people you picked on screen long enough for a cut."), 1;
    }
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].score > list[b].score; });
    Json maybe = Json::array();
    for (size_t k = 0; k < std::min<size_t>(order.size(), 8); ++k) {
      const auto& c = list[order[k]];
      double off = members[c.member].offset_ms / 1000.0;
      maybe.push_back(Json{{"title", nullptr}, {"start_s", off + c.start_ms / 1000.0}, {"end_s", off + c.end_ms / 1000.0}});
    }
    progress.report("rank", 1.0, {}, Json{{"maybe", maybe}, {"cost_usd", 0.0}});
    // select
    SelectRules rules;
    rules.target_s = target_s;
    rules.lead_in_s = o.lead_in ? std::clamp(*o.lead_in, 0.0, 5.0) : 0.0;
    rules.lead_out_s = o.lead_out ? std::clamp(*o.lead_out, 0.0, 5.0) : 0.0;
    rules.floor = o.floor;
    rules.vary = !o.no_vary;
    rules.only_manual = o.only_manual;
    rules.moment_s = moment_s;
    rules.edges = edges;
    picked = select_moments(list, members, rules);
  }
  if (picked.empty()) return progress.error("Orvy found no moment to use in these videos."), 1;
  double picked_s = 0;
  for (size_t p : picked) picked_s += (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0;
  progress.report("select", 1.0, fmt::format("{} moments, {:.0f} seconds", picked.size(), picked_s));

  // The cut's look: its frame, and the bar and logo of its overlay.
  std::string frame = "centre";
  CutOptions ro = o;
  // Captions: the style flags, then the look's own choice.
  CaptionLook caption_look;
  if (is_caption_style(o.captions)) caption_look.style = o.captions;
  if (o.caption_size == "s" || o.caption_size == "l" || o.caption_size == "xl") caption_look.size = o.caption_size;
  if (o.caption_place == "top" || o.caption_place == "middle" || o.caption_place == "bottom")
    caption_look.place = o.caption_place;
  if (!o.highlight.empty()) caption_look.highlight = o.highlight;
  const bool want_captions = captions_wanted(o);
  if (auto look = Json::parse(o.look, nullptr, false); look.is_object()) {
    if (look["frame"].is_string()) frame = look["frame"].get<std::string>();
    const Json& overlay = look["overlay"];
    if (overlay.is_object()) {
      const Json captions = overlay.value("captions", Json());
      if (captions.is_string() && is_caption_style(captions.get<std::string>()))
        caption_look.style = captions.get<std::string>();
      if (auto v = overlay.value("caption_size", Json()); v == "s" || v == "m" || v == "l" || v == "xl")
        caption_look.size = v.get<std::string>();
      if (auto v = overlay.value("caption_place", Json()); v == "top" || v == "middle" || v == "lower")
        caption_look.place = v == "lower" ? "bottom" : v.get<std::string>();
      if (auto v = overlay.value("highlight", Json()); v.is_string()) caption_look.highlight = v.get<std::string>();
      // Any member may be missing from a hand-made look: absent reads as null.
      const Json bar = overlay.value("bar", Json()), logo = overlay.value("logo", Json());
      const Json corner = overlay.value("logo_corner", Json()), size = overlay.value("logo_size", Json());
      if (bar == true) ro.progress_bar = true;
      if (logo.is_string() && corner.is_string() && corner != "off") {
        ro.logo = logo.get<std::string>();
        ro.logo_corner = corner.get<std::string>();
        if (size.is_string()) ro.logo_size = size.get<std::string>();
      }
      const Json card = overlay.value("end_card", Json());
      if (card == "card" || card == "subscribe") {
        ro.end_card = card.get<std::string>();
        if (auto t = overlay.value("end_text", Json()); t.is_string()) ro.end_text = t.get<std::string>();
      }
    }
    const Json& music = look["music"];
    std::string track;
    if (music.is_object()) {
      if (auto p = music.value("path", Json()); p.is_string()) track = p.get<std::string>();
      else if (auto t = music.value("track", Json()); t.is_string()) track = t.get<std::string>();
    } else if (music.is_string()) {
      track = music.get<std::string>();
    }
    if (!track.empty() && !o.no_cut) {
      std::string path = music_track_path(track);
      std::error_code ec;
      bool usable = !path.empty() && fs::is_regular_file(path, ec);
      if (usable) {
        auto streams = run_tool_output(*ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                  "stream=codec_type", "-of", "csv=p=0", path},
                                       std::chrono::seconds(20));
        usable = streams && streams->find("audio") != std::string::npos;
      }
      if (usable) {
        ro.music_path = path;
        auto level = [&](const char* key, double fallback) {
          auto v = music.is_object() ? music.value(key, Json()) : Json();
          return v.is_number() ? std::clamp(v.get<double>(), 0.0, 150.0) / 100.0 : fallback;
        };
        ro.music_level = level("music", 0.35);
        ro.voice_level = level("voice", 1.0);
      } else {
        progress.report("assemble", 0.0,
                        fmt::format("The music “{}” could not be read, so the cut has no music.", lossy_utf8(track)));
      }
    }
  }
  if (ro.end_card == "card" || ro.end_card == "subscribe") ro.font_path = end_text_font();
  // The words said in the cut, in the cut's own time.
  std::vector<Word> cut_words;
  {
    double at = 0;
    for (size_t p : picked) {
      const auto& c = list[p];
      const double a = c.cut_start_ms / 1000.0, b = c.cut_end_ms / 1000.0;
      if (c.member < signals.size())
        for (const auto& w : signals[c.member].words)
          if (w.start_s >= a - 0.05 && w.start_s < b - 0.1)
            cut_words.push_back({w.text, at + std::max(0.0, w.start_s - a), at + std::min(b, w.end_s) - a});
      at += b - a;
    }
  }
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
    }
  } captions_file;
  if (want_captions && !o.no_cut && !premade_cut) {
    if (cut_words.empty()) {
      progress.report("assemble", 0.0, "no words in this clip");
    } else {
      const auto& first = sources[list[picked.front()].member].facts;
      auto [w, h] = output_size(o.format, o.size, first.display_width, first.display_height);
      std::error_code ec;
      fs::create_directories(work / "cache", ec);
      captions_file.path = work / "cache" / fmt::format("captions-{}.ass", ::getpid());
      if (auto r = write_file_atomically(captions_file.path, caption_script(cut_words, caption_look, w, h)); !r)
        return progress.error(fmt::format("Orvy could not write the captions. ({})", r.error())), 1;
      ro.captions_path = captions_file.path.string();
    }
  }
  std::vector<RenderPiece> pieces;
  for (size_t p : picked)
    pieces.push_back({&sources[list[p].member], list[p].cut_start_ms / 1000.0,
                      (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0,
                      // The arrow is drawn in the video's own shape only, where the box still fits the picture.
                      o.mark && o.format == "source" ? list[p].target_box : std::nullopt});
  auto on_time = [&](double t) { progress.report_often("assemble", picked_s > 0 ? t / picked_s : 0.0, "Putting the cut together"); };

  if (o.premake) {
    std::error_code ec;
    fs::remove_all(premade_dir, ec);
    fs::create_directories(premade_dir, ec);
    if (ec) return progress.error(fmt::format("Orvy could not make {}. ({})", path_text(premade_dir), ec.message())), 1;
    if (!o.no_cut) {
      if (auto r = render_cut(*ffmpeg, pieces, ro, frame, premade_dir / "cut.mp4", on_time); !r)
        return progress.error(fmt::format("Orvy could not put the cut together. ({})", r.error())), 1;
    }
    Json plan = {{"complete", true}, {"candidates", Json::array()}, {"picked", picked}};
    for (const auto& c : list) plan["candidates"].push_back(candidate_json(c));
    if (auto r = write_file_atomically(premade_dir / "plan.json", plan.dump()); !r)
      return progress.error(fmt::format("Orvy could not keep the made-ahead cut. ({})", r.error())), 1;
    progress.report("done", 1.0, {}, Json{{"cut_path", nullptr}, {"stills_dir", nullptr}, {"cost_usd", 0.0}});
    return 0;
  }

  // Project layout: <output>/<project>/Highlight cut/<name>.mp4 and Stills/.
  // Names are cleaned as the application cleans them, so a project it renamed
  // (and whose folder it recorded) is found again under the same folder.
  const std::string source_stem = sanitize_folder_name(lossy_utf8(sources.front().path.stem().string())).value_or("Video");
  const std::string project = sanitize_folder_name(lossy_utf8(o.project_name)).value_or(source_stem);
  const fs::path project_dir = output / project;
  const fs::path cut_dir = project_dir / "Highlight cut";
  const fs::path stills_dir = project_dir / "Stills";
  {
    std::error_code ec;
    fs::create_directories(o.no_cut ? project_dir : cut_dir, ec);
    if (!ec && o.stills > 0) fs::create_directories(stills_dir, ec);
    if (ec) return progress.error(fmt::format("Orvy could not make the folder {}. ({})", path_text(project_dir), ec.message())), 1;
  }
  const std::string stem = free_stem(cut_dir, stills_dir, sanitize_folder_name(lossy_utf8(o.name)).value_or(source_stem));
  // stills: one frame from the middle of each of the best moments
  struct StillShot { size_t cand; int64_t frame_ms; fs::path out; };
  std::vector<StillShot> shots;
  std::vector<StillJob> jobs;
  if (o.stills > 0) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (list[a].picked != list[b].picked) return list[a].picked;
      return list[a].score > list[b].score;
    });
    // More stills than moments: further frames at a third and two thirds.
    const double spots[] = {0.5, 0.25, 0.75};
    for (double spot : spots)
      for (size_t i : order) {
        if (static_cast<int>(shots.size()) >= o.stills) break;
        const auto& c = list[i];
        shots.push_back({i, still_frame_ms(c, spot, c.member < edges.size() ? edges[c.member] : Edges{}), {}});
      }
    std::sort(shots.begin(), shots.end(), [&](const StillShot& a, const StillShot& b) {
      auto ra = members[list[a.cand].member].offset_ms + a.frame_ms, rb = members[list[b.cand].member].offset_ms + b.frame_ms;
      return ra < rb;
    });
    for (size_t k = 0; k < shots.size(); ++k) {
      shots[k].out = stills_dir / fmt::format("{}_still_{:02}.jpg", stem, k + 1);
      jobs.push_back({&sources[list[shots[k].cand].member], shots[k].frame_ms / 1000.0, shots[k].out});
    }
  }
  // The stills are pulled while the cut renders.
  Result<void> stills_done;
  std::thread stills_puller([&] { stills_done = write_stills(*ffmpeg, jobs, [](size_t) {}); });
  struct Joiner {
    std::thread& t;
    ~Joiner() { if (t.joinable()) t.join(); }
  } joiner{stills_puller};
  std::optional<fs::path> cut_path;
  if (!o.no_cut) {
    fs::path target = cut_dir / (stem + ".mp4");
    fs::path part = cut_dir / (stem + ".mp4.orvy-part");
    std::error_code ec;
    if (premade_cut) {
      progress.report("assemble", 0.5, "Using the cut made ahead");
      fs::rename(premade_dir / "cut.mp4", part, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(premade_dir / "cut.mp4", part, fs::copy_options::overwrite_existing, ec);
      }
      if (ec) premade_cut = false;
    }
    if (!premade_cut) {
      progress.report("assemble", 0.0, "Putting the cut together");
      if (auto r = render_cut(*ffmpeg, pieces, ro, frame, part, on_time); !r) {
        fs::remove(part, ec);
        return progress.error(fmt::format("Orvy could not put the cut together. ({})", r.error())), 1;
      }
    }
    fs::rename(part, target, ec);
    if (ec) return progress.error(fmt::format("Orvy could not save {}. ({})", path_text(target), ec.message())), 1;
    progress.report("assemble", 1.0);
    cut_path = target;
  }
  {
    std::error_code ec;
    fs::remove_all(premade_dir, ec);
  }
  if (!jobs.empty()) progress.report("stills", 0.0, "Pulling stills");
  stills_puller.join();
  if (!stills_done) return progress.error(fmt::format("Orvy could not pull the stills. ({})", stills_done.error())), 1;
  progress.report("stills", 1.0);


  // The run in the library.
  auto db = open_library_for_writing(work);
  if (!db) return progress.error(db.error()), 1;
  sqlite3* h = db->handle();
  const std::string now = utc_timestamp(unix_now());
  Json settings = Json::object();
  settings["duration"] = o.duration;
  settings["target_s"] = target_s;
  settings["prefer"] = o.prefer;
  settings["pace"] = o.pace.empty() ? Json(nullptr) : Json(o.pace);
  settings["joins"] = join_style(o.joins);
  settings["stills_asked"] = o.stills;
  Json manual_times = Json::array();
  for (const auto& c : list)
    if (c.manual) manual_times.push_back((members[c.member].offset_ms + (c.start_ms + c.end_ms) / 2) / 1000.0);
  settings["manual_times"] = manual_times;
  settings["only_manual"] = o.only_manual;
  settings["focus"] = o.focus.empty() ? Json(nullptr) : Json(o.focus);
  settings["look_for"] = o.look_for.empty() ? Json(nullptr) : Json(o.look_for);
  settings["format"] = o.format;
  settings["quality"] = o.quality;
  settings["size"] = o.size;
  settings["sound"] = o.sound;
  settings["no_cut"] = o.no_cut;
  settings["from_s"] = o.from_s ? Json(*o.from_s) : Json(nullptr);
  settings["to_s"] = o.to_s ? Json(*o.to_s) : Json(nullptr);
  settings["sources"] = o.paths;
  if (!o.targets.empty()) {
    Json picked_targets = Json::array();
    for (int64_t id : o.targets) {
      Stmt q(h, "SELECT class FROM targets WHERE id = ?1");
      q.integer(1, id);
      std::string cls = "person";
      if (q.st && sqlite3_step(q.st) == SQLITE_ROW && sqlite3_column_type(q.st, 0) == SQLITE_TEXT)
        cls = reinterpret_cast<const char*>(sqlite3_column_text(q.st, 0));
      picked_targets.push_back(Json{{"id", id}, {"class", cls}});
    }
    // Seconds of the cut in which the picked people are on screen.
    double on_screen_s = 0;
    for (size_t p : picked) on_screen_s += list[p].target_presence.value_or(0) * (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0;
    settings["targets"] = Json{{"mode", o.featuring}, {"picked", picked_targets}, {"on_screen_s", on_screen_s}};
  }
  if (auto r = db->exec("BEGIN IMMEDIATE"); !r) return progress.error(fmt::format("Orvy could not write to its library. ({})", r.error())), 1;
  auto rollback = [&](const std::string& why) {
    (void)db->exec("ROLLBACK");
    progress.error(fmt::format("Orvy could not write to its library. ({})", why));
    return 1;
  };
  const std::string joins = join_style(o.joins);
  Stmt run(h,
           "INSERT INTO runs (file_hash, source_file, created_at, duration_s, settings, cut_path, output_dir, joins, "
           "rendered_joins, rendered_holds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  run.text(1, run_hash).text(2, path_text(sources.front().path)).text(3, now).real(4, reel_s).text(5, settings.dump());
  run.opt_text(6, cut_path ? std::optional(path_text(*cut_path)) : std::nullopt).text(7, path_text(project_dir)).text(8, joins);
  run.opt_text(9, cut_path ? std::optional(joins) : std::nullopt).opt_text(10, cut_path ? std::optional(std::string()) : std::nullopt);
  if (!run.run()) return rollback(sqlite3_errmsg(h));
  const int64_t run_id = sqlite3_last_insert_rowid(h);
  std::vector<int64_t> segment_ids(list.size(), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    const auto& src = sources[c.member];
    Stmt seg(h,
             "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
             "heuristic_score, auto_selected, shortlisted, residual_motion, global_motion, speech_density, created_at, "
             "transcript, target_presence, target_facing) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    seg.integer(1, run_id).text(2, src.file_hash).text(3, path_text(src.path)).integer(4, c.start_ms).integer(5, c.end_ms);
    if (c.picked) seg.integer(6, c.cut_start_ms).integer(7, c.cut_end_ms);
    else seg.real(6, std::nullopt).real(7, std::nullopt);
    seg.real(8, c.manual ? std::nullopt : std::optional(c.score)).integer(9, c.picked ? 1 : 0).integer(10, c.shortlisted ? 1 : 0);
    seg.real(11, c.motion).real(12, c.global_motion).real(13, c.voice).text(14, now).opt_text(15, c.transcript);
    seg.real(16, c.target_presence).real(17, c.target_facing);
    if (!seg.run()) return rollback(sqlite3_errmsg(h));
    segment_ids[i] = sqlite3_last_insert_rowid(h);
  }
  if (cut_path) {
    std::vector<int64_t> ids;
    for (size_t p : picked) ids.push_back(segment_ids[p]);
    std::sort(ids.begin(), ids.end());
    std::string signature;
    for (int64_t id : ids) signature += (signature.empty() ? "" : ",") + std::to_string(id);
    Stmt up(h, "UPDATE runs SET cut_signature = ?1 WHERE id = ?2");
    up.text(1, signature).integer(2, run_id);
    if (!up.run()) return rollback(sqlite3_errmsg(h));
  }
  for (const auto& shot : shots) {
    Stmt st(h,
            "INSERT INTO stills (run_id, segment_id, file_hash, frame_ms, output_path, category, chosen) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'moment', 1)");
    st.integer(1, run_id).integer(2, segment_ids[shot.cand]).text(3, sources[list[shot.cand].member].file_hash);
    st.integer(4, shot.frame_ms).text(5, path_text(shot.out));
    if (!st.run()) return rollback(sqlite3_errmsg(h));
  }
  if (is_reel) {
    std::string reel_name = trim_ws(lossy_utf8(o.project_name)).empty() ? stem : trim_ws(lossy_utf8(o.project_name));
    Stmt reel(h,
              "INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(file_hash) DO UPDATE SET duration_s = excluded.duration_s");
    reel.text(1, run_hash).text(2, reel_name).real(3, reel_s).text(4, now);
    if (!reel.run()) return rollback(sqlite3_errmsg(h));
    Stmt clear(h, "DELETE FROM reel_members WHERE reel_hash = ?1");
    clear.text(1, run_hash);
    if (!clear.run()) return rollback(sqlite3_errmsg(h));
    for (size_t i = 0; i < sources.size(); ++i) {
      Stmt m(h,
             "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      m.text(1, run_hash).integer(2, static_cast<int64_t>(i)).text(3, sources[i].file_hash).text(4, path_text(sources[i].path));
      m.integer(5, members[i].offset_ms).integer(6, members[i].duration_ms);
      if (!m.run()) return rollback(sqlite3_errmsg(h));
    }
  }
  if (auto r = db->exec("COMMIT"); !r) return rollback(r.error());

  progress.report("done", 1.0, {},
                  Json{{"cut_path", cut_path ? Json(path_text(*cut_path)) : Json(nullptr)},
                       {"stills_dir", shots.empty() ? Json(nullptr) : Json(path_text(stills_dir))},
                       {"cost_usd", 0.0},
                       {"run_id", run_id}});
  return 0;
}

}  // namespace

int process_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto options = parse_process_args(args);
  if (!options) {
    progress.error(options.error());
    return 2;
  }
  return run_process(*options, progress);
}

}  // namespace orvy::worker
