// save-clips <path>… [options]: renders the chosen clips of the video's clip
// list with the clip style, each to a temporary name renamed into place, and
// records them as saved in the list. With --premake the renders go to
// <work>/cache/premade/<key>/ instead, for a later save to pick up.
#include "verbs/save_clips.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/at_once.h"
#include "core/failure_text.h"
#include "core/folder_name.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "files.h"
#include "folders.h"
#include "media_tools.h"
#include "progress.h"
#include "render/captions.h"
#include "render/word_file.h"
#include "render/clip_motion.h"
#include "render/cut_look.h"
#include "render/cut_render.h"
#include "render/overlay_text.h"
#include "store/clip_list.h"

namespace orvy::worker {

namespace {

enum class Kind { flag, text };
struct Spec {
  Kind kind;
  bool SaveClipsOptions::*flag = nullptr;
  std::string SaveClipsOptions::*text = nullptr;
  bool styles = true;  // part of the look a premade clip must match
};

const std::map<std::string, Spec>& option_table() {
  using O = SaveClipsOptions;
  static const std::map<std::string, Spec> table = {
      {"--quality", {Kind::text, nullptr, &O::quality}},
      {"--sound", {Kind::text, nullptr, &O::sound}},
      {"--format", {Kind::text, nullptr, &O::format}},
      {"--frame", {Kind::text, nullptr, &O::frame}},
      {"--captions", {Kind::text, nullptr, &O::captions}},
      {"--highlight", {Kind::text, nullptr, &O::highlight}},
      {"--end-card", {Kind::text, nullptr, &O::end_card}},
      {"--caption-size", {Kind::text, nullptr, &O::caption_size}},
      {"--caption-place", {Kind::text, nullptr, &O::caption_place}},
      {"--hook", {Kind::flag, &O::hook}},
      {"--hook-place", {Kind::text, nullptr, &O::hook_place}},
      {"--punch-ins", {Kind::flag, &O::punch_ins}},
      {"--editor-files", {Kind::flag, &O::editor_files}},
      {"--broll", {Kind::flag, &O::broll}},
      {"--progress-bar", {Kind::flag, &O::progress_bar}},
      {"--logo", {Kind::text, nullptr, &O::logo}},
      {"--logo-corner", {Kind::text, nullptr, &O::logo_corner}},
      {"--logo-size", {Kind::text, nullptr, &O::logo_size}},
      {"--end-text", {Kind::text, nullptr, &O::end_text}},
      {"--language", {Kind::text, nullptr, &O::language}},
      {"--project-folder", {Kind::flag, &O::project_folder, nullptr, false}},
      {"--project-name", {Kind::text, nullptr, &O::project_name, false}},
      {"--use-premade", {Kind::flag, &O::use_premade, nullptr, false}},
      {"--premake", {Kind::flag, &O::premake, nullptr, false}},
  };
  return table;
}

std::string num(double v) { return fmt::format("{:.3f}", v); }

double number_or(const Json& j, const char* key, double fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

// A clip to render: its place in the list and what is kept of it.
struct ClipPlan {
  uint32_t rank = 0;
  Json clip;
  double start_s = 0, end_s = 0;
  std::vector<std::array<double, 2>> kept = {};  // reel seconds, in order
};

// The clip's span without the stretches the user cut out of it.
std::vector<std::array<double, 2>> kept_spans(const Json& clip, double start, double end) {
  std::vector<std::array<double, 2>> cuts;
  if (auto it = clip.find("cut_words"); it != clip.end() && it->is_array())
    for (const Json& c : *it)
      if (c.is_array() && c.size() == 2 && c[0].is_number() && c[1].is_number())
        cuts.push_back({std::max(start, c[0].get<double>()), std::min(end, c[1].get<double>())});
  std::erase_if(cuts, [](const auto& c) { return c[1] <= c[0]; });
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::array<double, 2>> out;
  double at = start;
  for (const auto& c : cuts) {
    if (c[0] > at) out.push_back({at, c[0]});
    at = std::max(at, c[1]);
  }
  if (end > at) out.push_back({at, end});
  std::erase_if(out, [](const auto& s) { return s[1] - s[0] < 0.1; });
  return out;
}

// The clip's words in its own time, with the cut stretches taken out.
std::vector<Word> clip_words(const Json& clip, const std::vector<std::array<double, 2>>& kept) {
  std::vector<Word> out;
  auto it = clip.find("words");
  if (it == clip.end() || !it->is_array()) return out;
  double before = 0;  // seconds kept before the current span
  for (const auto& span : kept) {
    for (const Json& w : *it) {
      if (!w.is_array() || w.size() != 3 || !w[0].is_number() || !w[1].is_number() || !w[2].is_string()) continue;
      double a = w[0].get<double>(), b = w[1].get<double>();
      if (a >= span[0] - 0.05 && b <= span[1] + 0.05)
        out.push_back({w[2].get<std::string>(), before + std::max(0.0, a - span[0]), before + std::min(b, span[1]) - span[0]});
    }
    before += span[1] - span[0];
  }
  return out;
}

// A free file name in `folder`: "<stem>.mp4", else "<stem> (2).mp4", …,
// free only when the name of its subtitle file is free too (a link,
// dangling or not, counts). A file the clip was saved to before is taken
// again, with its subtitle file.
fs::path free_clip_path(const fs::path& folder, const std::string& stem, const std::string& previous) {
  for (int n = 1;; ++n) {
    fs::path p = folder / (n == 1 ? stem + ".mp4" : fmt::format("{} ({}).mp4", stem, n));
    if (path_text(p) == previous || (!entry_exists(p) && !entry_exists(srt_path_beside(p)))) return p;
  }
}

// How many clips render side by side: one for every two cores, at most three.
size_t clip_renders_at_once() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 3);
}

struct Removed {
  fs::path path;
  ~Removed() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The videos a save works from, where each sits in the reel, and their clip list.
struct ClipSource {
  std::vector<Source> sources;
  std::vector<MemberSpan> members;
  std::string key;
  fs::path list_path;
  Json list;
};

Result<ClipSource> open_clip_source(const fs::path& ffprobe, const fs::path& work, const SaveClipsOptions& o,
                                    Progress& progress) {
  auto opened = open_sources(ffprobe, o.paths, progress);
  if (!opened) return fail(opened.error());
  ClipSource in;
  in.sources = std::move(*opened);
  int64_t offset = 0;
  for (const auto& s : in.sources) {
    int64_t d = std::llround(s.facts.picture_duration_s() * 1000);
    in.members.push_back({offset, d});
    offset += d;
  }
  in.key = sources_key(in.sources);
  in.list_path = clip_list_path(work, in.key);
  auto read = read_clip_list(in.list_path);
  if (!read) return fail(read.error());
  if (!*read) return fail("Find clips in this video first, then Orvy can save them.");
  in.list = std::move(**read);
  return in;
}

// Which clips: the ranks asked for; else the kept ones; else all. Each with
// what is left of it once the cut words are out.
Result<std::vector<ClipPlan>> plan_clips(const SaveClipsOptions& o, const Json& clips) {
  std::vector<uint32_t> ranks = o.only;
  if (ranks.empty()) {
    for (size_t i = 0; i < clips.size(); ++i)
      if (clips[i].is_object() && clips[i].value("kept", false) == true) ranks.push_back(static_cast<uint32_t>(i + 1));
    if (ranks.empty())
      for (size_t i = 0; i < clips.size(); ++i) ranks.push_back(static_cast<uint32_t>(i + 1));
  }
  std::vector<ClipPlan> plans;
  for (uint32_t rank : ranks) {
    if (std::any_of(plans.begin(), plans.end(), [&](const ClipPlan& p) { return p.rank == rank; })) continue;
    if (rank > clips.size() || !clips[rank - 1].is_object())
      return fail(fmt::format("There is no clip {} in the list; it has {}.", rank, clips.size()));
    ClipPlan p{rank, clips[rank - 1]};
    p.start_s = number_or(p.clip, "start_s", -1);
    p.end_s = number_or(p.clip, "end_s", -1);
    if (!(p.start_s >= 0 && p.end_s > p.start_s)) return fail(fmt::format("Clip {} has no length.", rank));
    p.kept = kept_spans(p.clip, p.start_s, p.end_s);
    if (p.kept.empty()) return fail(fmt::format("Nothing is left of clip {} once the cut words are out.", rank));
    plans.push_back(std::move(p));
  }
  if (plans.empty()) return fail("There are no clips to save in this list.");
  return plans;
}

// The clip style as the save asked for it, each value checked.
struct ClipStyle {
  std::string format;
  bool captions = false;
  CaptionLook look;
};

ClipStyle clip_style(const SaveClipsOptions& o) {
  ClipStyle style;
  style.format = o.format == "source" || o.format == "16:9" || o.format == "1:1" ? o.format : "9:16";
  style.captions = is_caption_style(o.captions);
  CaptionLook& look = style.look;
  if (style.captions) look.style = o.captions;
  if (o.caption_size == "s" || o.caption_size == "l" || o.caption_size == "xl") look.size = o.caption_size;
  if (o.caption_place == "top" || o.caption_place == "middle" || o.caption_place == "bottom") look.place = o.caption_place;
  if (!o.highlight.empty()) look.highlight = o.highlight;
  return style;
}

// Where the clips go: the project's Clips folder, and for each clip its
// place in the cache when made ahead (keyed by everything that shapes it).
struct ClipPlaces {
  std::string source_stem;
  fs::path clips_dir;
  std::string identity;
  fs::path work;

  fs::path premade_dir(const ClipPlan& p) const {
    std::string what = identity + '\0' + num(p.start_s) + '\0' + num(p.end_s) + '\0' +
                       p.clip.value("cut_words", Json::array()).dump() + '\0' + p.clip.value("title", Json()).dump() +
                       '\0' + p.clip.value("music", Json()).dump();
    return work / "cache" / "premade" / blake2b_hex(what, 16);
  }
};

ClipPlaces clip_places(const SaveClipsOptions& o, const ClipSource& in, const fs::path& work) {
  ClipPlaces at;
  at.source_stem = sanitize_folder_name(lossy_utf8(in.sources.front().path.stem().string())).value_or("Video");
  const std::string project = sanitize_folder_name(lossy_utf8(o.project_name)).value_or(at.source_stem);
  at.clips_dir = project_folder_in(resolve_output_dir(), project) / "Clips";
  for (const auto& a : o.identity) at.identity += a + '\0';
  at.identity += in.key;
  at.work = work;
  return at;
}

struct Saved {
  double start_s, end_s;
  fs::path path;
  Json captions;
  Json notes;
};

// Each clip is readied in turn (its pieces, look and file names), then the
// clips are rendered side by side, a few ffmpeg runs at a time, and only
// when all of them are made are they moved into place.
struct Job {
  const ClipPlan* plan = nullptr;
  std::vector<RenderPiece> pieces;
  RenderOptions ro;
  Removed captions_file;
  Json captions_used = nullptr;
  Json notes = Json::array();
  double clip_s = 0;
  fs::path premade, target;
  Removed part;
  bool ready = false;  // made ahead: nothing to render
  Result<void> rendered = {};
  double at_s = 0;  // rendered so far
};

// The pieces: the kept spans, each inside one member, following the
// poster's centre of interest only where the picture is cropped.
std::vector<RenderPiece> clip_pieces(const ClipPlan& p, const ClipSource& in, const std::string& format,
                                     const std::string& frame) {
  std::vector<RenderPiece> pieces;
  const Json poster = p.clip.value("poster", Json());
  const double cx = poster.is_object() && poster.value("looked", false) == true ? number_or(poster, "cx", 0.5) : 0.5;
  for (const auto& span : p.kept) {
    for (size_t m = 0; m < in.members.size(); ++m) {
      double off = in.members[m].offset_ms / 1000.0, end = off + in.members[m].duration_ms / 1000.0;
      double a = std::max(span[0], off), b = std::min(span[1], end);
      if (b - a < 0.05) continue;
      const auto& facts = in.sources[m].facts;
      RenderPiece piece{&in.sources[m], a - off, b - a};
      auto [ow, oh] = output_size(format, "source", facts.display_width, facts.display_height);
      const bool cropped =
          facts.display_height > 0 && std::abs(static_cast<double>(ow) / oh -
                                               static_cast<double>(facts.display_width) / facts.display_height) > 0.01;
      if (cropped && (frame == "follow" || frame.empty())) {
        piece.aim = {std::array<double, 2>{cx, 0.5}};
        piece.aim_fps = 1;
      }
      pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

// The render's options for one clip: the save's look, and its title as the hook.
RenderOptions clip_render_options(const SaveClipsOptions& o, const ClipPlan& p, const std::string& format) {
  RenderOptions ro;
  ro.format = format;
  ro.quality = o.quality;
  ro.sound = o.sound == "mute" || o.sound == "even" ? o.sound : "keep";
  ro.joins = "cut";
  ro.fade_length = 0.0;
  ro.end_card = o.end_card;
  ro.end_text = cut_scalars(trim_ws(lossy_utf8(o.end_text)), 80);
  ro.logo = o.logo;
  ro.logo_corner = o.logo_corner;
  ro.logo_size = o.logo_size;
  ro.progress_bar = o.progress_bar;
  if (!o.highlight.empty()) ro.highlight = o.highlight;
  if (o.hook) {
    const Json title = p.clip.value("title", Json());
    if (title.is_string()) ro.hook_text = cut_scalars(collapse_ws(lossy_utf8(title.get<std::string>())), 120);
    ro.hook_place = o.hook_place == "middle" || o.hook_place == "bottom" ? o.hook_place : "top";
  }
  return ro;
}

// The clip's words as a caption script in the cache, when it has words.
Result<void> write_clip_captions(Job& job, const ClipStyle& style, const std::string& captions, const fs::path& work) {
  const ClipPlan& p = *job.plan;
  std::vector<Word> words = clip_words(p.clip, p.kept);
  if (words.empty()) return {};
  const auto& facts = job.pieces.front().src->facts;
  auto [w, h] = output_size(style.format, "source", facts.display_width, facts.display_height);
  std::error_code ec;
  fs::create_directories(work / "cache", ec);
  job.captions_file.path = work / "cache" / fmt::format("clip-captions-{}-{}.ass", ::getpid(), p.rank);
  // Middle captions keep under a hook line in the middle while it shows.
  CaptionLook look = style.look;
  look.below_px = middle_hook_bottom(job.ro, w, h, job.clip_s);
  look.below_until_s = std::min(kHookSeconds, job.clip_s);
  if (auto r = write_file_atomically(job.captions_file.path, caption_script(words, look, w, h)); !r)
    return fail(fmt::format("Orvy could not write the captions. ({})", r.error()));
  job.ro.captions_path = job.captions_file.path.string();
  job.captions_used = captions;
  return {};
}

// The b-roll ideas the user kept, as notes beside the saved clip.
Json broll_notes(const ClipPlan& p) {
  Json notes = Json::array();
  if (auto ideas = p.clip.find("broll"); ideas != p.clip.end() && ideas->is_array())
    for (const Json& idea : *ideas)
      if (idea.is_object() && idea.value("use", true) == true && idea.value("what", Json()).is_string())
        notes.push_back(idea["what"].get<std::string>());
  return notes;
}

// The clip's file names: its place made ahead and, for a save, a free name
// in the Clips folder, taking over what was made ahead when asked.
Result<void> place_clip(Job& job, const SaveClipsOptions& o, const ClipPlaces& at, Progress& progress) {
  const ClipPlan& p = *job.plan;
  job.premade = at.premade_dir(p) / "clip.mp4";
  std::error_code ec;
  if (o.premake) {
    fs::create_directories(job.premade.parent_path(), ec);
    if (ec)
      return fail(fmt::format("Orvy could not make {}. ({})", path_text(job.premade.parent_path()), system_failure_sentence(ec.value())));
    job.part.path = job.premade.string() + ".orvy-part";
    return {};
  }
  fs::create_directories(at.clips_dir, ec);
  if (ec) return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(at.clips_dir), system_failure_sentence(ec.value())));
  const Json before = p.clip.value("saved", Json());
  const std::string previous =
      before.is_object() && before.value("path", Json()).is_string() ? before["path"].get<std::string>() : "";
  job.target = free_clip_path(at.clips_dir, fmt::format("{} clip {}", at.source_stem, p.rank), previous);
  job.part.path = job.target.string() + ".orvy-part";
  if (o.use_premade && fs::is_regular_file(job.premade, ec)) {
    progress.report("save", 0.0, fmt::format("Using clip {} made ahead", p.rank));
    fs::rename(job.premade, job.part.path, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(job.premade, job.part.path, fs::copy_options::overwrite_existing, ec);
    }
    job.ready = !ec;
    if (job.ready) job.at_s = job.clip_s;
  }
  return {};
}

// The clip's zooms, when asked for and its frame crops the video, and its
// music under the voice; a track that cannot be read is left out, saying so.
void add_clip_motion(Job& job, const SaveClipsOptions& o, const ClipStyle& style, const fs::path& ffprobe,
                     Progress& progress) {
  const ClipPlan& p = *job.plan;
  const std::vector<Word> words = clip_words(p.clip, p.kept);
  const auto& facts = job.pieces.front().src->facts;
  if (o.punch_ins && facts.display_width > 0 && facts.display_height > 0) {
    auto [w, h] = output_size(style.format, "source", facts.display_width, facts.display_height);
    const double video = static_cast<double>(facts.display_width) / facts.display_height;
    if (punch_ins_apply(static_cast<double>(w) / h, video, o.frame)) job.ro.punch_ins = punch_in_times(words, job.clip_s);
  }
  const ClipMusic music = clip_music(p.clip.value("music", Json()), job.clip_s);
  job.ro.voice_level = music.voice_level;
  if (music.track.empty() || music.music_level <= 0) return;
  std::string path = readable_music_track(ffprobe, music.track);
  if (path.empty()) {
    progress.report("save", 0.0,
                    fmt::format("The music “{}” could not be read, so clip {} has no music.",
                                lossy_utf8(music.track), p.rank));
    return;
  }
  job.ro.music_path = path;
  job.ro.music_level = music.music_level;
  job.ro.music_spans = music.spans;
  if (music.duck) job.ro.music_ducked = speaking_spans(words);
}

Result<std::unique_ptr<Job>> ready_clip(const ClipPlan& p, const ClipSource& in, const ClipStyle& style,
                                        const ClipPlaces& at, const SaveClipsOptions& o, const fs::path& ffprobe,
                                        Progress& progress) {
  auto job = std::make_unique<Job>();
  job->plan = &p;
  job->pieces = clip_pieces(p, in, style.format, o.frame);
  if (job->pieces.empty()) return fail(fmt::format("Clip {} lies outside its video.", p.rank));
  job->ro = clip_render_options(o, p, style.format);
  for (const auto& k : p.kept) job->clip_s += k[1] - k[0];
  if (style.captions)
    if (auto r = write_clip_captions(*job, style, o.captions, at.work); !r) return fail(r.error());
  if (o.broll) job->notes = broll_notes(p);
  add_clip_motion(*job, o, style, ffprobe, progress);
  if (auto r = place_clip(*job, o, at, progress); !r) return fail(r.error());
  return job;
}

// Rendering: each ffmpeg run reads and encodes on a few threads of its own,
// so a few clips side by side use the cores that one leaves idle.
void render_clips(const fs::path& ffmpeg, std::vector<std::unique_ptr<Job>>& jobs, const std::string& frame,
                  double total_s, Progress& progress) {
  std::vector<Job*> queue;
  for (auto& j : jobs)
    if (!j->ready) queue.push_back(j.get());
  std::mutex mu;
  auto report = [&](const Job& j) {
    double done = 0;
    for (const auto& k : jobs) done += k->at_s;
    progress.report_often("save", total_s > 0 ? std::min(1.0, done / total_s) : 0.0,
                          fmt::format("Saving clip {}", j.plan->rank));
  };
  const size_t side_by_side = std::min<size_t>(queue.size(), clip_renders_at_once());
  each_at_once(queue.size(), side_by_side, [&](size_t i) {
    Job* j = queue[i];
    {
      std::lock_guard lock(mu);
      report(*j);
    }
    j->rendered = render_cut(
        ffmpeg, j->pieces, j->ro, frame, j->part.path,
        [&](double t) {
          std::lock_guard lock(mu);
          j->at_s = std::min(t, j->clip_s);
          report(*j);
        },
        static_cast<int>(side_by_side));
    std::lock_guard lock(mu);
    j->at_s = j->clip_s;
  });
}

// Every clip made moves into place: made ahead into the cache, saved into
// the Clips folder (its copy made ahead then goes).
// Each saved clip's words go into a file beside it; a file that could not be
// written is told in `notes`.
Result<std::vector<Saved>> move_clips_into_place(std::vector<std::unique_ptr<Job>>& jobs, bool premake,
                                                 std::vector<std::string>& notes) {
  for (const auto& j : jobs)
    if (!j->rendered)
      return fail(premake ? fmt::format("Orvy could not make clip {} ahead. ({})", j->plan->rank, j->rendered.error())
                          : fmt::format("Orvy could not save clip {}. ({})", j->plan->rank, j->rendered.error()));
  std::vector<Saved> saved;
  for (const auto& j : jobs) {
    const ClipPlan& p = *j->plan;
    std::error_code ec;
    if (premake) {
      fs::rename(j->part.path, j->premade, ec);
      if (ec) return fail(fmt::format("Orvy could not keep clip {}. ({})", p.rank, system_failure_sentence(ec.value())));
      j->part.path.clear();
    } else {
      fs::rename(j->part.path, j->target, ec);
      if (ec) return fail(fmt::format("Orvy could not save {}. ({})", path_text(j->target), system_failure_sentence(ec.value())));
      j->part.path.clear();
      if (auto r = write_words_beside(j->target, clip_words(p.clip, p.kept)); !r) notes.push_back(r.error());
      fs::remove_all(j->premade.parent_path(), ec);
      saved.push_back({p.start_s, p.end_s, j->target, j->captions_used, j->notes});
    }
  }
  return saved;
}

// Recorded on the list as it is now, under the lock edits take: it may have
// been edited meanwhile.
Result<void> record_saved_clips(const fs::path& work, const fs::path& list_path, const std::vector<Saved>& saved) {
  auto lock = lock_clip_lists(work);
  if (!lock) return fail(lock.error());
  auto again = read_clip_list(list_path);
  if (!again) return fail(again.error());
  if (!*again) return fail("The list of clips was removed while Orvy saved them.");
  Json latest = std::move(**again);
  const std::string at = utc_timestamp(unix_now());
  for (const Saved& s : saved)
    for (Json& clip : latest["clips"])
      if (clip.is_object() && std::abs(number_or(clip, "start_s", -1) - s.start_s) < 0.005 &&
          std::abs(number_or(clip, "end_s", -1) - s.end_s) < 0.005) {
        clip["saved"] = Json{{"path", path_text(s.path)}, {"captions", s.captions}, {"at", at}, {"notes", s.notes}};
        break;
      }
  return write_clip_list(list_path, latest);
}

int run_save_clips(const SaveClipsOptions& o, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  const fs::path work = resolve_work_dir();
  auto in = open_clip_source(*ffprobe, work, o, progress);
  if (!in) return progress.error(in.error()), 1;
  auto plans = plan_clips(o, in->list["clips"]);
  if (!plans) return progress.error(plans.error()), 1;
  const ClipStyle style = clip_style(o);
  const ClipPlaces at = clip_places(o, *in, work);

  double total_s = 0;
  for (const auto& p : *plans)
    for (const auto& k : p.kept) total_s += k[1] - k[0];
  std::vector<std::unique_ptr<Job>> jobs;
  progress.report("save", 0.0, "Getting the clips ready");
  for (const ClipPlan& p : *plans) {
    auto job = ready_clip(p, *in, style, at, o, *ffprobe, progress);
    if (!job) return progress.error(job.error()), 1;
    jobs.push_back(std::move(*job));
  }
  render_clips(*ffmpeg, jobs, o.frame, total_s, progress);
  std::vector<std::string> notes;
  auto saved = move_clips_into_place(jobs, o.premake, notes);
  for (const auto& note : notes) progress.note(note);
  if (!saved) return progress.error(saved.error()), 1;
  if (!o.premake)
    if (auto r = record_saved_clips(work, in->list_path, *saved); !r) return progress.error(r.error()), 1;

  Json paths = Json::array();
  for (const Saved& s : *saved) paths.push_back(path_text(s.path));
  progress.report("done", 1.0, {},
                  Json{{"saved", paths}, {"clips_dir", o.premake ? Json(nullptr) : Json(path_text(at.clips_dir))}});
  return 0;
}

}  // namespace

Result<SaveClipsOptions> parse_save_clips_args(const VerbArgs& args) {
  SaveClipsOptions o;
  const auto& table = option_table();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.paths.push_back(a);
      continue;
    }
    if (a == "--only") {
      if (i + 1 >= args.size()) return fail("The option --only needs a value.");
      const std::string& v = args[++i];
      size_t start = 0;
      while (start <= v.size()) {
        size_t end = std::min(v.find(',', start), v.size());
        std::string_view piece(v.data() + start, end - start);
        uint32_t rank = 0;
        auto [stop, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), rank);
        if (ec != std::errc() || stop != piece.data() + piece.size() || piece.empty() || rank == 0)
          return fail(fmt::format("The option --only takes clip numbers from 1 joined by commas, not \"{}\".", lossy_utf8(v)));
        o.only.push_back(rank);
        start = end + 1;
      }
      continue;
    }
    auto it = table.find(a);
    if (it == table.end()) return fail(fmt::format("Orvy does not know the option {}.", lossy_utf8(a)));
    const Spec& spec = it->second;
    if (spec.kind == Kind::flag) {
      o.*(spec.flag) = true;
      if (spec.styles) o.identity.push_back(a);
      continue;
    }
    if (i + 1 >= args.size()) return fail(fmt::format("The option {} needs a value.", a));
    o.*(spec.text) = args[++i];
    if (spec.styles) o.identity.insert(o.identity.end(), {a, args[i]});
  }
  if (o.paths.empty()) return fail("Nothing to save clips from \u2014 no video was given.");
  return o;
}

int save_clips_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto options = parse_save_clips_args(args);
  if (!options) return progress.error(options.error()), 2;
  return run_save_clips(*options, progress);
}

}  // namespace orvy::worker
