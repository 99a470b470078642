/*
 * Keeps one JSON file of clips per key under the work folder and turns freshly found clips into
 * the shape stored there. Reading and writing take no lock themselves: a caller that changes a
 * list takes the folder's lock first and keeps the returned object alive across both calls.
 * Failures come back as sentences fit to show a user, with the system's reason added where there
 * is one.
 */
#include "store/clip_list.h"

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "files.h"

namespace orvy::worker {

fs::path clip_list_path(const fs::path& work, const std::string& key) { return work / "clips" / (key + ".json"); }

Result<std::optional<Json>> read_clip_list(const fs::path& path) {
  std::error_code ec;
  // A missing file is a success holding an empty optional, so callers can tell "no list yet" from
  // a list that is damaged.
  if (!fs::exists(path, ec)) return std::optional<Json>();
  auto text = read_whole_file(path);
  if (!text) return fail(fmt::format("Orvy could not read its list of clips at {}.", path_text(path)));
  Json list = parse_json_bounded(*text);
  // The order matters: indexing a mutable object with an absent key would insert a null, so the
  // key is checked first.
  if (!list.is_object() || !list.contains("clips") || !list["clips"].is_array())
    return fail("Orvy could not read its list of clips. Find clips again to replace it.");
  return std::optional<Json>(std::move(list));
}

Result<void> write_clip_list(const fs::path& path, const Json& list) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The error code decides, because create_directories also returns false when the folder already
  // exists.
  if (ec) return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(path.parent_path()), system_failure_sentence(ec.value())));
  if (auto r = write_file_atomically(path, list.dump(2)); !r)
    return fail(fmt::format("Orvy could not save its list of clips. ({})", r.error()));
  return {};
}

std::string clip_lists_busy_text() {
  return "Orvy's clips are being changed by the app or another copy of Orvy, so this run couldn't save its clips. "
         "Try again in a moment.";
}

Result<FileLock> lock_clip_lists(const fs::path& work, std::chrono::milliseconds limit) {
  const fs::path folder = work / "clips";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(folder), system_failure_sentence(ec.value())));
  // The application locks the same file (src/clips/clip_list_lock.cpp).
  auto lock = FileLock::acquire_within(folder / ".lock", limit);
  // Two layers: a failed result means locking itself went wrong, while an empty optional means the
  // limit ran out.
  if (!lock) return fail(fmt::format("Orvy could not take its turn at the list of clips. ({})", lock.error()));
  if (!*lock) return fail(clip_lists_busy_text());
  return std::move(**lock);
}

Json words_json(const std::vector<Word>& words) {
  Json out = Json::array();
  for (const Word& w : words) out.push_back(Json::array({w.start_s, w.end_s, w.text}));
  return out;
}

Json clip_json(const FoundClip& c) {
  Json pauses = Json::array();
  for (const auto& p : c.pauses) pauses.push_back(Json::array({p[0], p[1]}));
  // Every field clip_is_users looks at starts as null or false, so a fresh clip never counts as
  // the user's. "found" has its own copy of the bounds, which later changes to start_s or end_s
  // leave alone.
  return Json{{"start_s", c.start_s},
              {"end_s", c.end_s},
              {"hook_s", c.hook_s},
              {"type", nullptr},
              {"title", nullptr},
              {"other_titles", Json::array()},
              {"reason", c.reason},
              {"score", c.score},
              {"parts", Json{{"hook", c.hook}, {"flow", c.flow}, {"payoff", c.payoff}, {"stands_alone", c.stands_alone}}},
              {"broll", nullptr},
              {"said", c.said},
              {"cut_words", Json::array()},
              {"pauses", std::move(pauses)},
              {"music", nullptr},
              {"saved", nullptr},
              {"kept", false},
              {"found", Json{{"start_s", c.start_s}, {"end_s", c.end_s}, {"title", nullptr}}},
              {"words", words_json(c.words)},
              {"poster", nullptr},
              {"edited_at", nullptr},
              {"post", nullptr},
              {"mine", false},
              {"new", true}};
}

bool clip_is_users(const Json& clip) {
  if (!clip.is_object()) return false;
  // Anything but null or false counts as on, even an empty object under "post". The contains test
  // must come first, since indexing a const object needs the key to exist.
  auto on = [&](const char* key) { return clip.contains(key) && !clip[key].is_null() && clip[key] != false; };
  return on("mine") || on("kept") || on("saved") || on("edited_at") || on("post");
}

}  // namespace orvy::worker
