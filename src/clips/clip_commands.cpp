/*
 * Turns calls from the interface into changes of a video's stored clip list. A command first
 * decodes its arguments, then finds the list's path from the hash, takes the clip-list lock, loads
 * the list as a JSON tree, changes the tree in memory and hands it to save_and_answer, whose
 * result is the reply. The tree is the stored document itself, so members this code knows nothing
 * of go back to disk with it. A refusal at any step before the save returns early and leaves the
 * file as it was.
 */
#include "clips/clip_commands.h"

#include <cmath>
#include <mutex>

#include "clips/clip_edit.h"
#include "clips/clip_storage.h"
#include "core/time.h"
#include "library/clip_list_lock.h"

namespace orvy::clips {

namespace {

constexpr const char* kUnknownVideo = "That isn't a video Orvy knows.";
// Answered when the list loads but holds no `clips` array to change.
constexpr const char* kNoClipArray = "Orvy couldn't read its list of clips.";

// The clip's current place as the interface shows it.
struct ClipTimes {
  std::string file_hash;
  double start_s = 0;
  double end_s = 0;
};

// The first bad argument decides the error. Whether the times are finite is not checked here;
// add_clip does that itself.
Result<ClipTimes> read_clip_times(const host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto start = call.arg<double>("startS");
  if (!start) return fail(start.error());
  auto end = call.arg<double>("endS");
  if (!end) return fail(end.error());
  return ClipTimes{std::move(*hash), *start, *end};
}

// Reads the `edit` argument member by member; a member of the wrong type
// refuses the whole call before anything is read from disk.
Result<ClipEdit> read_clip_edit(const host::CommandCall& call) {
  auto raw = call.arg<Json>("edit");
  if (!raw) return fail(raw.error());
  auto bad = [&](const std::string& why) { return fail(call.refuse("edit", why)); };
  if (!raw->is_object())
    return bad(fmt::format("invalid type: {}, expected struct ClipEdit", host::describe_json(*raw)));
  const Json& v = *raw;
  ClipEdit edit;
  std::string why;
  // Optional members: absent or null is not given.
  auto take = [&]<class T>(const char* key, std::optional<T>& out) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return true;
    // A failed decode leaves its reason in `why` and makes the lambda return false; `out` then
    // stays empty.
    auto x = host::decode<T>(*it, why);
    if (x) out = std::move(*x);
    return x.has_value();
  };
  // The chain stops at the first failure, so `why` still holds the reason of the member that was
  // refused.
  if (!take("kept", edit.kept) || !take("title", edit.title) || !take("startS", edit.start_s) ||
      !take("endS", edit.end_s) || !take("brollUse", edit.broll_use))
    return bad(why);
  // Unlike the optional members above, `reset` is a plain flag: it may be absent, but an explicit
  // null is refused.
  if (auto it = v.find("reset"); it != v.end()) {
    auto x = host::decode<bool>(*it, why);
    if (!x) return bad(why);
    edit.reset = *x;
  }
  if (auto it = v.find("cutWords"); it != v.end() && !it->is_null()) {
    if (!it->is_array())
      return bad(fmt::format("invalid type: {}, expected a sequence", host::describe_json(*it)));
    // Set before the loop, so an empty array counts as given and clears the stored cuts, while an
    // absent member leaves them alone.
    edit.cut_words.emplace();
    for (const Json& pair : *it) {
      if (!pair.is_array())
        return bad(fmt::format("invalid type: {}, expected a tuple of size 2", host::describe_json(pair)));
      // The size must be known before pair[0] and pair[1] are read, because indexing a const array
      // past its end is undefined.
      if (pair.size() != 2) return bad(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
      auto a = host::decode<double>(pair[0], why);
      if (!a) return bad(why);
      auto b = host::decode<double>(pair[1], why);
      if (!b) return bad(why);
      edit.cut_words->emplace_back(*a, *b);
    }
  }
  // Post and music travel on as raw JSON; their contents are not checked here.
  if (auto it = v.find("post"); it != v.end() && !it->is_null()) edit.post = *it;
  if (auto it = v.find("music"); it != v.end() && !it->is_null()) edit.music = *it;
  return edit;
}

// Saves the changed list and answers it in the interface form.
Result<Json> save_and_answer(const std::filesystem::path& path, const ClipsTree& tree) {
  // The answer is built from what save_clips_file returns, not from the tree passed in.
  auto saved = save_clips_file(path, tree);
  if (!saved) return fail(saved.error());
  return library::clips_file_json(*saved);
}

}  // namespace

Result<Json> add_clip(host::CommandCall& call) {
  auto times = read_clip_times(call);
  if (!times) return fail(times.error());
  auto path = library::clips_file_path(times->file_hash);
  if (!path) return fail(kUnknownVideo);

  // Held by this local until the function returns, so the save below still happens under it.
  auto lock = library::clip_list_lock();
  if (!lock) return fail(lock.error());
  auto tree = load_clips_value(*path);
  if (!tree) return fail(tree.error());
  const std::string stamp = now_timestamp();
  const double duration = list_duration(*tree);
  const std::vector<double> joins = list_joins(*tree);
  if (!std::isfinite(times->start_s) || !std::isfinite(times->end_s))
    return fail("Orvy couldn't tell where that moment is.");

  // A clip lies inside the one stretch of a source file that holds its start.
  auto [prev, next] = join_span(joins, duration, std::max(times->start_s, 0.0));
  // Both ends are clamped into the stretch. With a join at 120, a request for 118 to 130 becomes
  // 118 to 120.
  double start = std::min(std::max(times->start_s, prev), next);
  double end = std::min(std::max(times->end_s, prev), next);
  // Too short a clip grows forward first, then backward from the new end: 118 to 120 cannot grow
  // past 120, so it becomes 117 to 120. An end before the start also lands here.
  if (end - start < 3) {
    end = std::min(start + 3, next);
    start = std::max(end - 3, prev);
  }
  // The slack below 3 absorbs rounding in the subtraction. Between joins at 120 and 122 the result
  // is 2 s and is refused.
  if (!(end - start >= 2.99)) return fail("There isn't room for a clip there.");
  // `contains` comes first because [] on a non-const tree would insert a null `clips`.
  if (!tree->contains("clips") || !(*tree)["clips"].is_array()) return fail(kNoClipArray);

  // JSON has no infinity or NaN, so such a result is stored as null.
  auto number_or_null = [](double x) { return std::isfinite(x) ? ClipsTree(x) : ClipsTree(nullptr); };
  (*tree)["clips"].push_back(ClipsTree{{"start_s", number_or_null(round_hundredths(start))},
                                       {"end_s", number_or_null(round_hundredths(end))},
                                       {"type", nullptr},
                                       {"title", nullptr},
                                       {"reason", "Marked by you"},
                                       {"said", ""},
                                       {"kept", true},
                                       {"mine", true},
                                       {"edited_at", stamp}});
  return save_and_answer(*path, *tree);
}

Result<Json> remove_clip(host::CommandCall& call) {
  auto times = read_clip_times(call);
  if (!times) return fail(times.error());
  auto path = library::clips_file_path(times->file_hash);
  if (!path) return fail(kUnknownVideo);

  auto lock = library::clip_list_lock();
  if (!lock) return fail(lock.error());
  auto tree = load_clips_value(*path);
  if (!tree) return fail(tree.error());
  if (!tree->is_object() || !tree->contains("clips") || !(*tree)["clips"].is_array()) return fail(kNoClipArray);
  ClipsTree& clips = (*tree)["clips"];
  // A clip has no id; its times are its identity, and the first match is the one judged below.
  auto at = match_clip(clips, times->start_s, times->end_s);
  if (!at) return fail("That clip isn't in the list any more.");
  const ClipsTree& clip = clips[*at];
  // `contains` guards the const [], which is undefined for a missing key. A `mine` that is not the
  // boolean true does not count.
  if (!(clip.contains("mine") && clip["mine"] == true))
    return fail("Only a clip you marked can be removed. Leave this one unkept instead.");
  // Ends the life of the `clip` reference above.
  clips.erase(*at);
  return save_and_answer(*path, *tree);
}

Result<Json> edit_clip(host::CommandCall& call) {
  auto times = read_clip_times(call);
  if (!times) return fail(times.error());
  auto edit = read_clip_edit(call);
  if (!edit) return fail(edit.error());
  auto path = library::clips_file_path(times->file_hash);
  if (!path) return fail(kUnknownVideo);

  auto lock = library::clip_list_lock();
  if (!lock) return fail(lock.error());
  auto tree = load_clips_value(*path);
  if (!tree) return fail(tree.error());
  const std::string stamp = now_timestamp();
  // The tree may be changed in place, but an error returns before the save, so nothing of it
  // reaches the disk.
  if (auto r = apply_clip_edit(*tree, *edit, stamp, times->start_s, times->end_s); !r) return fail(r.error());
  return save_and_answer(*path, *tree);
}

}  // namespace orvy::clips
