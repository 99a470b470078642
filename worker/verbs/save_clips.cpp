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
#include "render/cut_render.h"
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
  std::vector<std::array<double, 2>> kept;  // reel seconds, in order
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

// A free file name in `folder`: "<stem>.mp4", else "<stem> (2).mp4", … A file
// the clip was saved to before is taken again.
fs::path free_clip_path(const fs::path& folder, const std::string& stem, const std::string& previous) {
  for (int n = 1;; ++n) {
    fs::path p = folder / (n == 1 ? stem + ".mp4" : fmt::format("{} ({}).mp4", stem, n));
    std::error_code ec;
    if (!fs::exists(p, ec) || path_text(p) == previous) return p;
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

int run_save_clips(const SaveClipsOptions& o, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  auto opened = open_sources(*ffprobe, o.paths, progress);
  if (!opened) return progress.error(opened.error()), 1;
  const std::vector<Source> sources = std::move(*opened);
  std::vector<MemberSpan> members;
  {
    int64_t offset = 0;
    for (const auto& s : sources) {
      int64_t d = std::llround(s.facts.picture_duration_s() * 1000);
      members.push_back({offset, d});
      offset += d;
    }
  }
  const fs::path work = resolve_work_dir();
  const std::string key = sources_key(sources);
  const fs::path list_path = clip_list_path(work, key);
  auto read = read_clip_list(list_path);
  if (!read) return progress.error(read.error()), 1;
  if (!*read) return progress.error("Find clips in this video first, then Orvy can save them."), 1;
  const Json& clips = (**read)["clips"];

  // Which clips: the ranks asked for; else the kept ones; else all.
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
      return progress.error(fmt::format("There is no clip {} in the list; it has {}.", rank, clips.size())), 1;
    ClipPlan p{rank, clips[rank - 1]};
    p.start_s = number_or(p.clip, "start_s", -1);
    p.end_s = number_or(p.clip, "end_s", -1);
    if (!(p.start_s >= 0 && p.end_s > p.start_s)) return progress.error(fmt::format("Clip {} has no length.", rank)), 1;
    p.kept = kept_spans(p.clip, p.start_s, p.end_s);
    if (p.kept.empty()) return progress.error(fmt::format("Nothing is left of clip {} once the cut words are out.", rank)), 1;
    plans.push_back(std::move(p));
  }
  if (plans.empty()) return progress.error("There are no clips to save in this list."), 1;

  const std::string format = o.format == "source" || o.format == "16:9" || o.format == "1:1" ? o.format : "9:16";
  const bool want_captions = is_caption_style(o.captions);
  CaptionLook look;
  if (want_captions) look.style = o.captions;
  if (o.caption_size == "s" || o.caption_size == "l" || o.caption_size == "xl") look.size = o.caption_size;
  if (o.caption_place == "top" || o.caption_place == "middle" || o.caption_place == "bottom") look.place = o.caption_place;
  if (!o.highlight.empty()) look.highlight = o.highlight;

  // Where they go.
  const std::string source_stem =
      sanitize_folder_name(lossy_utf8(sources.front().path.stem().string())).value_or("Video");
  const std::string project = sanitize_folder_name(lossy_utf8(o.project_name)).value_or(source_stem);
  const fs::path clips_dir = resolve_output_dir() / project / "Clips";
  std::string identity;
  for (const auto& a : o.identity) identity += a + '\0';
  identity += key;
  auto premade_dir_of = [&](const ClipPlan& p) {
    std::string what = identity + '\0' + num(p.start_s) + '\0' + num(p.end_s) + '\0' +
                       p.clip.value("cut_words", Json::array()).dump() + '\0' + p.clip.value("title", Json()).dump();
    return work / "cache" / "premade" / blake2b_hex(what, 16);
  };

  double total_s = 0;
  for (const auto& p : plans)
    for (const auto& k : p.kept) total_s += k[1] - k[0];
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
  std::vector<std::unique_ptr<Job>> jobs;
  progress.report("save", 0.0, "Getting the clips ready");
  for (const ClipPlan& p : plans) {
    auto job = std::make_unique<Job>();
    job->plan = &p;
    // The pieces: the kept spans, each inside one member.
    std::vector<RenderPiece>& pieces = job->pieces;
    const Json poster = p.clip.value("poster", Json());
    const double cx = poster.is_object() && poster.value("looked", false) == true ? number_or(poster, "cx", 0.5) : 0.5;
    for (const auto& span : p.kept) {
      for (size_t m = 0; m < members.size(); ++m) {
        double off = members[m].offset_ms / 1000.0, end = off + members[m].duration_ms / 1000.0;
        double a = std::max(span[0], off), b = std::min(span[1], end);
        if (b - a < 0.05) continue;
        RenderPiece piece{&sources[m], a - off, b - a};
        // Following the poster's centre of interest only where the picture is cropped.
        auto [ow, oh] = output_size(format, "source", sources[m].facts.display_width, sources[m].facts.display_height);
        const bool cropped = sources[m].facts.display_height > 0 &&
                             std::abs(static_cast<double>(ow) / oh -
                                      static_cast<double>(sources[m].facts.display_width) / sources[m].facts.display_height) > 0.01;
        if (cropped && (o.frame == "follow" || o.frame.empty())) {
          piece.aim = {std::array<double, 2>{cx, 0.5}};
          piece.aim_fps = 1;
        }
        pieces.push_back(std::move(piece));
      }
    }
    if (pieces.empty()) return progress.error(fmt::format("Clip {} lies outside its video.", p.rank)), 1;

    RenderOptions& ro = job->ro;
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
    ro.font_path = overlay_font();
    if (o.hook) {
      const Json title = p.clip.value("title", Json());
      if (title.is_string()) ro.hook_text = cut_scalars(collapse_ws(lossy_utf8(title.get<std::string>())), 80);
      ro.hook_place = o.hook_place == "middle" || o.hook_place == "bottom" ? o.hook_place : "top";
    }
    if (want_captions) {
      std::vector<Word> words = clip_words(p.clip, p.kept);
      if (!words.empty()) {
        const auto& facts = pieces.front().src->facts;
        auto [w, h] = output_size(format, "source", facts.display_width, facts.display_height);
        std::error_code ec;
        fs::create_directories(work / "cache", ec);
        job->captions_file.path = work / "cache" / fmt::format("clip-captions-{}-{}.ass", ::getpid(), p.rank);
        if (auto r = write_file_atomically(job->captions_file.path, caption_script(words, look, w, h)); !r)
          return progress.error(fmt::format("Orvy could not write the captions. ({})", r.error())), 1;
        ro.captions_path = job->captions_file.path.string();
        job->captions_used = o.captions;
      }
    }
    if (o.broll)
      if (auto ideas = p.clip.find("broll"); ideas != p.clip.end() && ideas->is_array())
        for (const Json& idea : *ideas)
          if (idea.is_object() && idea.value("use", true) == true && idea.value("what", Json()).is_string())
            job->notes.push_back(idea["what"].get<std::string>());
    for (const auto& k : p.kept) job->clip_s += k[1] - k[0];

    job->premade = premade_dir_of(p) / "clip.mp4";
    std::error_code ec;
    if (o.premake) {
      fs::create_directories(job->premade.parent_path(), ec);
      if (ec) return progress.error(fmt::format("Orvy could not make {}. ({})", path_text(job->premade.parent_path()), ec.message())), 1;
      job->part.path = job->premade.string() + ".orvy-part";
    } else {
      fs::create_directories(clips_dir, ec);
      if (ec) return progress.error(fmt::format("Orvy could not make the folder {}. ({})", path_text(clips_dir), ec.message())), 1;
      const Json before = p.clip.value("saved", Json());
      const std::string previous = before.is_object() && before.value("path", Json()).is_string() ? before["path"].get<std::string>() : "";
      job->target = free_clip_path(clips_dir, fmt::format("{} clip {}", source_stem, p.rank), previous);
      job->part.path = job->target.string() + ".orvy-part";
      if (o.use_premade && fs::is_regular_file(job->premade, ec)) {
        progress.report("save", 0.0, fmt::format("Using clip {} made ahead", p.rank));
        fs::rename(job->premade, job->part.path, ec);
        if (ec) {
          ec.clear();
          fs::copy_file(job->premade, job->part.path, fs::copy_options::overwrite_existing, ec);
        }
        job->ready = !ec;
        if (job->ready) job->at_s = job->clip_s;
      }
    }
    jobs.push_back(std::move(job));
  }

  {
    // Rendering: each ffmpeg run reads and encodes on a few threads of its
    // own, so a few clips side by side use the cores that one leaves idle.
    std::vector<Job*> queue;
    for (auto& j : jobs)
      if (!j->ready) queue.push_back(j.get());
    std::mutex mu;
    size_t next = 0;
    auto report = [&](const Job& j) {
      double done = 0;
      for (const auto& k : jobs) done += k->at_s;
      progress.report_often("save", total_s > 0 ? std::min(1.0, done / total_s) : 0.0,
                            fmt::format("Saving clip {}", j.plan->rank));
    };
    const size_t side_by_side = std::min<size_t>(queue.size(), clip_renders_at_once());
    auto work_on = [&] {
      for (;;) {
        Job* j = nullptr;
        {
          std::lock_guard lock(mu);
          if (next >= queue.size()) return;
          j = queue[next++];
          report(*j);
        }
        j->rendered = render_cut(*ffmpeg, j->pieces, j->ro, o.frame, j->part.path, [&](double t) {
          std::lock_guard lock(mu);
          j->at_s = std::min(t, j->clip_s);
          report(*j);
        }, static_cast<int>(side_by_side));
        std::lock_guard lock(mu);
        j->at_s = j->clip_s;
      }
    };
    std::vector<std::thread> pool;
    for (size_t i = 1; i < side_by_side; ++i) pool.emplace_back(work_on);
    work_on();
    for (auto& t : pool) t.join();
  }
  for (const auto& j : jobs)
    if (!j->rendered)
      return progress.error(o.premake ? fmt::format("Orvy could not make clip {} ahead. ({})", j->plan->rank, j->rendered.error())
                                      : fmt::format("Orvy could not save clip {}. ({})", j->plan->rank, j->rendered.error())),
             1;

  std::vector<Saved> saved;
  for (const auto& j : jobs) {
    const ClipPlan& p = *j->plan;
    std::error_code ec;
    if (o.premake) {
      fs::rename(j->part.path, j->premade, ec);
      if (ec) return progress.error(fmt::format("Orvy could not keep clip {}. ({})", p.rank, ec.message())), 1;
      j->part.path.clear();
    } else {
      fs::rename(j->part.path, j->target, ec);
      if (ec) return progress.error(fmt::format("Orvy could not save {}. ({})", path_text(j->target), ec.message())), 1;
      j->part.path.clear();
      fs::remove_all(j->premade.parent_path(), ec);
      saved.push_back({p.start_s, p.end_s, j->target, j->captions_used, j->notes});
    }
  }

  if (!o.premake) {
    // Recorded on the list as it is now, under the lock edits take: it may
    // have been edited meanwhile.
    auto lock = lock_clip_lists(work);
    if (!lock) return progress.error(lock.error()), 1;
    auto again = read_clip_list(list_path);
    if (!again) return progress.error(again.error()), 1;
    if (!*again) return progress.error("The list of clips was removed while Orvy saved them."), 1;
    Json latest = std::move(**again);
    const std::string at = utc_timestamp(unix_now());
    for (const Saved& s : saved)
      for (Json& clip : latest["clips"])
        if (clip.is_object() && std::abs(number_or(clip, "start_s", -1) - s.start_s) < 0.005 &&
            std::abs(number_or(clip, "end_s", -1) - s.end_s) < 0.005) {
          clip["saved"] = Json{{"path", path_text(s.path)}, {"captions", s.captions}, {"at", at}, {"notes", s.notes}};
          break;
        }
    if (auto r = write_clip_list(list_path, latest); !r) return progress.error(r.error()), 1;
  }
  Json paths = Json::array();
  for (const Saved& s : saved) paths.push_back(path_text(s.path));
  progress.report("done", 1.0, {},
                  Json{{"saved", paths}, {"clips_dir", o.premake ? Json(nullptr) : Json(path_text(clips_dir))}});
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
