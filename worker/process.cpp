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
#include "store/library_db.h"
#include "media_tools.h"
#include "process.h"
#include "process_plan.h"
#include "progress.h"
#include "people/moment_people.h"
#include "render/captions.h"
#include "render/cut_look.h"
#include "render/cut_render.h"
#include "verbs.h"

namespace orvy::worker {

namespace {



// Fixed to three decimals, so times reach ffmpeg with millisecond precision: 12.3456 becomes
// "12.346".
std::string num(double v) { return fmt::format("{:.3f}", v); }

// `src` points into the caller's list of sources, so that vector must stay alive and unresized
// until the still has been written.
struct StillJob {
  const Source* src;
  double at_s;
  fs::path out;
};

// Pulls the frames, several per ffmpeg run (each input seeks on its own).
Result<void> write_stills(const fs::path& ffmpeg, const std::vector<StillJob>& jobs,
                          const std::function<void(size_t)>& on_batch) {
  // At most twelve inputs are open in one ffmpeg run: 30 jobs become batches 0-11, 12-23 and
  // 24-29. An empty job list starts no ffmpeg at all.
  constexpr size_t kBatch = 12;
  for (size_t from = 0; from < jobs.size(); from += kBatch) {
    on_batch(from);
    size_t to = std::min(jobs.size(), from + kBatch);
    std::vector<std::string> args;
    // One picture from each input: a single decoding thread each keeps the
    // batch small in memory.
    for (size_t k = from; k < to; ++k)
      args.insert(args.end(), {"-threads", "1", "-ss", num(jobs[k].at_s), "-i", jobs[k].src->path.string()});
    // ffmpeg numbers its inputs from zero in each run, hence `k - from`: in the second batch job
    // 14 is input 2. This loop must walk the jobs in the same order as the one above, or pictures
    // would land under the wrong names.
    for (size_t k = from; k < to; ++k)
      args.insert(args.end(), {"-map", fmt::format("{}:v:0", k - from), "-frames:v", "1", "-q:v", "3", "-update", "1",
                               "-f", "image2", "-y", jobs[k].out.string()});
    // The first failing batch ends the work; pictures written by earlier batches stay on disk.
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
    // Only still 01 is probed because numbering starts there, so any earlier set of stills under
    // this stem has that file. If "Trip.mp4" exists, the answer is "Trip (2)", provided that name
    // is free in both folders.
    if (!fs::exists(cut_dir / (s + ".mp4"), ec) && !fs::exists(stills_dir / (s + "_still_01.jpg"), ec)) return s;
  }
}

// The store's statement, under the short name the run's record uses.
using Stmt = Statement;

// Writes one candidate for plan.json. The keys must stay in step with candidate_from, which
// rejects a candidate when one of the plain fields is missing; the three optional fields are
// written as null when unset.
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

// Reads back what candidate_json wrote. A missing key or a wrong type makes the json library
// throw, which is turned into nullopt, so the caller can drop the whole plan instead of working
// with half a candidate.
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
    // The optional fields are type-checked rather than demanded: null and absent both leave them
    // unset.
    if (auto t = j.value("transcript", Json()); t.is_string()) c.transcript = t.get<std::string>();
    if (auto p = j.value("target_presence", Json()); p.is_number()) c.target_presence = p.get<double>();
    if (auto f = j.value("target_facing", Json()); f.is_number()) c.target_facing = f.get<double>();
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}




int run_process(const CutOptions& o, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  // The comma operator reports the error and then makes 1 the returned exit code; the other early
  // exits here use the same form.
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  const fs::path work = resolve_work_dir();
  const fs::path output = resolve_output_dir();

  auto opened = open_sources(*ffprobe, o.paths, progress);
  if (!opened) return progress.error(opened.error()), 1;
  std::vector<Source> sources = std::move(*opened);
  std::vector<MemberSpan> members;
  int64_t offset = 0;
  // Lays the sources end to end on one shared timeline. Lengths of 10.5 s and 4 s give members {0,
  // 10500} and {10500, 4000} and a total of 14500 ms. Rounding each length before adding keeps
  // every offset equal to the sum of the lengths before it.
  for (const auto& s : sources) {
    int64_t d = static_cast<int64_t>(std::llround(s.facts.picture_duration_s() * 1000));
    members.push_back({offset, d});
    offset += d;
  }
  const double reel_s = offset / 1000.0;
  const bool is_reel = sources.size() > 1;
  // A single video is filed under its own hash; several together get a key made from all of them,
  // which also identifies the reel rows written at the end.
  const std::string run_hash = is_reel ? sources_key(sources) : sources.front().file_hash;

  std::string key_text;
  // The zero byte after each part keeps neighbours apart, so "ab","c" and "a","bc" give different
  // keys. A premake run and the later run that wants its result must arrive at the same key, as it
  // names the folder they share.
  for (const auto& a : o.identity) key_text += a + '\0';
  for (const auto& s : sources) key_text += s.file_hash + '\0';
  const fs::path premade_dir = work / "cache" / "premade" / blake2b_hex(key_text, 16);

  const double moment_s = moment_seconds(o.pace);
  // Length of the part the user allows, cut to what exists: from 5 to 100 in a 60 s reel leaves 55
  // s. A range that ends before it starts gives 0.
  double usable_s = reel_s;
  if (o.from_s || o.to_s)
    usable_s = std::max(0.0, std::min(reel_s, o.to_s.value_or(reel_s)) - std::max(0.0, o.from_s.value_or(0.0)));
  const double target_s = target_seconds(o.duration, usable_s);

  std::vector<Candidate> list;
  std::vector<Edges> edges;  // per source, when analysed
  std::vector<size_t> picked;
  bool premade_cut = false;
  if (o.use_premade) {
    // A missing file leaves `plan` null, and text that does not parse gives a discarded value
    // because exceptions are turned off; neither is an object, so both lead to a fresh analysis.
    auto text = read_whole_file(premade_dir / "plan.json");
    auto plan = text ? Json::parse(*text, nullptr, false) : Json();
    std::error_code ec;
    if (plan.is_object() && plan.value("complete", false) && plan["candidates"].is_array() && plan["picked"].is_array()) {
      for (const auto& j : plan["candidates"])
        if (auto c = candidate_from(j)) list.push_back(*c);
      for (const auto& p : plan["picked"])
        if (p.is_number_unsigned() && p.get<size_t>() < list.size()) picked.push_back(p.get<size_t>());
      premade_cut = !o.no_cut && fs::is_regular_file(premade_dir / "cut.mp4", ec);
      // The plan is taken whole or not at all. `picked` holds positions in `list`, so one
      // unreadable candidate would shift every later position; the size check catches that. A plan
      // without its cut is refused too, unless no cut is wanted.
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
  // Stays empty when a kept plan filled `list`, and so does `edges`; later code has to check their
  // size before indexing by member.
  std::vector<Signals> signals;
  if (list.empty()) {
    auto analysed = analyse_sources(*ffmpeg, sources, listen, progress);
    if (!analysed) return progress.error(analysed.error()), 1;
    signals = std::move(*analysed);
  }
  if (list.empty()) {
    // detect
    for (const auto& s : signals) edges.push_back(edges_of(s));
    size_t shots = 0;
    // A source with 3 changes has 4 shots, and one without changes still counts as 1.
    for (const auto& s : signals) shots += s.shot_changes_s.size() + 1;
    progress.report("detect", 1.0, fmt::format("{} shot{}", shots, shots == 1 ? "" : "s"));
    // candidates
    for (size_t i = 0; i < sources.size(); ++i) {
      auto c = candidates_of(i, signals[i], moment_s);
      list.insert(list.end(), c.begin(), c.end());
    }
    // Manual moments are added after this step, so the from and to limits are not applied to them
    // here. With only_manual the automatic candidates are dropped and the list starts again from
    // nothing.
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
      // Featuring can shorten the list, so positions into it are only taken after this block.
      const size_t before = list.size();
      apply_featuring(list, !o.targets.empty(), o.featuring, o.no_people);
      progress.report("people", 1.0, fmt::format("{} of {} moments kept", list.size(), before));
      if (!o.targets.empty() && o.featuring == "only" && list.empty())
        return progress.error("Orvy could not find the people you picked on screen long enough for a cut."), 1;
    }
    // Sorts positions instead of the candidates, leaving `list` in its own order. The stable sort
    // keeps equal scores in list order, so the preview comes out the same each time.
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].score > list[b].score; });
    Json maybe = Json::array();
    for (size_t k = 0; k < std::min<size_t>(order.size(), 8); ++k) {
      const auto& c = list[order[k]];
      // Candidate times count from the start of their own video; the offset moves them onto the
      // shared timeline. With an offset of 10500 ms, a start at 2000 ms is shown as 12.5 s.
      double off = members[c.member].offset_ms / 1000.0;
      maybe.push_back(Json{{"title", nullptr}, {"start_s", off + c.start_ms / 1000.0}, {"end_s", off + c.end_ms / 1000.0}});
    }
    progress.report("rank", 1.0, {}, Json{{"maybe", maybe}, {"cost_usd", 0.0}});
    // select
    SelectRules rules;
    rules.target_s = target_s;
    // Lead-in and lead-out are held between 0 and 5 seconds: a request for 8 becomes 5, and none
    // given means 0.
    rules.lead_in_s = o.lead_in ? std::clamp(*o.lead_in, 0.0, 5.0) : 0.0;
    rules.lead_out_s = o.lead_out ? std::clamp(*o.lead_out, 0.0, 5.0) : 0.0;
    rules.floor = o.floor;
    rules.vary = !o.no_vary;
    rules.only_manual = o.only_manual;
    rules.moment_s = moment_s;
    rules.edges = edges;
    // From here on `list` must not be reordered or shortened: `picked`, the stills' `cand` and
    // `segment_ids` all refer to candidates by position.
    picked = select_moments(list, members, rules);
  }
  if (picked.empty()) return progress.error("Orvy found no moment to use in these videos."), 1;
  double picked_s = 0;
  for (size_t p : picked) picked_s += (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0;
  progress.report("select", 1.0, fmt::format("{} moments, {:.0f} seconds", picked.size(), picked_s));

  // The cut's look: its frame, captions, overlay and music.
  CutOptions ro = o;
  // `ro` is the copy handed to the renderer and later receives the font and captions paths. `o`
  // keeps what was asked for, and the recorded settings are read from it.
  const AppliedLook applied = apply_cut_look(o, ro, *ffprobe, progress);
  const std::string& frame = applied.frame;
  const CaptionLook& caption_look = applied.captions;
  const bool want_captions = captions_wanted(o);
  if (ro.end_card == "card" || ro.end_card == "subscribe") ro.font_path = overlay_font();
  // The words said in the cut, in the cut's own time.
  std::vector<Word> cut_words;
  {
    // `at` is where the current piece begins in the finished cut. With `at` = 6 and a piece cut
    // from 10 to 14 s, a word at 11.0-11.5 lands at 7.0-7.5. One starting at 9.97 is within the
    // 0.05 s allowance and is moved to 6.0; one starting at 13.95 is dropped because under 0.1 s
    // of it would be left. Ends past 14 are clipped. This relies on the pieces being rendered in
    // the order of `picked`.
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
  // Deletes the caption script on every way out of the function, after the renderer has finished
  // with it. An empty path means no script was written, and nothing is removed.
  struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() {
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
    }
  } captions_file;
  // A cut made ahead was rendered with its captions already in the picture, so no script is needed
  // for it.
  if (want_captions && !o.no_cut && !premade_cut) {
    if (cut_words.empty()) {
      progress.report("assemble", 0.0, "no words in this clip");
    } else {
      // The caption canvas takes its shape from the source of the first picked moment, which need
      // not be the first source given.
      const auto& first = sources[list[picked.front()].member].facts;
      auto [w, h] = output_size(o.format, o.size, first.display_width, first.display_height);
      std::error_code ec;
      fs::create_directories(work / "cache", ec);
      // The process id in the name keeps two workers running at once from overwriting each other's
      // script.
      captions_file.path = work / "cache" / fmt::format("captions-{}.ass", ::getpid());
      if (auto r = write_file_atomically(captions_file.path, caption_script(cut_words, caption_look, w, h)); !r)
        return progress.error(fmt::format("Orvy could not write the captions. ({})", r.error())), 1;
      ro.captions_path = captions_file.path.string();
    }
  }
  std::vector<RenderPiece> pieces;
  // Each piece keeps a pointer into `sources`, so that vector must not change size while pieces
  // are in use.
  for (size_t p : picked)
    pieces.push_back({.src = &sources[list[p].member],
                      .start_s = list[p].cut_start_ms / 1000.0,
                      .length_s = (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0,
                      // The arrow is drawn in the video's own shape only, where the box still fits the picture.
                      .mark = o.mark && o.format == "source" ? list[p].target_box : std::nullopt});
  // The renderer reports seconds of the cut finished; dividing by the planned length gives the
  // fraction, with a guard for a length of zero.
  auto on_time = [&](double t) { progress.report_often("assemble", picked_s > 0 ? t / picked_s : 0.0, "Putting the cut together"); };

  // Making ahead stops after filling the cache folder: no project folder is created and no run is
  // recorded. The old folder is cleared first, so a stale plan cannot sit beside a new cut.
  if (o.premake) {
    std::error_code ec;
    fs::remove_all(premade_dir, ec);
    fs::create_directories(premade_dir, ec);
    if (ec) return progress.error(fmt::format("Orvy could not make {}. ({})", path_text(premade_dir), ec.message())), 1;
    if (!o.no_cut) {
      if (auto r = render_cut(*ffmpeg, pieces, ro, frame, premade_dir / "cut.mp4", on_time); !r)
        return progress.error(fmt::format("Orvy could not put the cut together. ({})", r.error())), 1;
    }
    // The plan is written last and atomically. If the render fails or the process dies before
    // this, there is no plan.json, and a later run ignores the folder.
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
    // Only folders that will be used are made: with no cut asked for, just the project folder,
    // plus the stills folder when stills are wanted.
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
    // Moments used in the cut come first, whatever their score; within each group the higher score
    // wins.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (list[a].picked != list[b].picked) return list[a].picked;
      return list[a].score > list[b].score;
    });
    // More stills than moments: further frames at a third and two thirds.
    const double spots[] = {0.5, 0.25, 0.75};
    // Each spot is tried over all candidates before the next one begins. With 3 candidates and 5
    // stills asked, all three give a frame at spot 0.5, then the best two give one at 0.25. No
    // candidate gives more than three, so 2 candidates yield at most 6 stills even if 10 are asked
    // for.
    for (double spot : spots)
      for (size_t i : order) {
        // Leaves only the inner loop; the later spots then stop at their first candidate.
        if (static_cast<int>(shots.size()) >= o.stills) break;
        const auto& c = list[i];
        shots.push_back({i, still_frame_ms(c, spot, c.member < edges.size() ? edges[c.member] : Edges{}), {}});
      }
    // Puts the chosen frames in timeline order before numbering, so still 01 is the earliest and
    // not the best rated.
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
  // The thread works on `jobs` and `stills_done` by reference. Until the join below, `jobs` must
  // not be changed and `stills_done` must not be read. Its batch callback does nothing, so this
  // thread never touches `progress`.
  std::thread stills_puller([&] { stills_done = write_stills(*ffmpeg, jobs, [](size_t) {}); });
  // Destroying a thread that is still joinable ends the process, so this joins it on the early
  // error returns. It is declared after the thread and the data the thread uses, and is therefore
  // destroyed before them.
  struct Joiner {
    std::thread& t;
    ~Joiner() { if (t.joinable()) t.join(); }
  } joiner{stills_puller};
  std::optional<fs::path> cut_path;
  if (!o.no_cut) {
    fs::path target = cut_dir / (stem + ".mp4");
    // The cut is built under a temporary name in the target's own folder. The final rename then
    // stays on one filesystem, and a half-written file never carries the .mp4 name.
    fs::path part = cut_dir / (stem + ".mp4.orvy-part");
    std::error_code ec;
    if (premade_cut) {
      progress.report("assemble", 0.5, "Using the cut made ahead");
      fs::rename(premade_dir / "cut.mp4", part, ec);
      // A rename cannot cross filesystems, and the cache may be on another one than the output, so
      // a copy is tried next. If that fails as well, the flag is cleared and the cut is rendered
      // in the usual way.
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
    // Set only once the file has its final name; the database steps below use it to tell whether a
    // cut exists.
    cut_path = target;
  }
  {
    std::error_code ec;
    // The cache folder for this key goes whether or not its cut was used, and only after the
    // finished cut has been moved into place.
    fs::remove_all(premade_dir, ec);
  }
  if (!jobs.empty()) progress.report("stills", 0.0, "Pulling stills");
  // The explicit join makes `stills_done` ready to read; the guard then finds nothing left to
  // join.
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
  // A manual moment is recorded by its midpoint on the shared timeline: offset 10500 ms with a
  // span of 2000-6000 ms gives 14.5 s.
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
      // Used when the target has no row or its class is not text.
      std::string cls = "person";
      if (q.row()) cls = q.column_if_text(0).value_or(cls);
      picked_targets.push_back(Json{{"id", id}, {"class", cls}});
    }
    // Seconds of the cut in which the picked people are on screen.
    double on_screen_s = 0;
    // Presence weights the length of each piece: 0.5 over a 4 s piece adds 2 s, and a moment
    // without a presence value adds nothing.
    for (size_t p : picked) on_screen_s += list[p].target_presence.value_or(0) * (list[p].cut_end_ms - list[p].cut_start_ms) / 1000.0;
    settings["targets"] = Json{{"mode", o.featuring}, {"picked", picked_targets}, {"on_screen_s", on_screen_s}};
  }
  // IMMEDIATE takes the write lock at once, so a busy database shows up here and not halfway
  // through the inserts. Everything up to COMMIT is one transaction: the run, its segments, stills
  // and reel rows appear together or not at all.
  if (auto r = db->exec("BEGIN IMMEDIATE"); !r) return progress.error(fmt::format("Orvy could not write to its library. ({})", r.error())), 1;
  // Callers pass the error text as an argument, so it is read before ROLLBACK can replace it on
  // the handle.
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
  // Without a cut both columns are null; with one, rendered_holds is an empty string, which is
  // distinct from null.
  run.opt_text(9, cut_path ? std::optional(joins) : std::nullopt).opt_text(10, cut_path ? std::optional(std::string()) : std::nullopt);
  if (!run.run()) return rollback(last_error(h));
  const int64_t run_id = last_insert_id(h);
  // Runs parallel to `list`: entry i is the row id of candidate i, which the signature and the
  // stills need below.
  std::vector<int64_t> segment_ids(list.size(), 0);
  // All candidates are stored, including the ones left out of the cut; auto_selected tells them
  // apart.
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    const auto& src = sources[c.member];
    Stmt seg(h,
             "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
             "heuristic_score, auto_selected, shortlisted, residual_motion, global_motion, speech_density, created_at, "
             "transcript, target_presence, target_facing) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    seg.integer(1, run_id).text(2, src.file_hash).text(3, path_text(src.path)).integer(4, c.start_ms).integer(5, c.end_ms);
    // Cut times are stored only for picked moments; the others get null instead of leftover
    // values.
    if (c.picked) seg.integer(6, c.cut_start_ms).integer(7, c.cut_end_ms);
    else seg.real(6, std::nullopt).real(7, std::nullopt);
    // A manual moment was chosen by hand, so its score is stored as null.
    seg.real(8, c.manual ? std::nullopt : std::optional(c.score)).integer(9, c.picked ? 1 : 0).integer(10, c.shortlisted ? 1 : 0);
    seg.real(11, c.motion).real(12, c.global_motion).real(13, c.voice).text(14, now).opt_text(15, c.transcript);
    seg.real(16, c.target_presence).real(17, c.target_facing);
    if (!seg.run()) return rollback(last_error(h));
    segment_ids[i] = last_insert_id(h);
  }
  if (cut_path) {
    std::vector<int64_t> ids;
    for (size_t p : picked) ids.push_back(segment_ids[p]);
    // Sorting by number makes the signature depend on which segments are in the cut and not on
    // their order: 12, 9, 10 gives "9,10,12".
    std::sort(ids.begin(), ids.end());
    std::string signature;
    for (int64_t id : ids) signature += (signature.empty() ? "" : ",") + std::to_string(id);
    Stmt up(h, "UPDATE runs SET cut_signature = ?1 WHERE id = ?2");
    up.text(1, signature).integer(2, run_id);
    if (!up.run()) return rollback(last_error(h));
  }
  for (const auto& shot : shots) {
    Stmt st(h,
            "INSERT INTO stills (run_id, segment_id, file_hash, frame_ms, output_path, category, chosen) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'moment', 1)");
    st.integer(1, run_id).integer(2, segment_ids[shot.cand]).text(3, sources[list[shot.cand].member].file_hash);
    st.integer(4, shot.frame_ms).text(5, path_text(shot.out));
    if (!st.run()) return rollback(last_error(h));
  }
  if (is_reel) {
    // A blank project name falls back to the file stem. On a repeated run over the same videos
    // only the duration is updated, so the reel keeps its first name and creation time.
    std::string reel_name = trim_ws(lossy_utf8(o.project_name)).empty() ? stem : trim_ws(lossy_utf8(o.project_name));
    Stmt reel(h,
              "INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES (?1, ?2, ?3, ?4) "
              "ON CONFLICT(file_hash) DO UPDATE SET duration_s = excluded.duration_s");
    reel.text(1, run_hash).text(2, reel_name).real(3, reel_s).text(4, now);
    if (!reel.run()) return rollback(last_error(h));
    // The old members are removed first, so a repeated run replaces them instead of adding a
    // second set.
    Stmt clear(h, "DELETE FROM reel_members WHERE reel_hash = ?1");
    clear.text(1, run_hash);
    if (!clear.run()) return rollback(last_error(h));
    for (size_t i = 0; i < sources.size(); ++i) {
      Stmt m(h,
             "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
      m.text(1, run_hash).integer(2, static_cast<int64_t>(i)).text(3, sources[i].file_hash).text(4, path_text(sources[i].path));
      m.integer(5, members[i].offset_ms).integer(6, members[i].duration_ms);
      if (!m.run()) return rollback(last_error(h));
    }
  }
  if (auto r = db->exec("COMMIT"); !r) return rollback(r.error());

  // Sent only after the commit, so the run_id it carries can already be looked up by whoever reads
  // it.
  progress.report("done", 1.0, {},
                  Json{{"cut_path", cut_path ? Json(path_text(*cut_path)) : Json(nullptr)},
                       {"stills_dir", shots.empty() ? Json(nullptr) : Json(path_text(stills_dir))},
                       {"cost_usd", 0.0},
                       {"run_id", run_id}});
  return 0;
}

}  // namespace

// Exit codes: 2 when the arguments do not parse, 1 when the run itself fails, 0 on success.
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
