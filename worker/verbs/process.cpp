// process <path>… [options]: analyses the videos, picks the moments that fill
// the asked length, renders the highlight cut and the stills into the output
// folder's project layout, and records the run in orvy.db. A run that
// listens hears the moments in the running first, so the cut is ready (and
// recorded) before the rest of what is said is heard for the timeline.
#include "verbs/process.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "files.h"
#include "folders.h"
#include "media_tools.h"
#include "render/cut_look.h"
#include "verbs/process_run.h"

namespace orvy::worker {

namespace {

// The plan of a cut made ahead with the same arguments: its candidates, the
// picked ones and, unless no cut is asked, the cut itself.
void take_premade(ProcessRun& run) {
  auto text = read_whole_file(run.premade_dir / "plan.json");
  auto plan = text ? parse_json_bounded(*text) : Json();
  if (!plan.is_object() || !plan.value("complete", false) || !plan["candidates"].is_array() || !plan["picked"].is_array())
    return;
  for (const auto& j : plan["candidates"])
    if (auto c = candidate_from(j)) run.list.push_back(*c);
  for (const auto& p : plan["picked"])
    if (p.is_number_unsigned() && p.get<size_t>() < run.list.size()) run.picked.push_back(p.get<size_t>());
  std::error_code ec;
  run.premade_cut = !run.o.no_cut && fs::is_regular_file(run.premade_dir / "cut.mp4", ec);
  if (run.list.size() != plan["candidates"].size() || run.picked.empty() || (!run.o.no_cut && !run.premade_cut)) {
    run.list.clear();
    run.picked.clear();
    run.premade_cut = false;
  }
}

int run_process(const CutOptions& o, Progress& progress) {
  ProcessRun run(o, progress);
  auto failed = [&](const Result<void>& r) {
    if (!r) progress.error(r.error());
    return !r;
  };
  if (failed(plan_run(run))) return 1;
  if (run.list.empty() && (failed(analyse_run(run)) || failed(choose_moments(run)))) return 1;
  hear_while_rendering(run);
  if (failed(render_run(run))) return 1;
  if (o.premake) {
    // A cut made ahead is taken whole later: its moments are heard now.
    if (failed(hear_the_rest(run)) || failed(keep_premade(run))) return 1;
    progress.report("done", 1.0, {}, Json{{"cut_path", nullptr}, {"stills_dir", nullptr}, {"cost_usd", 0.0}});
    return 0;
  }
  if (failed(record_run(run))) return 1;
  const Json outputs = {{"cut_path", run.cut_path ? Json(path_text(*run.cut_path)) : Json(nullptr)},
                        {"stills_dir", run.shots.empty() ? Json(nullptr) : Json(path_text(run.stills_dir))},
                        {"cost_usd", 0.0},
                        {"run_id", run.run_id}};
  if (run.listen || cut_words_to_hear(run)) {
    // The cut and its record are in place: a run stopped from here on keeps
    // them. What is heard from here: the rest of the videos, or only the cut.
    Json ready = outputs;
    ready["hears"] = run.listen ? "rest" : "cut";
    progress.report("ready", 1.0, run.cut_path ? "The cut is ready" : "The moments are ready", ready);
    if (run.listen && (failed(hear_the_rest(run)) || failed(record_words(run)))) return 1;
  }
  // The cut's words, beside it: those heard, or else heard from the cut itself.
  if (auto r = write_cut_words(run); !r) progress.note(r.error());
  progress.report("done", 1.0, {}, outputs);
  return 0;
}

}  // namespace

Result<void> plan_run(ProcessRun& run) {
  const CutOptions& o = run.o;
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return fail(ffprobe.error());
  run.ffmpeg = *ffmpeg;
  run.ffprobe = *ffprobe;
  run.work = resolve_work_dir();
  run.output = resolve_output_dir();

  auto opened = open_sources(run.ffprobe, o.paths, run.progress);
  if (!opened) return fail(opened.error());
  run.sources = std::move(*opened);
  int64_t offset = 0;
  for (const auto& s : run.sources) {
    int64_t d = static_cast<int64_t>(std::llround(s.facts.picture_duration_s() * 1000));
    run.members.push_back({offset, d});
    offset += d;
  }
  run.reel_s = offset / 1000.0;
  run.is_reel = run.sources.size() > 1;
  run.run_hash = run.is_reel ? sources_key(run.sources) : run.sources.front().file_hash;

  std::string key_text;
  for (const auto& a : o.identity) key_text += a + '\0';
  for (const auto& s : run.sources) key_text += s.file_hash + '\0';
  run.premade_dir = run.work / "cache" / "premade" / blake2b_hex(key_text, 16);

  run.moment_s = moment_seconds(o.pace);
  double usable_s = run.reel_s;
  if (o.from_s || o.to_s)
    usable_s = std::max(0.0, std::min(run.reel_s, o.to_s.value_or(run.reel_s)) - std::max(0.0, o.from_s.value_or(0.0)));
  run.target_s = target_seconds(o.duration, usable_s);
  // Listening to what is said: asked for, or wanted for captions or for a
  // focus on what people say. (English only.)
  run.listen = o.transcribe.value_or(o.prefer == "speech" || o.focus == "stories" || o.focus == "advice" ||
                                     captions_wanted(o));
  if (o.use_premade) take_premade(run);
  if (!run.list.empty()) run.listen = false;  // the plan made ahead was heard whole
  return {};
}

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
