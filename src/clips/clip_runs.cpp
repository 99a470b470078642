/*
 * Turns clip commands from the interface into argument lists for the worker and hands them to the
 * launcher. A command reads and type-checks its arguments first, then loads settings, lays the
 * request's own choices over them, builds the list and runs it through one shared helper. Checking
 * is split in two: a member of the wrong type fails the command, while a well-typed choice that
 * isn't in the tables below is left out without an error. Choices made for one request change only
 * a copy of the settings, so nothing here writes them back.
 */
#include "clips/clip_runs.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"
#include "run/launcher.h"
#include "run/look_args.h"
#include "run/pipeline.h"
#include "settings/stored_keys.h"

namespace orvy::clips {

namespace {

// Exact, case-sensitive match; the table's length is deduced, so a table can grow without a change
// here.
template <size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

constexpr std::array<std::string_view, 6> kKinds = {"podcast", "stream", "vlog", "talk", "interview", "sport"};
constexpr std::array<std::string_view, 7> kFocuses = {"funny", "advice", "stories", "opinions",
                                                      "action", "reactions", "quiet"};
// Wider than kLengthFlags on purpose of use: "auto" and "any" may replace the stored length but
// send no flag. With "60s" stored and "auto" asked, find_clips_args passes no --length at all.
constexpr std::array<std::string_view, 8> kAskLengths = {"auto", "any", "short", "medium", "long", "30s", "60s", "90s"};
constexpr std::array<std::string_view, 6> kLengthFlags = {"30s", "60s", "90s", "short", "medium", "long"};
constexpr std::array<std::string_view, 4> kFormats = {"source", "16:9", "9:16", "1:1"};
// "none" has to be listed so that a save can switch stored captions off; clip_style_args then
// sends no --captions for it.
constexpr std::array<std::string_view, 8> kCaptions = {"bold", "pop", "plain", "subtitle", "box", "karaoke", "one", "none"};
constexpr std::array<std::string_view, 5> kColours = {"yellow", "fern", "lilac", "coral", "white"};
constexpr std::array<std::string_view, 6> kLanguages = {"en", "es", "fr", "de", "pt", "ja"};

// Only a run_worker_verb error becomes a command error; any outcome it does return is answered as
// JSON.
Result<Json> run_slot(host::CommandCall& call, run::WorkerRequest request) {
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

// The arguments both save commands take.
struct SaveAsk {
  std::vector<std::string> paths;
  std::vector<uint32_t> ranks;
  std::optional<std::string> format, captions, file_hash, kit;
};

// `kit_first` changes only which of the two is read first, and so which error is reported when
// both have the wrong type. save_clips reads fileHash first, premake_clips reads kit first.
Result<SaveAsk> read_save_ask(const host::CommandCall& call, bool kit_first) {
  SaveAsk a;
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  a.paths = std::move(*paths);
  auto ranks = call.arg<std::vector<uint32_t>>("ranks");
  if (!ranks) return fail(ranks.error());
  a.ranks = std::move(*ranks);
  auto text = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    auto v = call.opt<std::string>(key);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  if (auto r = text("format", a.format); !r) return fail(r.error());
  if (auto r = text("captions", a.captions); !r) return fail(r.error());
  for (const char* key : kit_first ? std::array{"kit", "fileHash"} : std::array{"fileHash", "kit"})
    if (auto r = text(key, std::string_view(key) == "kit" ? a.kit : a.file_hash); !r) return fail(r.error());
  return a;
}

// The render style with this save's format and captions laid over it.
settings::ClipStyle save_style(const settings::Settings& s, const SaveAsk& a) {
  settings::ClipStyle style = clip_render_style(s, a.kit, a.file_hash);
  // An unlisted value leaves the settings' choice standing: a format of "4:3" is ignored and the
  // style keeps the format it had.
  if (a.format && one_of(*a.format, kFormats)) style.format = *a.format;
  if (a.captions && one_of(*a.captions, kCaptions)) style.captions = *a.captions;
  return style;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

// Three results are kept apart: an error for a malformed ask, an empty optional when no ask was
// given, and a filled ClipAsk. Only types are checked here; find_clips_args decides which values
// count.
Result<std::optional<ClipAsk>> read_clip_ask(const host::CommandCall& call) {
  auto raw = call.opt<Json>("ask");
  if (!raw) return fail(raw.error());
  if (!*raw) return std::optional<ClipAsk>();
  const Json& v = **raw;
  auto bad = [&](const std::string& why) { return fail(call.refuse("ask", why)); };
  if (!v.is_object())
    return bad(fmt::format("invalid type: {}, expected struct ClipAsk", host::describe_json(v)));
  ClipAsk ask;
  std::string why;
  // A member that is null counts as one that isn't there.
  auto member = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  // True for an absent member, leaving `out` as it was; false only when decoding fails, with the
  // reason in `why`.
  auto take = [&]<class T>(const char* key, std::optional<T>& out) {
    const Json* m = member(key);
    if (!m) return true;
    auto x = host::decode<T>(*m, why);
    if (x) out = std::move(*x);
    return x.has_value();
  };
  if (!take("kind", ask.kind)) return bad(why);
  if (const Json* m = member("count")) {
    auto n = host::decode<uint32_t>(*m, why);
    if (!n) return bad(why);
    ask.count = *n;
  }
  // The chain stops at the first failure, so `why` still describes that member when it is
  // reported.
  if (!take("focus", ask.focus) || !take("lookFor", ask.look_for) || !take("length", ask.length) ||
      !take("fromS", ask.from_s) || !take("toS", ask.to_s))
    return bad(why);
  std::optional<bool> flag;
  if (!take("noPeople", flag)) return bad(why);
  ask.no_people = flag.value_or(false);
  // `take` doesn't touch its target when the member is absent. Without this reset, an ask with
  // noPeople true and no "more" would set `more` as well.
  flag.reset();
  if (!take("more", flag)) return bad(why);
  ask.more = flag.value_or(false);
  return std::optional<ClipAsk>(std::move(ask));
}

// Without a usable credential, use_api is switched off in the returned copy. find_clips_args then
// sends --no-api and drops kind, focus and look-for, and clip_style_args drops the language.
settings::Settings load_clip_settings(host::App& app) {
  settings::Settings s = settings::load_settings();
  if (s.use_api && !settings::worker_ai_credential(app)) s.use_api = false;
  return s;
}

std::vector<std::string> find_clips_args(const std::vector<std::string>& paths, const std::optional<ClipAsk>& ask,
                                         settings::Settings s) {
  if (ask && ask->length && one_of(*ask->length, kAskLengths)) s.clip_style.length = *ask->length;
  std::vector<std::string> a = {"clips"};
  append(a, paths);
  if (!s.use_api) a.push_back("--no-api");
  if (one_of(s.clip_style.length, kLengthFlags)) append(a, {"--length", s.clip_style.length});
  if (ask) {
    // Held to 1..30: a count of 0 is sent as 1 and 45 as 30. No count sends no flag.
    if (ask->count) append(a, {"--count", std::to_string(*ask->count == 0 ? 1 : std::min<uint32_t>(*ask->count, 30))});
    if (ask->no_people) a.push_back("--no-people");
    if (ask->more) a.push_back("--more");
    if (s.use_api) {
      if (ask->kind && one_of(*ask->kind, kKinds)) append(a, {"--kind", *ask->kind});
      if (ask->focus && one_of(*ask->focus, kFocuses)) append(a, {"--focus", *ask->focus});
      if (ask->look_for) {
        // Repaired before it is measured, and trimmed before it is cut, so leading blanks don't
        // use up the 300. Text that is only blanks sends no flag.
        std::string said = cut_scalars(trim_ws(lossy_utf8(*ask->look_for)), 300);
        if (!said.empty()) append(a, {"--look-for", said});
      }
    }
    append(a, run::time_range_args(ask->from_s, ask->to_s));
  }
  if (s.tighten_clips) a.push_back("--tighten");
  return a;
}

// Later layers win: the settings with the kit, then the members this project has set. An unset
// member, or a hook place other than the three named, keeps the earlier layer's value.
settings::ClipStyle clip_render_style(const settings::Settings& s, const std::optional<std::string>& kit,
                                      const std::optional<std::string>& file_hash) {
  settings::ClipStyle style = run::resolve_clip_style(s, kit);
  if (!file_hash) return style;
  auto it = s.project_styles.find(*file_hash);
  if (it == s.project_styles.end()) return style;
  const settings::ProjectStyle& p = it->second;
  if (p.hook) style.hook = *p.hook;
  if (p.hook_place && (*p.hook_place == "top" || *p.hook_place == "middle" || *p.hook_place == "bottom"))
    style.hook_place = *p.hook_place;
  if (p.broll) style.broll = *p.broll;
  if (p.punch_ins) style.punch_ins = *p.punch_ins;
  return style;
}

std::vector<std::string> quality_sound_args(const settings::Settings& s) {
  std::vector<std::string> all = run::output_format_args(s.advanced), out;
  // Steps by two because the list is read as flag and value pairs; a flag without a value in it
  // would shift every pair after it. --format and --size are left out here, and clip_style_args
  // adds a clip's own --format.
  for (size_t i = 0; i + 1 < all.size(); i += 2)
    if (all[i] != "--format" && all[i] != "--size") append(out, {all[i], all[i + 1]});
  return out;
}

std::vector<std::string> clip_style_args(const settings::ClipStyle& style, bool ai_on) {
  std::vector<std::string> a;
  if (one_of(style.format, kFormats)) append(a, {"--format", style.format});
  if (style.frame == "centre" || style.frame == "fit") append(a, {"--frame", style.frame});
  if (one_of(style.captions, kCaptions) && style.captions != "none") append(a, {"--captions", style.captions});
  // A hex colour is passed as written. "yellow" is a known name but sends no flag, and an unknown
  // name sends none either.
  if (run::is_hex_colour(style.highlight) || (one_of(style.highlight, kColours) && style.highlight != "yellow"))
    append(a, {"--highlight", style.highlight});
  if (style.brand && (style.end_card == "card" || style.end_card == "subscribe"))
    append(a, {"--end-card", style.end_card});
  append(a, run::caption_args(style));
  if (style.hook) {
    a.push_back("--hook");
    // Only "middle" is sent; "top" and "bottom" both give --hook with no place.
    if (style.hook_place == "middle") append(a, {"--hook-place", "middle"});
  }
  if (style.punch_ins) a.push_back("--punch-ins");
  if (style.editor_files) a.push_back("--editor-files");
  if (style.broll) a.push_back("--broll");
  // With brand off, the progress bar, logo and end text stay out even when the style has them set,
  // as the end card does above.
  if (style.brand) {
    if (style.progress_bar) a.push_back("--progress-bar");
    append(a, run::logo_args(style));
    std::string end_text = trim_ws(lossy_utf8(style.end_text));
    // A logo card says its text too, as the preview shows it.
    if ((style.end_card == "subscribe" || style.end_card == "card") && !end_text.empty())
      append(a, {"--end-text", cut_scalars(end_text, 80)});
  }
  if (ai_on && one_of(style.language, kLanguages)) append(a, {"--language", style.language});
  return a;
}

std::vector<std::string> save_clips_args(const std::vector<std::string>& paths, const std::vector<uint32_t>& ranks,
                                         const std::vector<std::string>& tail) {
  std::vector<std::string> a = {"save-clips"};
  append(a, paths);
  std::string only;
  // Ranks keep their order and repeats, and zeros are skipped: {3, 0, 5} gives "3,5". When nothing
  // is left, --only isn't sent.
  for (uint32_t r : ranks)
    if (r != 0) only += (only.empty() ? "" : ",") + std::to_string(r);
  if (!only.empty()) append(a, {"--only", only});
  append(a, tail);
  return a;
}

Result<Json> find_clips(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto ask = read_clip_ask(call);
  if (!ask) return fail(ask.error());
  // Runs after the ask is read, so a malformed ask is reported ahead of a bad path.
  if (auto ok = run::require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return fail("Nothing to find clips in \u2014 no video was given.");
  auto args = find_clips_args(*paths, *ask, load_clip_settings(call.app()));
  return run_slot(call, {.args = std::move(args), .replaceable = false, .background = false});
}

Result<Json> clip_previews(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  if (auto ok = run::require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return fail("Nothing to make previews for \u2014 no video was given.");
  std::vector<std::string> args = {"clip-previews"};
  append(args, *paths);
  return run_slot(call, {.args = std::move(args), .replaceable = true, .background = false});
}

Result<Json> save_clips(host::CommandCall& call) {
  auto a = read_save_ask(call, false);
  if (!a) return fail(a.error());
  if (auto ok = run::require_absolute_paths(a->paths); !ok) return fail(ok.error());
  if (a->paths.empty()) return fail("Nothing to save clips from \u2014 no video was given.");
  const settings::Settings s = load_clip_settings(call.app());
  std::vector<std::string> tail = quality_sound_args(s);
  append(tail, clip_style_args(save_style(s, *a), s.use_api));
  tail.push_back("--project-folder");
  append(tail, run::project_name_args(a->file_hash, s));
  tail.push_back("--use-premade");
  return run_slot(call, {.args = save_clips_args(a->paths, a->ranks, tail), .replaceable = false, .background = false});
}

Result<Json> premake_clips(host::CommandCall& call) {
  auto a = read_save_ask(call, true);
  if (!a) return fail(a.error());
  if (auto ok = run::require_absolute_paths(a->paths); !ok) return fail(ok.error());
  // Ranks are required here, unlike in save_clips, where an empty list simply sends no --only.
  if (a->paths.empty() || a->ranks.empty()) return fail("Nothing to make ahead.");
  const settings::Settings s = load_clip_settings(call.app());
  // Checked after the arguments, so a malformed or empty request gets its own message even with
  // making ahead switched off.
  if (!s.make_ahead) return fail("Making ahead is switched off in Settings.");
  std::vector<std::string> tail = quality_sound_args(s);
  append(tail, clip_style_args(save_style(s, *a), s.use_api));
  tail.push_back("--premake");
  return run_slot(call, {.args = save_clips_args(a->paths, a->ranks, tail), .replaceable = true, .background = true});
}

Result<Json> recut(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto look = run::read_cut_look(call);
  if (!look) return fail(look.error());
  auto kit = call.opt<std::string>("kit");
  if (!kit) return fail(kit.error());
  std::vector<std::string> args = {"recut", std::to_string(*run_id)};
  // `look` is a result holding an optional. When no look was given, settings aren't loaded and the
  // kit, though still type-checked, has no effect.
  if (*look) {
    const settings::Settings s = settings::load_settings();
    // The kit's style with the look laid over it travels as JSON text in a single argument.
    args.insert(args.end(), {"--look", run::overlay_settings_json(run::resolve_clip_style(s, *kit), **look)});
  }
  return run_slot(call, {.args = std::move(args), .replaceable = false, .background = false});
}

}  // namespace orvy::clips
