// The settings record and its file, settings.json in the work folder.
//
// Readers call load_settings (never fails). A command that changes settings
// runs one whole cycle while holding the settings lock:
//
//   auto lock = settings::lock_settings();
//   auto s = settings::read_settings_for_update();   // refuses a broken file
//   if (!s) return fail(s.error());
//   s->hidden_recents.push_back(hash);
//   if (auto w = settings::write_settings(*s); !w) return fail(w.error());
//
// Every read sees the file as the last writer left it: a reading (or a
// record written here) is kept in memory with the file's stamp (device,
// inode, size, modification and change times) and answers while the file
// keeps that stamp, so a read of an unchanged file costs one stat(2).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "settings/styles.h"

namespace orvy::settings {

// The name the user gave a project, and the folder recorded with it.
struct ProjectName {
  std::string name;
  std::string folder;
  bool operator==(const ProjectName&) const = default;
};

// The thresholds of a deleted project: runs and labels with an id at or
// below them count as deleted.
struct Forgotten {
  int64_t runs_through = 0;
  int64_t labels_through = 0;
  std::string at = {};
  bool set_up_again = false;
  bool operator==(const Forgotten&) const = default;
};

// The contents of settings.json. Member defaults are those of a new
// installation (default_settings); maps are keyed by file (or reel) hash and
// kept in ascending byte order of the key.
struct Settings {
  std::string anthropic_api_key;  // an old home of the key; never written by this build
  bool use_api = true;
  bool claude_rank = false;
  bool show_recents = true;
  std::vector<std::string> hidden_recents;
  std::map<std::string, Forgotten> forgotten;
  std::map<std::string, ProjectName> project_names;
  bool hwaccel = true;
  bool make_ahead = true;
  bool tighten_clips = false;
  std::string seen_version;
  std::string output_dir;
  Advanced advanced;
  std::string default_output = "both";
  std::string default_length = "auto";
  uint32_t default_stills = 12;
  std::string default_preset = "action";
  std::string default_pace = "auto";
  bool pace_auto_offered = true;
  std::string default_joins = "fade";
  std::string default_moments = "auto";
  std::string default_mode = "highlights";
  bool onboarded = false;
  bool transcribe = false;
  ClipStyle clip_style;
  std::vector<BrandKit> brand_kits;
  std::string brand_kit_name;
  std::map<std::string, std::string> project_kits;
  std::map<std::string, ProjectStyle> project_styles;

  bool operator==(const Settings&) const = default;
};

// <work>/settings.json. Never fails.
std::filesystem::path settings_path();

// The record of a new installation. Never fails.
Settings default_settings();

// Values a field takes when the file exists but lacks its key.
std::string default_joins_if_missing();    // "cut"
std::string default_moments_if_missing();  // "auto"
std::string default_mode_if_missing();     // "highlights"

// The record in `text`, strictly: duplicate fields, nulls, wrong types,
// out-of-range integers and trailing text are faults. The error is the
// reader's description with " at line L column C". Applies no migration.
Result<Settings> parse_settings(std::string_view text);

// The settings with defaults and migrations applied; a missing, unreadable or
// broken file gives the defaults. Never fails, never writes.
Settings load_settings();

// The same record, shared with the other readers of the same reading: while
// the file is unchanged every call answers the same object, and no copy is
// made. Never fails, never writes.
std::shared_ptr<const Settings> load_settings_shared();

// The settings for a change: the defaults when there is no file; otherwise
// the migrated record, or the message a settings command answers for an
// unreadable or broken file (which must then be left alone).
Result<Settings> read_settings_for_update();

// Rewrites settings.json whole (two-blank indentation, fields in declaration
// order) through a temporary file in the same folder and a rename, creating
// the work folder when needed. A settings.json that is a symbolic link is
// written through to the file it leads to. The error is the system's text.
Result<void> write_settings(const Settings& s);

// Removes the temporary files of writes that a killed process left beside
// settings.json (or its link's target). Never fails.
void remove_stale_settings_temps();

// The record as settings.json holds it. Never fails.
std::string settings_json_text(const Settings& s);

// One process-wide lock that serialises read-change-write cycles of
// settings.json. Hold it from read_settings_for_update to write_settings.
// Re-entrant on the same thread (write_settings takes it too).
std::unique_lock<std::recursive_mutex> lock_settings();

// One whole cycle under the lock: read_settings_for_update, `change`, then
// write_settings. A refusal of the read, an error of `change` (nothing is
// written then) or of the write is the answer.
Result<void> update_settings(const std::function<Result<void>(Settings&)>& change);

// Old clip-style values rewritten to today's (length, format, captions,
// caption place, language).
void migrate_clip_style(ClipStyle& style);
// Once per file: a default pace of "standard" becomes "auto".
void migrate_default_pace(Settings& s);

}  // namespace orvy::settings
