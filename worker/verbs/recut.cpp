// recut <run_id> [--look JSON]: renders a run's highlight cut again from what
// the library says now: its kept moments with their trims, its join style,
// the subject holds switched on (the picture follows the held subject), and
// the arrow over the featured people when the run drew one.
// The new cut replaces the old file only once it is whole; then the run
// records what was rendered, so the cut no longer needs a recut.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <unistd.h>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/failure_text.h"
#include "core/folder_name.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "files.h"
#include "folders.h"
#include "store/library_db.h"
#include "media_tools.h"
#include "people/moment_people.h"
#include "progress.h"
#include "render/cut_look.h"
#include "render/cut_render.h"
#include "render/word_file.h"
#include "speech/engine_processes.h"
#include "verbs/process_options.h"
#include "store/statement.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

constexpr const char* kKept = "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";

struct RecutArgs {
  int64_t run_id = 0;
  std::string look;
};

Result<RecutArgs> read_recut_args(const VerbArgs& args) {
  RecutArgs out;
  if (args.empty()) return fail("Tell Orvy which cut to make again: recut <run_id> [--look JSON].");
  const std::string& id = args[0];
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), out.run_id);
  if (ec != std::errc() || end != id.data() + id.size() || id.empty())
    return fail(fmt::format("\"{}\" is not a cut's number.", lossy_utf8(id)));
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--look") return fail(fmt::format("recut does not know \"{}\".", lossy_utf8(args[i])));
    if (i + 1 >= args.size()) return fail("--look needs the look as JSON.");
    out.look = args[++i];  // taken as given, even when it begins with "-"
    if (!Json::parse(out.look, nullptr, false).is_object()) return fail("--look needs the look as a JSON object.");
  }
  return out;
}

struct Moment {
  int64_t id;
  std::string file_hash, source_file;
  int64_t start_ms, end_ms;  // the window rendered: the user's trim, else the cut's span
  int64_t reel_ms;           // where it starts on the reel
};

struct Hold {
  int64_t id;
  int64_t t0_ms;
  double fps;
  std::vector<std::array<double, 2>> centers;
};

std::string library_fault(const std::string& why) { return fmt::format("Orvy could not read its library. ({})", why); }

// The run as the library has it.
struct RunRow {
  std::string run_hash, settings_text, cut_path, output_dir, joins;
};

Result<RunRow> read_run(sqlite3* h, int64_t run_id) {
  Statement q(h, "SELECT file_hash, settings, cut_path, output_dir, COALESCE(joins, 'cut') FROM runs WHERE id = ?1");
  q.integer(1, run_id);
  if (!q.row()) {
    if (q.failed()) return fail(library_fault(q.error()));
    return fail(fmt::format("There is no cut {} in Orvy's library.", run_id));
  }
  return RunRow{q.column_text(0), q.column_text(1), q.column_text(2), q.column_text(3), q.column_text(4)};
}

// Where each member video starts on the reel (a plain video: at 0).
Result<std::map<std::string, int64_t>> read_reel_offsets(sqlite3* h, const std::string& run_hash) {
  std::map<std::string, int64_t> offsets;
  Statement q(h, "SELECT file_hash, offset_ms FROM reel_members WHERE reel_hash = ?1 ORDER BY position");
  q.text(1, run_hash);
  while (q.row()) offsets.emplace(q.column_text(0), q.column_integer(1));
  if (q.failed()) return fail(library_fault(q.error()));
  return offsets;
}

// Every kept moment, and those of them with a window to show (in reel
// order). The run records all of them as rendered: the application compares
// what the library keeps with that record, so a moment trimmed to nothing
// would otherwise ask for a recut for ever.
struct KeptMoments {
  std::vector<Moment> kept, shown;
};

Result<KeptMoments> read_kept_moments(sqlite3* h, int64_t run_id, const std::map<std::string, int64_t>& offsets) {
  KeptMoments out;
  std::string sql = std::string(
                        "SELECT id, file_hash, source_file, COALESCE(cut_start_ms, start_ms), COALESCE(cut_end_ms, "
                        "end_ms), user_start_ms, user_end_ms FROM segments WHERE run_id = ?1 AND ") +
                    kKept;
  Statement q(h, sql.c_str());
  q.integer(1, run_id);
  while (q.row()) {
    Moment m{q.column_integer(0), q.column_text(1), q.column_text(2), q.column_integer(3), q.column_integer(4), 0};
    auto us = q.column_opt_integer(5), ue = q.column_opt_integer(6);
    if (us && ue) m.start_ms = *us, m.end_ms = *ue;
    auto off = offsets.find(m.file_hash);
    m.reel_ms = (off == offsets.end() ? 0 : off->second) + m.start_ms;
    if (m.end_ms > m.start_ms) out.shown.push_back(m);
    out.kept.push_back(std::move(m));
  }
  if (q.failed()) return fail(library_fault(q.error()));
  if (out.shown.empty()) return fail("Nothing is left in this cut. Add a moment back, then make it again.");
  std::stable_sort(out.shown.begin(), out.shown.end(),
                   [](const Moment& x, const Moment& y) { return x.reel_ms < y.reel_ms; });
  return out;
}

// The holds switched on, the latest good one of each kept moment (by moment
// id); and every good hold of a kept moment, drawn or not (one without a
// usable framing, or on a moment with no window), for the record.
struct RunHolds {
  std::map<int64_t, Hold> drawn;
  std::vector<int64_t> good;
};

Result<RunHolds> read_holds(sqlite3* h, int64_t run_id) {
  RunHolds out;
  std::string sql = std::string(
                        "SELECT h.id, h.segment_id, h.t0_ms, h.fps, h.framing FROM holds h JOIN segments s ON "
                        "s.id = h.segment_id WHERE s.run_id = ?1 AND ") +
                    kKept +
                    " AND h.current = 1 AND h.status = 'ready' AND h.quality IN ('held','partly') ORDER BY h.id";
  Statement q(h, sql.c_str());
  q.integer(1, run_id);
  while (q.row()) {
    out.good.push_back(q.column_integer(0));
    Hold hold{q.column_integer(0), q.column_opt_integer(2).value_or(0), q.column_real(3), {}};
    Json framing = parse_json_bounded(q.column_text(4));
    if (framing.is_object() && framing["centers"].is_array())
      for (const Json& c : framing["centers"])
        if (c.is_array() && c.size() == 2 && c[0].is_number() && c[1].is_number())
          hold.centers.push_back({c[0].get<double>(), c[1].get<double>()});
    if (hold.fps > 0 && !hold.centers.empty()) out.drawn[q.column_integer(1)] = std::move(hold);
  }
  if (q.failed()) return fail(library_fault(q.error()));
  return out;
}

// The videos of the moments, each once, in the order they first show.
std::vector<std::string> moment_sources(const std::vector<Moment>& moments) {
  std::vector<std::string> paths;
  for (const auto& m : moments)
    if (std::find(paths.begin(), paths.end(), m.source_file) == paths.end()) paths.push_back(m.source_file);
  return paths;
}

// The run's own settings, with the look asked for now.
CutOptions recut_options(const RunRow& run, const RecutArgs& a, const std::vector<std::string>& paths) {
  CutOptions o;
  o.paths = paths;
  const Json settings = parse_json_bounded(run.settings_text);
  auto setting = [&](const char* key, const std::string& fallback) {
    return settings.is_object() && settings.value(key, Json()).is_string() ? settings[key].get<std::string>() : fallback;
  };
  o.format = setting("format", "source");
  o.quality = setting("quality", "high");
  o.size = setting("size", "source");
  o.sound = setting("sound", "keep");
  o.joins = run.joins;
  o.look = a.look;
  if (auto look = Json::parse(a.look, nullptr, false); look.is_object()) {
    const Json shape = look.value("format", Json());
    if (shape == "source" || shape == "16:9" || shape == "9:16" || shape == "1:1") o.format = shape.get<std::string>();
  }
  return o;
}

// The people the run drew the arrow over, when it was asked to: the same
// picks are looked for again, in the moments as they are now.
std::vector<int64_t> marked_targets(const RunRow& run) {
  const Json settings = parse_json_bounded(run.settings_text);
  const Json targets = settings.is_object() ? settings.value("targets", Json()) : Json();
  std::vector<int64_t> ids;
  if (!targets.is_object() || targets.value("mark", Json()) != true || !targets["picked"].is_array()) return ids;
  for (const Json& t : targets["picked"])
    if (t.is_object() && t.value("id", Json()).is_number_integer()) ids.push_back(t["id"].get<int64_t>());
  return ids;
}

// The pieces of the cut, each following its moment's hold when it has one.
struct CutPieces {
  std::vector<RenderPiece> pieces;
  std::vector<int64_t> hold_ids;
  double total_s = 0;
};

CutPieces cut_pieces(const std::vector<Moment>& moments, const std::map<int64_t, Hold>& holds,
                     const std::vector<Source>& sources) {
  auto source_of = [&](const std::string& path) {
    return &*std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.path == path; });
  };
  CutPieces out;
  for (const auto& m : moments) {
    RenderPiece p{source_of(m.source_file), m.start_ms / 1000.0, (m.end_ms - m.start_ms) / 1000.0};
    if (auto it = holds.find(m.id); it != holds.end()) {
      const Hold& hold = it->second;
      long skip = std::lround((m.start_ms - hold.t0_ms) / 1000.0 * hold.fps);
      for (long k = std::max(0L, skip); k < static_cast<long>(hold.centers.size()); ++k)
        p.aim.push_back(hold.centers[static_cast<size_t>(k)]);
      if (p.aim.empty()) p.aim.push_back(hold.centers.back());
      p.aim_fps = hold.fps;
      out.hold_ids.push_back(hold.id);
    }
    out.total_s += p.length_s;
    out.pieces.push_back(std::move(p));
  }
  return out;
}

// The arrow over the featured people, as the first render drew it: in the
// video's own shape only (where the box still fits the picture), over where
// they are in each moment's window now. The people caches the run made are
// read again (a missing one is scanned, with progress).
Result<void> mark_featured(const std::vector<int64_t>& targets, const std::vector<Moment>& moments,
                           const std::vector<Source>& sources, const fs::path& ffmpeg, CutPieces& cut,
                           Progress& progress) {
  std::vector<Candidate> list;
  for (const auto& m : moments) {
    Candidate c;
    c.member = static_cast<size_t>(
        std::find_if(sources.begin(), sources.end(), [&](const Source& s) { return s.path == m.source_file; }) -
        sources.begin());
    c.start_ms = m.start_ms;
    c.end_ms = m.end_ms;
    list.push_back(c);
  }
  progress.report("detect", 0.0, "Looking for the people you picked");
  if (auto looked = look_at_people(ffmpeg, resolve_work_dir(), sources, targets, list, progress); !looked)
    return looked;
  for (size_t k = 0; k < list.size() && k < cut.pieces.size(); ++k) cut.pieces[k].mark = list[k].target_box;
  return {};
}

struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The cut's captions as a script in the cache, named in `ro` (none when no
// words are heard).
Result<void> write_recut_captions(const std::vector<Word>& words, const std::vector<RenderPiece>& pieces,
                                  const CaptionLook& look, RenderOptions& ro, RemoveOnExit& captions_file,
                                  Progress& progress) {
  if (words.empty()) {
    progress.report("assemble", 0.0, "no words in this cut");
    return {};
  }
  const auto& first = pieces.front().src->facts;
  auto [w, hgt] = output_size(ro.format, ro.size, first.display_width, first.display_height);
  captions_file.path = resolve_work_dir() / "cache" / fmt::format("recut-captions-{}.ass", ::getpid());
  std::error_code ec;
  fs::create_directories(captions_file.path.parent_path(), ec);
  if (auto r = write_file_atomically(captions_file.path, caption_script(words, look, w, hgt)); !r)
    return fail(fmt::format("Orvy could not write the captions. ({})", r.error()));
  ro.captions_path = captions_file.path.string();
  return {};
}

// The file: where the cut was, else a new one in the project's cut folder.
Result<fs::path> recut_target(const RunRow& run, const Source& first) {
  std::error_code ec;
  fs::path target = run.cut_path;
  if (run.cut_path.empty() || !is_absolute_text(run.cut_path)) {
    fs::path folder =
        (is_absolute_text(run.output_dir) ? fs::path(run.output_dir) : resolve_output_dir()) / "Highlight cut";
    std::string stem = sanitize_folder_name(lossy_utf8(first.path.stem().string())).value_or("Video");
    target = folder / (stem + ".mp4");
    for (int n = 2; fs::exists(target, ec); ++n) target = folder / fmt::format("{} ({}).mp4", stem, n);
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(target.parent_path()), system_failure_sentence(ec.value())));
  return target;
}

// Ids joined by commas, in order, each once.
std::string id_list(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// The run records what it was rendered from; the file goes into place with
// it. On failure the rendered file goes and the library stays as it was.
Result<void> record_recut(LibraryDb& db, int64_t run_id, const RunRow& run, const KeptMoments& moments,
                          const RunHolds& holds, const fs::path& part, const fs::path& target) {
  std::vector<int64_t> kept_ids;
  for (const auto& m : moments.kept) kept_ids.push_back(m.id);
  const std::string signature = id_list(kept_ids), rendered_holds = id_list(holds.good);
  std::error_code ec;
  auto refuse = [&](const std::string& why) -> Result<void> {
    (void)db.exec("ROLLBACK");
    fs::remove(part, ec);
    return fail(fmt::format("Orvy could not write to its library. ({})", why));
  };
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return refuse(r.error());
  {
    Statement up(db.handle(),
                 "UPDATE runs SET cut_path = ?1, cut_signature = ?2, rendered_joins = ?3, rendered_holds = ?4 "
                 "WHERE id = ?5");
    up.text(1, path_text(target)).text(2, signature).text(3, run.joins).text(4, rendered_holds).integer(5, run_id);
    if (!up.run()) return refuse(up.error());
  }
  for (const auto& m : moments.kept) {
    // The window rendered is the moment's span in the cut from now on (an
    // empty one for a moment trimmed to nothing).
    Statement up(db.handle(), "UPDATE segments SET cut_start_ms = ?1, cut_end_ms = ?2 WHERE id = ?3");
    up.integer(1, m.start_ms).integer(2, m.end_ms).integer(3, m.id);
    if (!up.run()) return refuse(up.error());
  }
  fs::rename(part, target, ec);
  if (ec) return refuse(fmt::format("{}: {}", path_text(target), system_failure_sentence(ec.value())));
  if (auto r = db.exec("COMMIT"); !r) return refuse(r.error());
  return {};
}

int run_recut(const RecutArgs& a, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  auto db = open_library_for_writing(resolve_work_dir());
  if (!db) return progress.error(db.error()), 1;
  sqlite3* h = db->handle();
  auto run = read_run(h, a.run_id);
  if (!run) return progress.error(run.error()), 1;
  auto offsets = read_reel_offsets(h, run->run_hash);
  if (!offsets) return progress.error(offsets.error()), 1;
  auto moments = read_kept_moments(h, a.run_id, *offsets);
  if (!moments) return progress.error(moments.error()), 1;
  auto holds = read_holds(h, a.run_id);
  if (!holds) return progress.error(holds.error()), 1;

  const std::vector<std::string> paths = moment_sources(moments->shown);
  auto sources = open_sources(*ffprobe, paths, progress);
  if (!sources) return progress.error(sources.error()), 1;
  CutOptions o = recut_options(*run, a, paths);
  RenderOptions ro = render_options_of(o);
  const AppliedLook applied = apply_cut_look(o, ro, *ffprobe, progress);
  CutPieces cut = cut_pieces(moments->shown, holds->drawn, *sources);
  if (const auto targets = marked_targets(*run); !targets.empty() && o.format == "source")
    if (auto r = mark_featured(targets, moments->shown, *sources, *ffmpeg, cut, progress); !r)
      return progress.error(r.error()), 1;
  // The words are heard for the file beside the cut, and drawn when captions
  // are wanted; a cut with a silent piece has no words to hear unless asked.
  const bool all_sound = std::all_of(cut.pieces.begin(), cut.pieces.end(),
                                     [](const RenderPiece& p) { return p.src->facts.has_audio; });
  auto words = captions_wanted(o) || all_sound ? hear_cut_words(*ffmpeg, cut.pieces, progress)
                                                : Result<std::vector<Word>>(std::vector<Word>{});
  if (!words) return progress.error(words.error()), 1;
  RemoveOnExit captions_file;
  if (captions_wanted(o))
    if (auto r = write_recut_captions(*words, cut.pieces, applied.captions, ro, captions_file, progress); !r)
      return progress.error(r.error()), 1;

  auto target = recut_target(*run, sources->front());
  if (!target) return progress.error(target.error()), 1;
  const fs::path part = target->string() + ".orvy-part";
  progress.report("assemble", 0.0, "Putting the cut together again");
  auto rendered = render_cut(*ffmpeg, cut.pieces, ro, applied.frame, part, [&](double t) {
    progress.report_often("assemble", cut.total_s > 0 ? t / cut.total_s : 0.0, "Putting the cut together again");
  });
  if (!rendered) {
    std::error_code ec;
    fs::remove(part, ec);
    return progress.error(fmt::format("Orvy could not put the cut together. ({})", rendered.error())), 1;
  }
  if (auto r = record_recut(*db, a.run_id, *run, *moments, *holds, part, *target); !r)
    return progress.error(r.error()), 1;
  if (auto r = write_words_beside(*target, *words); !r) progress.note(r.error());
  progress.report("done", 1.0, {},
                  Json{{"cut_path", path_text(*target)},
                       {"run_id", a.run_id},
                       {"moments", moments->shown.size()},
                       {"holds", cut.hold_ids.size()}});
  return 0;
}

}  // namespace

int recut_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto request = read_recut_args(args);
  if (!request) return progress.error(request.error()), 2;
  return run_recut(*request, progress);
}

}  // namespace orvy::worker
