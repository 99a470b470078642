#include "settings/output_dir.h"

#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "core/file_stamp.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "places/work_dir.h"
#include "settings/settings.h"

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
  auto stamp = file_stamp(file.c_str());
  if (!stamp) return {};
  {
    std::lock_guard lock(mutex);
    if (kept && kept->stamp == *stamp && kept->path == file.native()) return kept->text;
  }
  auto text = read_whole_file(file);
  if (!text) return {};
  std::lock_guard lock(mutex);
  if (stamp_is_settled(*stamp) && file_stamp(file.c_str()) == stamp) kept = Kept{file.native(), *stamp, *text};
  return std::move(*text);
}

// The desktop's videos folder as user-dirs.dirs names it (the form
// XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path); <home>/Videos when the
// file is missing, names no videos folder, or names the home folder itself.
std::filesystem::path videos_folder(const std::string& home) {
  std::filesystem::path fallback = std::filesystem::path(home) / "Videos";
  std::filesystem::path config = std::filesystem::path(home) / ".config";
  if (auto xdg = unicode_var("XDG_CONFIG_HOME"); xdg && is_absolute_text(*xdg)) config = *xdg;
  // Read as a regular file of bounded size: the output folder is looked up
  // by many commands, and a FIFO in its place must hold none of them.
  std::istringstream in(user_dirs_text(config / "user-dirs.dirs"));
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
    if (!is_absolute_text(value) || same_components(value, home)) return fallback;
    return value;
  }
  return fallback;
}

}  // namespace

std::filesystem::path resolve_output_dir() { return resolve_output_dir(load_settings()); }

std::filesystem::path resolve_output_dir(const Settings& s) {
  if (auto v = unicode_var("ORVY_OUTPUT_DIR"); v && !is_blank(*v)) return *v;
  if (!is_blank(s.output_dir)) return s.output_dir;
  std::optional<std::string> home = unicode_var("USERPROFILE");
  if (!home) home = unicode_var("HOME");
  if (!home) return places::resolve_work_dir() / "out";
  std::filesystem::path videos = std::filesystem::path(*home) / "Videos" / "Orvy";
  std::error_code ec;
  const auto videos_status = std::filesystem::status(videos, ec);
  if (std::filesystem::is_directory(videos_status)) return videos;
  // Something that is not a folder in the way counts as taken: the next
  // choice follows, as when the folder is missing.
  std::filesystem::path desktop_videos = videos_folder(*home) / "Orvy";
  const auto desktop_status =
      desktop_videos == videos ? videos_status : std::filesystem::status(desktop_videos, ec);
  if (!std::filesystem::exists(desktop_status) || std::filesystem::is_directory(desktop_status))
    return desktop_videos;
  return places::resolve_work_dir() / "out";
}

}  // namespace orvy::settings
