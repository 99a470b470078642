/*
 * Answers three read-only commands from the clip lists on disk: one video's list, the put-aside
 * lists and a summary per video. Each list goes through the typed parser, and only the typed form
 * is turned into JSON for the interface. Asking for a single list reports why it can't be read,
 * whereas the folder scans skip such a file and carry on. The two commands that answer whole clips
 * also open their saved renders to the asset route; the summaries don't.
 */
#include "clips/clip_views.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "clips/clip_storage.h"
#include "core/files.h"
#include "core/paths.h"
#include "library/clip_list_lock.h"
#include "library/clips_file.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "settings/settings.h"

namespace orvy::clips {

namespace fs = std::filesystem;

namespace {

// True when the file name's extension is exactly "json": the part after the
// last dot, where a name whose only dot leads it has no extension.
bool has_json_extension(const std::string& name) {
  // "ab12.json.editing-77" has the extension "editing-77", so the temporary file of a running edit
  // is never taken for a list. The comparison is exact: "a.JSON" doesn't count.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "json") == 0;
}

// The readable clip lists directly inside `folder`, in listing order.
std::vector<library::ClipsFile> read_lists_in(const fs::path& folder) {
  std::vector<library::ClipsFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that doesn't exist yet is the same as one without lists.
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failing step ends the scan without throwing, and the lists read so far are still answered.
    if (ec) break;
    if (!has_json_extension(it->path().filename().string())) continue;
    auto text = read_utf8_file(it->path());
    if (!text) continue;
    auto list = library::parse_clips_file(*text);
    if (list) out.push_back(std::move(*list));
  }
  return out;
}

// Only renders are opened; poster paths are not.
void grant_saved_renders(host::App& app, const library::ClipsFile& list) {
  for (const auto& clip : list.clips)
    if (clip.saved) places::grant_asset_access(app, clip.saved->path);
}

// Counts one list's clips in a single pass. The poster is that of the first clip, in list order,
// that has one.
Json project_summary(const library::ClipsFile& list, bool hidden) {
  uint64_t kept = 0, saved = 0, posted = 0;
  std::optional<library::Poster> poster;
  for (const auto& clip : list.clips) {
    kept += clip.kept ? 1 : 0;
    saved += clip.saved ? 1 : 0;
    // A posted mark counts only together with a saved render, and an empty "posted" doesn't count.
    posted += clip.saved && clip.post && !clip.post->posted.empty() ? 1 : 0;
    if (!poster && clip.poster) poster = clip.poster;
  }
  // JSON has no infinity or NaN, so such a duration is answered as null.
  return Json{{"fileHash", list.file_hash},
              {"sources", list.sources},
              {"durationS", std::isfinite(list.duration_s) ? Json(list.duration_s) : Json(nullptr)},
              {"madeAt", list.made_at},
              {"picker", list.chosen_by.picker},
              {"found", static_cast<uint64_t>(list.clips.size())},
              {"kept", kept},
              {"saved", saved},
              {"posted", posted},
              {"poster", library::poster_json(poster)},
              {"hidden", hidden}};
}

}  // namespace

std::vector<std::string> load_hidden_recents() { return settings::load_settings().hidden_recents; }

Result<Json> clips_command(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto path = library::clips_file_path(*hash);
  if (!path) return fail("That isn't a video Orvy knows.");
  auto text = read_clips_text(*path);
  if (!text) return fail(text.error());
  // No list is a normal answer here, unlike in load_clips_value, where an edit can't go on without
  // one.
  if (!*text) return Json(nullptr);
  auto list = library::parse_clips_file(**text);
  if (!list) return fail(list.error());
  grant_saved_renders(call.app(), *list);
  return library::clips_file_json(*list);
}

Result<Json> archived_clips(host::CommandCall& call) {
  Json out = Json::array();
  for (auto& list : read_lists_in(places::resolve_work_dir() / "clips" / "deleted")) {
    // This trims the copy in memory; the file keeps its clips. A render whose existence can't be
    // determined counts as gone, because the exists overload with an error code answers false on
    // failure.
    std::erase_if(list.clips, [](const library::ClipSuggestion& clip) {
      std::error_code ec;
      return !clip.saved || !fs::exists(clip.saved->path, ec);
    });
    if (list.clips.empty()) continue;
    grant_saved_renders(call.app(), list);
    out.push_back(library::clips_file_json(list));
  }
  return out;
}

Result<Json> clip_projects(host::CommandCall&) {
  std::vector<library::ClipsFile> lists = read_lists_in(places::resolve_work_dir() / "clips");
  const std::vector<std::string> hidden = load_hidden_recents();
  // Compares the timestamps as text, so "2026-11" comes before "2026-03" and an empty one goes
  // last. Lists with equal timestamps keep their listing order.
  std::stable_sort(lists.begin(), lists.end(),
                   [](const library::ClipsFile& a, const library::ClipsFile& b) { return a.made_at > b.made_at; });
  Json out = Json::array();
  for (const auto& list : lists)
    out.push_back(project_summary(list, std::find(hidden.begin(), hidden.end(), list.file_hash) != hidden.end()));
  return out;
}

}  // namespace orvy::clips
