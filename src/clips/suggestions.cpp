/*
 * Gets suggestions for a clip by running the worker program and reading the last JSON line it
 * prints. Hook lines and shot ideas share one path: `read_clip_at`, then `ask_worker` with the
 * texts of its `Suggestion`, then a store function that edits the clip through `change_clip`. The
 * clip-list lock is taken only after the worker has finished, so a slow answer does not hold it,
 * and the clip is then looked up by its times in the list as it stands. `broll_looks` stores
 * nothing and hands the worker's answer on.
 */
#include "clips/suggestions.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "clips/clip_edit.h"
#include "clips/clip_storage.h"
#include "core/file_hash_text.h"
#include "core/text.h"
#include "core/time.h"
#include "library/clip_list_lock.h"
#include "run/discovery.h"
#include "run/launcher.h"
#include "run/pipeline.h"
#include "settings/settings.h"
#include "settings/stored_keys.h"

namespace orvy::clips {

namespace {

constexpr const char* kUnknownVideo = "That isn't a video Orvy knows.";
constexpr const char* kMissingWorker = "Part of Orvy is missing. Reinstalling Orvy fixes it.";
// Covers both a list without a `clips` array and a list where no clip has the asked times.
constexpr const char* kClipGone = "That clip isn't in the list any more. Find clips again, or reopen this video.";
constexpr const char* kNoLine = "Orvy couldn't write a line for this clip. Try again.";
constexpr const char* kNoIdeas = "Orvy couldn't get ideas for this clip. Try again.";

// What differs between the two suggestion commands.
struct Suggestion {
  // Passed to the worker as its first argument.
  const char* verb;
  const char* member;  // the answer's list
  const char* no_paths;
  const char* ai_off;
  const char* no_words;
  const char* no_key;
  const char* other;  // "{}" is the worker's detail
  // Answered when the last JSON line is missing, is not an object, or does not hold `member` as an
  // array.
  const char* unusable;
};

constexpr Suggestion kHooks = {
    "hook-lines",
    "lines",
    "Nothing to write a line from \u2014 no video was given.",
    "Orvy's lines need AI help on. Turn it on in Settings.",
    "This clip has no words to write a line from.",
    "Orvy's lines need AI help with a key. Add your Claude key in Settings.",
    "No lines this time: {}.",
    kNoLine,
};
constexpr Suggestion kBroll = {
    "broll-ideas",
    "shots",
    "Nothing to suggest shots from \u2014 no video was given.",
    "Suggesting shots needs AI help on. Turn it on in Settings.",
    "This clip has no words to suggest shots for.",
    "Suggesting shots needs AI help with a key. Add your Claude key in Settings.",
    "No ideas this time: {}.",
    kNoIdeas,
};

// A clip has no id here: its times both tell the worker which stretch to look at and find the clip
// in the list afterwards.
struct ClipAt {
  std::string file_hash;
  std::vector<std::string> paths;
  double start_s = 0, end_s = 0;
};

// Reads the arguments in a fixed order, so the first bad one is the one reported. Only their types
// are checked here; a hash that is not one is refused when the answer is stored.
Result<ClipAt> read_clip_at(const host::CommandCall& call) {
  ClipAt c;
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto start = call.arg<double>("startS");
  if (!start) return fail(start.error());
  auto end = call.arg<double>("endS");
  if (!end) return fail(end.error());
  return ClipAt{std::move(*hash), std::move(*paths), *start, *end};
}

// The worker's answer object for a suggestion, or the answer to give instead.
Result<Json> ask_worker(host::CommandCall& call, const Suggestion& kind, const ClipAt& clip) {
  // An empty list passes this check and gets its own text from the next one. Both come before the
  // settings are read and the worker is looked for.
  if (auto ok = run::require_absolute_paths(clip.paths); !ok) return fail(ok.error());
  if (clip.paths.empty()) return fail(kind.no_paths);
  if (!settings::load_settings().use_api) return fail(kind.ai_off);
  auto worker = run::find_worker_executable(call.app());
  if (!worker) return fail(kMissingWorker);
  std::vector<std::string> args = {kind.verb};
  args.insert(args.end(), clip.paths.begin(), clip.paths.end());
  args.insert(args.end(), {"--start", run::plain_decimal(clip.start_s), "--end", run::plain_decimal(clip.end_s)});
  auto ran = run::run_worker_direct(call.app(), *worker, std::move(args));
  if (!ran) return fail(ran.error());
  // The exit code is not looked at here: a worker that prints a readable answer and exits with 1
  // still counts.
  auto answer = last_json_line(ran->out);
  // `contains` has to come before the subscript, which would add a missing member to the object.
  if (!answer || !answer->is_object() || !answer->contains(kind.member) || !(*answer)[kind.member].is_array())
    return fail(kind.unusable);
  // Any `detail` string turns the answer into an error, even when the list beside it has entries.
  if (auto d = answer->find("detail"); d != answer->end() && d->is_string()) {
    const std::string detail = d->get<std::string>();
    // These two texts are compared exactly, so they must stay the same as the ones the worker
    // prints. Any other detail is shown to the user inside `other`.
    if (detail == "no words in this clip") return fail(kind.no_words);
    if (detail == "no AI key") return fail(kind.no_key);
    // The format string is a field and not a compile-time constant, so fmt needs `runtime` to
    // accept it.
    return fail(fmt::format(fmt::runtime(kind.other), detail));
  }
  return *answer;
}

// Runs `change` on the clip at those times under the clip-list lock, then
// saves and answers the list. `refusal`, when given, is answered once the
// list has been read and before the clip is looked for.
template <class Change>
Result<Json> change_clip(const std::string& file_hash, double start_s, double end_s, const char* refusal, Change change) {
  auto path = library::clips_file_path(file_hash);
  if (!path) return fail(kUnknownVideo);
  // Held until the function returns, so reading, changing and saving happen as one step for
  // everyone who takes this lock.
  auto lock = library::clip_list_lock();
  if (!lock) return fail(lock.error());
  auto tree = load_clips_value(*path);
  if (!tree) return fail(tree.error());
  if (refusal) return fail(refusal);
  if (!tree->is_object() || !tree->contains("clips") || !(*tree)["clips"].is_array()) return fail(kClipGone);
  // The times need not be exactly equal: a clip stored at 12.004 is found for 12, but not for
  // 11.998.
  auto at = match_clip((*tree)["clips"], start_s, end_s);
  if (!at) return fail(kClipGone);
  // `change` edits the clip in place inside `tree`. If it fails, nothing has been saved and the
  // file stays as it was.
  if (auto r = change((*tree)["clips"][*at]); !r) return fail(r.error());
  auto saved = save_clips_file(*path, *tree);
  if (!saved) return fail(saved.error());
  return library::clips_file_json(*saved);
}

ClipsTree hundredths_or_null(double x) {
  // The check is made on the rounded value, so a number that stops being finite through rounding
  // becomes null too, as JSON has no way to write it. 3.14159 gives 3.14.
  double r = round_hundredths(x);
  return std::isfinite(r) ? ClipsTree(r) : ClipsTree(nullptr);
}

// One shot idea as the worker gave it (an object or a five-element array);
// nothing when a required member is missing or of the wrong type.
std::optional<ClipsTree> broll_idea(const Json& shot) {
  // A null pointer means the member was not given. The others point into `shot`, so nothing is
  // copied until the idea is built.
  const Json *at = nullptr, *end = nullptr, *what = nullptr, *words = nullptr, *use = nullptr;
  if (shot.is_object()) {
    auto get = [&](const char* key) { auto it = shot.find(key); return it == shot.end() ? nullptr : &*it; };
    at = get("at_s"), end = get("end_s"), what = get("what"), words = get("words"), use = get("use");
  } else if (shot.is_array() && shot.size() >= 3 && shot.size() <= 5) {
    // The array form goes by position: at_s, end_s, what, then words and use if present.
    at = &shot[0], end = &shot[1], what = &shot[2];
    if (shot.size() > 3) words = &shot[3];
    if (shot.size() > 4) use = &shot[4];
  } else {
    return std::nullopt;
  }
  if (!at || !end || !what || !at->is_number() || !end->is_number() || !what->is_string()) return std::nullopt;
  // `words` and `use` may be missing or null, but a wrong type drops the whole idea: `"use":
  // "yes"` loses the shot, while no `use` at all counts as true.
  if (words && !words->is_null() && !words->is_string()) return std::nullopt;
  if (use && !use->is_null() && !use->is_boolean()) return std::nullopt;
  ClipsTree idea = ClipsTree::object();
  // Members in this order: the list is written with its keys sorted, so the
  // order does not survive the file, but it reads the same.
  idea["at_s"] = hundredths_or_null(at->get<double>());
  idea["end_s"] = hundredths_or_null(end->get<double>());
  idea["what"] = cut_scalars(lossy_utf8(what->get<std::string>()), 80);
  idea["words"] = words && words->is_string() ? cut_scalars(lossy_utf8(words->get<std::string>()), 80) : "";
  idea["use"] = use && use->is_boolean() ? use->get<bool>() : true;
  return idea;
}

}  // namespace

std::optional<Json> last_json_line(std::string_view text) {
  auto values = run::json_lines(text);
  // Without this check `back()` would be called on an empty vector, which is undefined.
  if (values.empty()) return std::nullopt;
  return values.back();
}

Result<Json> store_hook_lines(const std::string& file_hash, double start_s, double end_s,
                              const std::vector<std::string>& lines) {
  if (!library::clips_file_path(file_hash)) return fail(kUnknownVideo);
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    // Blanks are collapsed before the cut so that they don't use up the 120 characters. Emptiness
    // is tested on the cleaned text, so a line of blanks takes none of the four places.
    std::string clean = cut_scalars(collapse_ws(lossy_utf8(line)), 120);
    if (!clean.empty() && kept.size() < 4) kept.push_back(std::move(clean));
  }
  // With nothing kept, the refusal stops `change_clip` before it calls the lambda, which relies on
  // `kept` having a first line.
  return change_clip(file_hash, start_s, end_s, kept.empty() ? kNoLine : nullptr, [&](ClipsTree& clip) -> Result<void> {
    auto title = clip.find("title");
    // A title that is missing, null, of another type or blank counts as none. The type is tested
    // before `get`, which throws on a value that is not a string.
    bool untitled = title == clip.end() || !title->is_string() || is_blank(title->get<std::string>());
    size_t from = 0;
    if (untitled) clip["title"] = kept[from++];
    // `from` is 1 when the first line became the title, so that line is not repeated here. Four
    // lines give an untitled clip a title and three others, and a titled clip four others. Earlier
    // other titles are replaced.
    clip["other_titles"] = ClipsTree(std::vector<std::string>(kept.begin() + static_cast<long>(from), kept.end()));
    clip["edited_at"] = now_timestamp();
    return {};
  });
}

Result<Json> store_broll_ideas(const std::string& file_hash, double start_s, double end_s, const Json& shots) {
  if (!library::clips_file_path(file_hash)) return fail(kUnknownVideo);
  ClipsTree ideas = ClipsTree::array();
  if (shots.is_array())
    for (const Json& shot : shots) {
      // The limit counts ideas that could be read, so a bad shot early in the list does not cost a
      // good one its place.
      if (ideas.size() >= 3) break;
      if (auto idea = broll_idea(shot)) ideas.push_back(std::move(*idea));
    }
  // No refusal is passed: an empty list is a valid answer and clears the clip's b-roll.
  return change_clip(file_hash, start_s, end_s, nullptr, [&](ClipsTree& clip) -> Result<void> {
    clip["broll"] = ideas;
    clip["edited_at"] = now_timestamp();
    return {};
  });
}

std::vector<std::string> broll_looks_args(const std::string& file_hash, const std::vector<BrollAsk>& shots,
                                          const std::string& shape) {
  std::vector<std::string> args = {"broll-looks", "--hash=" + file_hash,
                                   "--shape=" + (shape == "9:16" || shape == "1:1" ? shape : std::string("16:9"))};
  for (size_t i = 0; i < shots.size() && i < 12; ++i) {
    const BrollAsk& s = shots[i];
    // NaN has to be caught before `clamp`, which would hand it back unchanged. 0 becomes 1, 75
    // becomes 60, and anything not finite becomes 1.
    double seconds = std::isfinite(s.seconds) ? std::clamp(s.seconds, 1.0, 60.0) : 1.0;
    args.push_back(fmt::format("--shot={}::{:.2f}::{}", s.use ? 1 : 0, seconds, cut_scalars(trim_ws(lossy_utf8(s.what)), 100)));
  }
  return args;
}

Result<Json> suggest_hooks(host::CommandCall& call) {
  auto clip = read_clip_at(call);
  if (!clip) return fail(clip.error());
  auto answer = ask_worker(call, kHooks, *clip);
  if (!answer) return fail(answer.error());
  std::vector<std::string> lines;
  // Entries that are not strings are skipped; if nothing usable is left, `store_hook_lines`
  // answers with its own error.
  for (const Json& line : (*answer)["lines"])
    if (line.is_string()) lines.push_back(line.get<std::string>());
  return store_hook_lines(clip->file_hash, clip->start_s, clip->end_s, lines);
}

Result<Json> suggest_broll(host::CommandCall& call) {
  auto clip = read_clip_at(call);
  if (!clip) return fail(clip.error());
  auto answer = ask_worker(call, kBroll, *clip);
  if (!answer) return fail(answer.error());
  return store_broll_ideas(clip->file_hash, clip->start_s, clip->end_s, (*answer)["shots"]);
}

Result<Json> broll_looks(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto raw = call.arg<Json>("shots");
  if (!raw) return fail(raw.error());
  // Words the reason as a refusal of the `shots` argument, in the same form as other argument
  // errors.
  auto bad = [&](const std::string& why) { return fail(call.refuse("shots", why)); };
  if (!raw->is_array()) return bad(fmt::format("invalid type: {}, expected a sequence", host::describe_json(*raw)));
  std::vector<BrollAsk> shots;
  for (const Json& s : *raw) {
    if (!s.is_object()) return bad(fmt::format("invalid type: {}, expected struct BrollAsk", host::describe_json(s)));
    BrollAsk ask;
    std::string why;
    // Missing fields are looked for before any type is checked, so a shot with a numeric `what`
    // and no `use` is refused for the missing `use`.
    for (const char* key : {"what", "seconds", "use"})
      if (!s.contains(key)) return bad(fmt::format("missing field `{}`", key));
    auto what = host::decode<std::string>(s["what"], why);
    if (!what) return bad(why);
    auto seconds = host::decode<double>(s["seconds"], why);
    if (!seconds) return bad(why);
    auto use = host::decode<bool>(s["use"], why);
    if (!use) return bad(why);
    shots.push_back({std::move(*what), *seconds, *use});
  }
  auto shape = call.arg<std::string>("shape");
  if (!shape) return fail(shape.error());
  // Checked only after all arguments have been decoded, so a malformed `shots` is reported ahead
  // of a bad hash.
  if (!is_file_hash(*hash)) return fail(kUnknownVideo);
  // Having no shots or no stock credentials is not an error: the answer is an empty list and the
  // worker is not started.
  if (shots.empty() || settings::stock_credentials_env(call.app()).empty()) return Json{{"looks", Json::array()}};
  auto worker = run::find_worker_executable(call.app());
  if (!worker) return fail(kMissingWorker);
  auto ran = run::run_worker_direct(call.app(), *worker, broll_looks_args(*hash, shots, *shape));
  if (!ran) return fail(ran.error());
  auto answer = last_json_line(ran->out);
  if (!answer || !answer->is_object() || !answer->contains("looks") || !(*answer)["looks"].is_array())
    return fail("Orvy couldn't get pictures of the shots.");
  // A `detail` member is not interpreted here as `ask_worker` does; it goes back to the caller
  // with the rest.
  return *answer;
}

}  // namespace orvy::clips
