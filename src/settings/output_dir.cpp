#include "settings/output_dir.h"

#include <sys/stat.h>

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
// for it at every call. `now`: without waiting on a disk, from the kept text
// only (nothing when the file must be read again, or that cannot tell).
std::optional<std::string> user_dirs_text(const std::filesystem::path& file, bool now) {
  struct Kept {
    std::string path;
    FileStamp stamp;
    std::string text;
  };
  static std::mutex mutex;
  static std::optional<Kept> kept;
  std::optional<FileStamp> stamp;
  if (now) {
    struct stat st {};
    auto looked = stat_without_waiting(file.c_str(), st);
    if (!looked) return std::nullopt;
    if (*looked == 0) stamp = stamp_of(st);
  } else {
    stamp = file_stamp(file.c_str());
  }
  if (!stamp) return std::string();
  {
    std::lock_guard lock(mutex);
    if (kept && kept->stamp == *stamp && kept->path == file.native()) return kept->text;
  }
  if (now) return std::nullopt;
  auto text = read_whole_file(file);
  if (!text) return std::string();
  std::lock_guard lock(mutex);
  if (stamp_is_settled(*stamp) && file_stamp(file.c_str()) == stamp) kept = Kept{file.native(), *stamp, *text};
  return std::move(*text);
}

// The desktop's videos folder as user-dirs.dirs names it (the form
// XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path); <home>/Videos when the
// file is missing, names no videos folder, or names the home folder itself.
// Nothing when `now` and the file cannot be told without waiting.
std::optional<std::filesystem::path> videos_folder(const std::string& home, bool now) {
  std::filesystem::path fallback = std::filesystem::path(home) / "Videos";
  std::filesystem::path config = std::filesystem::path(home) / ".config";
  if (auto xdg = unicode_var("XDG_CONFIG_HOME"); xdg && is_absolute_text(*xdg)) config = *xdg;
  // Read as a regular file of bounded size: the output folder is looked up
  // by many commands, and a FIFO in its place must hold none of them.
  auto text = user_dirs_text(config / "user-dirs.dirs", now);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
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
enum class Standing { kFolder, kOther, kNothing, kUnknown };

// `now`: from the kernel's memory alone (kUnknown when that cannot tell).
Standing standing_at(const std::filesystem::path& path, bool now) {
  if (now) {
    struct stat st {};
    auto looked = stat_without_waiting(path.c_str(), st);
    if (!looked) return Standing::kUnknown;
    // A failed look (nothing there, or nothing that can be looked at) counts
    // as nothing, as it does for std::filesystem::status below.
    if (*looked != 0) return Standing::kNothing;
    return S_ISDIR(st.st_mode) ? Standing::kFolder : Standing::kOther;
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return Standing::kFolder;
  return std::filesystem::exists(status) ? Standing::kOther : Standing::kNothing;
}

std::optional<std::filesystem::path> work_dir(bool now) {
  if (now) return places::resolve_work_dir_now();
  return places::resolve_work_dir();
}

std::optional<std::filesystem::path> output_dir_of(const Settings& s, bool now) {
  if (auto v = unicode_var("ORVY_OUTPUT_DIR"); v && !is_blank(*v)) return std::filesystem::path(*v);
  if (!is_blank(s.output_dir)) return std::filesystem::path(s.output_dir);
  std::optional<std::string> home = unicode_var("USERPROFILE");
  if (!home) home = unicode_var("HOME");
  auto out = [&]() -> std::optional<std::filesystem::path> {
    auto work = work_dir(now);
    if (!work) return std::nullopt;
    return *work / "out";
  };
  if (!home) return out();
  std::filesystem::path videos = std::filesystem::path(*home) / "Videos" / "Orvy";
  const Standing at_videos = standing_at(videos, now);
  if (at_videos == Standing::kUnknown) return std::nullopt;
  if (at_videos == Standing::kFolder) return videos;
  // Something that is not a folder in the way counts as taken: the next
  // choice follows, as when the folder is missing.
  auto desktop = videos_folder(*home, now);
  if (!desktop) return std::nullopt;
  std::filesystem::path desktop_videos = *desktop / "Orvy";
  const Standing at_desktop = desktop_videos == videos ? at_videos : standing_at(desktop_videos, now);
  if (at_desktop == Standing::kUnknown) return std::nullopt;
  if (at_desktop != Standing::kOther) return desktop_videos;
  return out();
}

}  // namespace

std::filesystem::path resolve_output_dir() { return resolve_output_dir(load_settings()); }

std::filesystem::path resolve_output_dir(const Settings& s) { return *output_dir_of(s, false); }

std::optional<std::filesystem::path> resolve_output_dir_now(const Settings& s) { return output_dir_of(s, true); }

std::optional<std::filesystem::path> checked_output_dir() {
  std::filesystem::path folder = resolve_output_dir();
  if (!is_safe_output_folder(folder.native())) return std::nullopt;
  return folder;
}

}  // namespace orvy::settings
