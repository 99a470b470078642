#include "settings/output_dir.h"

#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/file_stamp.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "places/work_dir.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"

namespace orvy::settings {

namespace {

std::optional<std::string> unicode_var(const char* name) {
  auto v = env_var(name);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// The text of user-dirs.dirs ("" when it cannot be read), kept with the
// file's stamp: the desktop rarely rewrites it, and the settings view asks
// for it at every call.
std::string user_dirs_text(const std::filesystem::path& file) {
  struct Kept {
    std::string path;
    FileStamp stamp;
    std::string text;
  };
  static std::mutex mutex;
  static std::optional<Kept> kept;
  std::optional<FileStamp> stamp = file_stamp(file.c_str());
  if (!stamp) return std::string();
  {
    std::lock_guard lock(mutex);
    if (kept && kept->stamp == *stamp && kept->path == file.native()) return kept->text;
  }
  auto text = read_whole_file(file);
  if (!text) return std::string();
  std::lock_guard lock(mutex);
  if (stamp_is_settled(*stamp) && file_stamp(file.c_str()) == stamp) kept = Kept{file.native(), *stamp, *text};
  return std::move(*text);
}

std::filesystem::path user_dirs_file(const std::string& home) {
  std::filesystem::path config = std::filesystem::path(home) / ".config";
  if (auto xdg = unicode_var("XDG_CONFIG_HOME"); xdg && is_absolute_text(*xdg)) config = *xdg;
  return config / "user-dirs.dirs";
}

// The desktop's videos folder as user-dirs.dirs names it (the form
// XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path); <home>/Videos when the
// file is missing, names no videos folder, or names the home folder itself.
std::filesystem::path videos_folder(const std::string& home) {
  std::filesystem::path fallback = std::filesystem::path(home) / "Videos";
  // Read as a regular file of bounded size: the output folder is looked up
  // by many commands, and a FIFO in its place must hold none of them.
  std::istringstream in(user_dirs_text(user_dirs_file(home)));
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim_ws(lossy_utf8(line));
    const std::string key = "XDG_VIDEOS_DIR=";
    if (t.rfind(key, 0) != 0) continue;
    std::string value = t.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return fallback;
    value = value.substr(1, value.size() - 2);
    std::string rest;
    if (value.rfind("$HOME", 0) == 0) {
      rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') return fallback;
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      if (rest.empty()) return fallback;
      return std::filesystem::path(home) / rest;
    }
    if (!is_absolute_text(value) || same_components(value, home)) return std::filesystem::path(fallback);
    return std::filesystem::path(value);
  }
  return fallback;
}

// What stands at a path, as the output folder's choice needs it.
enum class Standing { kFolder, kOther, kNothing };

Standing standing_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return Standing::kFolder;
  return std::filesystem::exists(status) ? Standing::kOther : Standing::kNothing;
}

// The home folder the default output folder lies in, from USERPROFILE or
// else HOME; nothing with neither.
std::optional<std::string> output_home() {
  std::optional<std::string> home = unicode_var("USERPROFILE");
  if (!home) home = unicode_var("HOME");
  return home;
}

bool named_by_environment() {
  auto v = unicode_var("ORVY_OUTPUT_DIR");
  return v && !is_blank(*v);
}

// The settings' folder when it is to be used: not blank, and passing the
// check a folder chosen now must pass. One stored before that check, by a
// hand edit or a synced file (the home folder, a hidden or system folder,
// the root), is passed over for the default.
bool stored_folder_used(const Settings& s) { return !is_blank(s.output_dir) && is_safe_output_folder(s.output_dir); }

// True when the environment or the settings name the folder.
bool named_output_dir(const Settings& s) { return named_by_environment() || stored_folder_used(s); }

std::filesystem::path output_dir_of(const Settings& s) {
  if (auto v = unicode_var("ORVY_OUTPUT_DIR"); v && !is_blank(*v)) return std::filesystem::path(*v);
  if (stored_folder_used(s)) return std::filesystem::path(s.output_dir);
  std::optional<std::string> home = output_home();
  if (!home) return places::resolve_work_dir() / "out";
  std::filesystem::path videos = std::filesystem::path(*home) / "Videos" / "Orvy";
  const Standing at_videos = standing_at(videos);
  if (at_videos == Standing::kFolder) return videos;
  // Something that is not a folder in the way counts as taken: the next
  // choice follows, as when the folder is missing.
  std::filesystem::path desktop_videos = videos_folder(*home) / "Orvy";
  const Standing at_desktop = desktop_videos == videos ? at_videos : standing_at(desktop_videos);
  if (at_desktop != Standing::kOther) return desktop_videos;
  return places::resolve_work_dir() / "out";
}

}  // namespace

std::filesystem::path resolve_output_dir() { return resolve_output_dir(load_settings()); }

std::filesystem::path resolve_output_dir(const Settings& s) { return output_dir_of(s); }

std::vector<std::filesystem::path> output_dir_sources(const Settings& s) {
  if (named_output_dir(s)) return {};
  std::optional<std::string> home = output_home();
  if (!home) return {};
  return {std::filesystem::path(*home) / "Videos" / "Orvy", user_dirs_file(*home), videos_folder(*home) / "Orvy"};
}

std::string refused_output_dir_note(const Settings& s, const std::filesystem::path& in_use) {
  if (named_by_environment() || is_blank(s.output_dir) || stored_folder_used(s)) return std::string();
  return fmt::format(
      "Orvy doesn't put videos in {}, so they go to {}. Pick a folder of its own for them, not a whole drive or "
      "your home folder.",
      lossy_utf8(s.output_dir), path_text(in_use));
}

std::optional<std::filesystem::path> checked_output_dir() {
  std::filesystem::path folder = resolve_output_dir();
  if (!is_safe_output_folder(folder.native())) return std::nullopt;
  return folder;
}

}  // namespace orvy::settings
