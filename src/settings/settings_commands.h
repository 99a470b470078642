// The settings commands, and the folder and image rules they share with the
// setup hook.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"

namespace orvy::host {
class App;
}

namespace orvy::settings {

using host::CommandCall;

// Bodies of the commands of the same names; each answers the settings view
// after its change, or the change's message (`settings` as JSON text).
Result<host::JsonText> settings_command(CommandCall& call);
Result<Json> set_api_key(CommandCall& call);
Result<Json> set_stock_key(CommandCall& call);
Result<Json> set_preferences(CommandCall& call);
// Stores `style` whole; with `was` (the style as the page read it, optional)
// only the members in which `style` differs from it, over the stored style,
// so that another window's changes stay.
Result<Json> set_clip_style(CommandCall& call);
Result<Json> set_advanced(CommandCall& call);
// Stores `kits` and `mainName` whole; with `was` ({kits, mainName} as the
// page read them, optional) only what differs from it, over what is stored:
// kits removed, kits added, the changed members of a kept kit, the main name.
Result<Json> set_brand_kits(CommandCall& call);
Result<Json> set_project_kit(CommandCall& call);
Result<Json> set_project_style(CommandCall& call);

// The `settings` answer when nothing it shows has changed since the last
// one and that can be told without waiting (see settings_view_text_now);
// nothing otherwise. Never waits.
std::optional<Result<host::JsonText>> settings_now(CommandCall& call);

// The values set_preferences may change; nothing leaves a field as it is.
struct Preferences {
  std::optional<bool> use_api;
  std::optional<bool> claude_rank;
  std::optional<bool> show_recents;
  std::optional<bool> hwaccel;
  std::optional<bool> make_ahead;
  std::optional<bool> tighten_clips;
  std::optional<std::string> seen_version;
  std::optional<std::string> output_dir;
  std::optional<std::string> default_output;
  std::optional<std::string> default_length;
  std::optional<uint32_t> default_stills;
  std::optional<std::string> default_preset;
  std::optional<std::string> default_pace;
  std::optional<std::string> default_joins;
  std::optional<std::string> default_moments;
  std::optional<std::string> default_mode;
  std::optional<bool> onboarded;
  std::optional<bool> transcribe;
};

// Stores the given preferences in one settings cycle, grants the output
// folder in use to the web view when the output folder was given, and
// answers the settings view; or the message of a refusal or failure.
Result<Json> apply_preferences(host::App& app, const Preferences& p);

// False for the root, a folder directly under it, a relative or empty path,
// the home folder, a hidden folder of the home (or anything below one), a
// system folder outside the home (/etc, /usr, /var, /proc, /sys, /dev, /boot,
// /run except /run/media, /root, /bin, /sbin, /lib…) and any folder that
// contains the home folder or the work folder (the output folder is granted
// to the web view as a whole tree). Both the path with ".." settled and its
// real form (links followed as far as it exists) must pass. Reads HOME and
// the work folder. Never fails.
bool is_safe_output_folder(std::string_view path);

// is_safe_output_folder for many folders, with the home and work folders
// looked up once, when it was made.
class OutputFolderRule {
 public:
  OutputFolderRule();
  ~OutputFolderRule();
  OutputFolderRule(const OutputFolderRule&) = delete;
  OutputFolderRule& operator=(const OutputFolderRule&) = delete;

  // is_safe_output_folder(path), given the path's real form (links followed
  // as far as it exists, the rest as written) and whether it exists.
  // REQUIRES: `path` is "/" or absolute with no empty, "." or ".." part (so
  // that it is its own form with ".." settled). Never fails.
  bool allows(std::string_view path, const std::filesystem::path& real, bool exists) const;

 private:
  struct Ground;
  std::unique_ptr<Ground> ground_;
};

// True when the trimmed path ends in .png, .jpg, .jpeg or .webp (any case)
// and names a regular file (links followed). Never fails.
bool is_image_file(std::string_view path);

// Lets the web view load the image at the trimmed path, and at its real path
// when that differs and is itself an image file. REQUIRES: is_image_file(path).
// Never fails.
void allow_image_asset(host::App& app, std::string_view path);

}  // namespace orvy::settings
