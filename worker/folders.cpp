#include "folders.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/output_folder_rule.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"

namespace orvy::worker {

namespace {

std::string read_small_file(const fs::path& p) { return read_whole_file(p).value_or(std::string()); }

// $USERPROFILE, then $HOME, each only when valid Unicode; empty when neither.
std::optional<std::string> output_home() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto v = env_var(name);
    if (v && is_valid_utf8(*v)) return v;
  }
  return std::nullopt;
}

// True when nothing is at `folder`, or it is a folder (not a link) holding
// only the folders Orvy makes in a project folder.
bool takes_a_project(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  // Not there, or not to be looked at: making the folder then says why.
  if (ec || !fs::exists(status)) return true;
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name != "Highlight cut" && name != "Clips" && name != "Stills") return false;
    std::error_code sec;
    if (!fs::is_directory(it->symlink_status(sec))) return false;
  }
  return !ec;
}

}  // namespace

fs::path project_folder_in(const fs::path& output, const std::string& name) {
  fs::path folder = output / name;
  for (int n = 2; !takes_a_project(folder); ++n) folder = output / fmt::format("{} ({})", name, n);
  return folder;
}

fs::path resolve_work_dir() {
  std::string home = read_home_dir();
  if (auto v = env_var("ORVY_WORK_DIR")) {
    if (is_absolute_text(*v)) return fs::path(*v);
    return fs::path(home) / ".orvy";
  }
  std::string stored = read_small_file(fs::path(home) / ".orvy" / "work-dir");
  if (is_valid_utf8(stored)) {
    std::string t = trim_ws(stored);
    if (is_absolute_text(t)) return fs::path(t);
  }
  return fs::path(home) / ".orvy";
}

fs::path resolve_output_dir() {
  if (auto v = env_var("ORVY_OUTPUT_DIR"); v && is_valid_utf8(*v) && !is_blank(*v)) return fs::path(*v);
  fs::path work = resolve_work_dir();
  std::string settings = read_small_file(work / "settings.json");
  auto parsed = parse_json_bounded<nlohmann::json>(settings);
  if (parsed.is_object()) {
    auto it = parsed.find("output_dir");
    if (it != parsed.end() && it->is_string()) {
      // A folder stored without the check a folder chosen now must pass (by
      // a hand edit, an older version, a synced file) is passed over, as
      // the application passes it over.
      const auto& text = it->get_ref<const std::string&>();
      if (is_valid_utf8(text) && !is_blank(text) &&
          output_folder_allowed(text, OutputFolderGround::of(read_home_dir(), work)))
        return fs::path(text);
    }
  }
  if (auto home = output_home()) {
    fs::path videos = fs::path(*home) / "Videos" / "Orvy";
    std::error_code ec;
    if (fs::is_directory(videos, ec)) return videos;
    return fs::path(*home) / "Movies" / "Orvy";
  }
  return work / "out";
}

fs::path media_folder_for(const fs::path& work, std::string_view file_hash) {
  return work / "media" / std::string(file_hash);
}

}  // namespace orvy::worker
