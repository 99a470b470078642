/*
 * Turns a `run_pipeline` call into one run of the worker and its outcome into the answer. The
 * call's arguments are read into a request, which is checked and then merged with the user's
 * settings into a flat argument list. Where both have a say, the request generally wins over the
 * settings, and a look wins over both. Optional values that are blank, unknown or out of range are
 * mostly left out without an error, so that the worker sees no flag for them.
 */
#include "run/pipeline.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "host/app.h"
#include "run/launcher.h"
#include "run/run_state.h"
#include "run/stopped_runs.h"

namespace orvy::run {

namespace {

// The match is exact and case-sensitive: "Funny" isn't a focus, and the caller then drops the
// flag.
bool is_focus(std::string_view f) {
  return f == "funny" || f == "action" || f == "reactions" || f == "quiet" || f == "stories" || f == "advice";
}

// Decides only whether a value is passed, not how: joins and look_for are trimmed when they are
// added, while pace, at and name go out with their blanks.
bool has_text(const std::optional<std::string>& s) { return s && !trim_ws(*s).empty(); }

}  // namespace

Result<PipelineRequest> read_pipeline_request(const host::CommandCall& call) {
  PipelineRequest r;
// Reads one argument and leaves the enclosing function at the first failure, so the order of the
// lines below decides which error is reported when several arguments are wrong. A type with a bare
// comma in its template list would split into two macro arguments.
#define ORVY_READ(dest, kind, key)              \
  do {                                          \
    auto v = call.kind(key);                    \
    if (!v) return fail(v.error());             \
    dest = std::move(*v);                       \
  } while (0)
  ORVY_READ(r.paths, template arg<std::vector<std::string>>, "paths");
  ORVY_READ(r.duration, template arg<std::string>, "duration");
  ORVY_READ(r.preset, template arg<std::string>, "preset");
  ORVY_READ(r.pace, template opt<std::string>, "pace");
  ORVY_READ(r.joins, template opt<std::string>, "joins");
  ORVY_READ(r.stills, template arg<uint32_t>, "stills");
  ORVY_READ(r.use_api, template arg<bool>, "useApi");
  ORVY_READ(r.fast, template arg<bool>, "fast");
  // Shared by the optional switches. Each read overwrites it, with nothing when the argument is
  // absent, so a value can't carry over from the switch before; it must be copied out before the
  // next read.
  std::optional<bool> flag;
  ORVY_READ(flag, template opt<bool>, "noCut");
  r.no_cut = flag.value_or(false);
  ORVY_READ(r.at, template opt<std::string>, "at");
  ORVY_READ(flag, template opt<bool>, "onlyManual");
  r.only_manual = flag.value_or(false);
  ORVY_READ(r.name, template opt<std::string>, "name");
  ORVY_READ(r.look_for, template opt<std::string>, "lookFor");
  ORVY_READ(r.focus, template opt<std::string>, "focus");
  std::optional<std::vector<int64_t>> targets;
  ORVY_READ(targets, template opt<std::vector<int64_t>>, "targets");
  r.targets = targets.value_or(std::vector<int64_t>{});
  ORVY_READ(r.featuring, template opt<std::string>, "featuring");
  ORVY_READ(flag, template opt<bool>, "noPeople");
  r.no_people = flag.value_or(false);
  ORVY_READ(flag, template opt<bool>, "mark");
  r.mark = flag.value_or(false);
  ORVY_READ(r.from_s, template opt<double>, "fromS");
  ORVY_READ(r.to_s, template opt<double>, "toS");
  ORVY_READ(flag, template opt<bool>, "brand");
  r.brand = flag.value_or(false);
  ORVY_READ(r.kit, template opt<std::string>, "kit");
  ORVY_READ(r.format, template opt<std::string>, "format");
  ORVY_READ(flag, template opt<bool>, "premake");
  r.premake = flag.value_or(false);
  ORVY_READ(r.file_hash, template opt<std::string>, "fileHash");
#undef ORVY_READ
  // The look comes last, so its errors show only when the other arguments were read without one.
  auto look = read_cut_look(call);
  if (!look) return fail(look.error());
  r.look = std::move(*look);
  return r;
}

std::vector<std::string> project_name_args(const std::optional<std::string>& key, const settings::Settings& s) {
  if (!key) return {};
  auto it = s.project_names.find(*key);
  if (it == s.project_names.end()) return {};
  // The folder a rename recorded is where later results go; a name the
  // folder never followed is the worker's to clean.
  if (!trim_ws(it->second.folder).empty()) return {"--project-name", it->second.folder};
  if (!trim_ws(it->second.name).empty()) return {"--project-name", it->second.name};
  return {};
}

std::vector<std::string> project_name_args(const std::optional<std::string>& key) {
  if (!key) return {};
  return project_name_args(key, settings::load_settings());
}

std::vector<std::string> time_range_args(std::optional<double> from_s, std::optional<double> to_s) {
  std::vector<std::string> out;
  auto add = [&](const char* flag, std::optional<double> v) {
    // Each end is judged alone and the two aren't compared. Zero passes, NaN and infinity don't:
    // 12 gives "12.000", -1 gives no flag.
    if (v && std::isfinite(*v) && *v >= 0) out.insert(out.end(), {flag, fmt::format("{:.3f}", *v)});
  };
  add("--from", from_s);
  add("--to", to_s);
  return out;
}

std::string plain_decimal(double v) {
  // Tries ever more decimals until the text reads back as exactly v: 0.25 fails as "0" and "0.2"
  // and is returned as "0.25". Fixed notation keeps exponents out, so 0.00001 isn't written as
  // 1e-05. A value that needs more than 17 decimals is rounded to 17.
  for (int digits = 0; digits <= 17; ++digits) {
    std::string s = fmt::format("{:.{}f}", v, digits);
    if (std::strtod(s.c_str(), nullptr) == v) return s;
  }
  return fmt::format("{:.17f}", v);
}

std::vector<std::string> pipeline_worker_args(const PipelineRequest& r, const settings::Settings& s) {
  // A copy, because the request may replace the format for this run only.
  settings::Advanced work = s.advanced;
  bool captions = work.captions;
  if (r.format && is_cut_format(*r.format)) work.format = *r.format;
  if (r.look) {
    const auto& c = r.look->captions;
    // A look decides about captions either way: a style in this list turns them on, and another
    // value, such as "none", turns them off even when the settings have them on.
    captions = c == "bold" || c == "pop" || c == "plain" || c == "subtitle" || c == "box" || c == "karaoke" || c == "one";
    if (is_cut_format(r.look->shape)) work.format = r.look->shape;
  }
  std::optional<std::string> transcription;
  // Captions need the words, so they force transcription whatever the preset. With both switches
  // off, "speech" still asks for it, "action" forbids it, and "auto" adds neither flag.
  if (s.transcribe || captions) transcription = "--transcribe";
  else if (r.preset == "speech") transcription = "--transcribe";
  else if (r.preset != "auto") transcription = "--no-transcribe";

  std::vector<std::string> a = {"process"};
  a.insert(a.end(), r.paths.begin(), r.paths.end());
  a.push_back("--project-folder");
  auto project = project_name_args(r.file_hash, s);
  a.insert(a.end(), project.begin(), project.end());
  a.push_back("--no-draft");
  a.insert(a.end(), {"--duration", r.duration, "--prefer", r.preset, "--stills", std::to_string(r.stills)});
  if (has_text(r.pace)) a.insert(a.end(), {"--pace", *r.pace});
  if (has_text(r.joins)) a.insert(a.end(), {"--joins", trim_ws(*r.joins)});
  if (!r.use_api) a.push_back("--no-api");
  if (has_text(r.look_for)) a.insert(a.end(), {"--look-for", trim_ws(*r.look_for)});
  if (r.focus && is_focus(*r.focus)) a.insert(a.end(), {"--focus", *r.focus});
  if (r.fast) a.push_back("--fast");
  if (r.no_cut) a.push_back("--no-cut");
  if (has_text(r.at)) a.insert(a.end(), {"--at", *r.at});
  if (r.only_manual) a.push_back("--only-manual");
  // "only" is softened to "mostly" when the settings say so; other modes aren't touched.
  std::string mode = r.featuring.value_or("");
  if (mode == "only" && s.advanced.featuring == "mostly") mode = "mostly";
  mode = trim_ws(mode);
  // The people flags go out together or not at all: without targets, or with a mode that doesn't
  // narrow such as "anyone", --mark is dropped as well. Targets 3 and 7 become "3,7".
  if (!r.targets.empty() && targets_mode_narrows(mode)) {
    std::string ids;
    for (int64_t id : r.targets) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    a.insert(a.end(), {"--targets", ids, "--featuring", mode});
    if (r.mark) a.push_back("--mark");
  }
  if (r.no_people) a.push_back("--no-people");
  auto range = time_range_args(r.from_s, r.to_s);
  a.insert(a.end(), range.begin(), range.end());
  if (!s.hwaccel) a.push_back("--no-hwaccel");
  auto format = output_format_args(work);
  a.insert(a.end(), format.begin(), format.end());
  // Another value, "Picky" with a capital included, adds no --floor.
  if (work.picky == "relaxed") a.insert(a.end(), {"--floor", "0.35"});
  else if (work.picky == "picky") a.insert(a.end(), {"--floor", "0.55"});
  auto seconds = [&](const char* flag, std::optional<double> v) {
    // Both ends of 0 to 5 are allowed; a value outside is dropped, not clamped, so 6 gives no
    // flag.
    if (v && *v >= 0 && *v <= 5) a.insert(a.end(), {flag, plain_decimal(*v)});
  };
  seconds("--lead-in", work.lead_in);
  seconds("--lead-out", work.lead_out);
  seconds("--fade-length", work.fade_length);
  if (captions) a.push_back("--burn-captions");
  if (!work.vary) a.push_back("--no-vary");
  // Without a cut there is nothing to style, so the style flags and the look are left out;
  // --burn-captions and the format flags above don't depend on this.
  if (!r.no_cut) {
    auto style = resolve_clip_style(s, r.kit);
    auto flags = cut_style_args(style, r.brand, captions);
    a.insert(a.end(), flags.begin(), flags.end());
    if (r.look) a.insert(a.end(), {"--look", overlay_settings_json(style, *r.look)});
  }
  if (transcription) a.push_back(*transcription);
  if (has_text(r.name)) a.insert(a.end(), {"--name", *r.name});
  a.push_back(r.premake ? "--premake" : "--use-premade");
  return a;
}

Result<Json> run_pipeline(host::CommandCall& call) {
  auto r = read_pipeline_request(call);
  if (!r) return fail(r.error());
  if (auto ok = require_absolute_paths(r->paths); !ok) return fail(ok.error());
  if (r->paths.empty()) return fail("Nothing to cut \u2014 no source was given.");
  // Only requests made ahead are held to this setting; a cut the user asks for runs regardless.
  if (r->premake && !settings::load_settings().make_ahead) return fail("Making ahead is switched off in Settings.");
  const settings::Settings s = settings::load_settings();
  // A cut made ahead runs in the background and may give way to another run; one the user asked
  // for does neither.
  WorkerRequest request{.args = pipeline_worker_args(*r, s), .replaceable = r->premake, .background = r->premake};
  // A run the user asked for is marked while it goes, so that one cut short
  // by Orvy's end reads as stopped at the next start.
  const bool marked = !r->premake && r->file_hash && mark_run_started(*r->file_hash);
  auto outcome = run_worker_verb(call.app(), request);
  // Cleared before the outcome is looked at, so a run that failed leaves no mark either. While the
  // app is closing the mark stays, as that is what the next start reads.
  if (marked && !call.app().state<RunState>().closing.load()) clear_run_mark(*r->file_hash);
  // Fails only when there is no outcome to report. A worker that ended with an error code is still
  // an answer, with ok false and that code.
  if (!outcome) return fail(outcome.error());
  return worker_outcome_to_json(*outcome);
}

}  // namespace orvy::run
