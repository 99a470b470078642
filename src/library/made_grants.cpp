#include "library/made_grants.h"

#include <algorithm>
#include <array>

#include "core/paths.h"
#include "core/text.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings_commands.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// Cut videos, stills and poster pictures are the only kinds let in, by the
// extension of the last name (as std::filesystem::path::extension finds it).
bool is_media_or_image(std::string_view path) {
  static constexpr std::array<std::string_view, 13> kKinds = {
      "mp4", "mov", "m4v", "mkv", "webm", "avi", "jpg", "jpeg", "png", "webp", "gif", "heic", "avif"};
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name == "." || name == "..") return false;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  std::string ext = ascii_lower(name.substr(dot + 1));
  return std::find(kKinds.begin(), kKinds.end(), ext) != kKinds.end();
}

// A path with its links resolved as far as it exists.
fs::path real_form(const fs::path& path) {
  if (auto canonical = canonical_or_none(path)) return *canonical;
  if (auto real = places::resolve_real_path(path)) return real->lexically_normal();
  return path.lexically_normal();
}

// is_within for the texts of two paths; plain absolute ones (no empty, "."
// or ".." part) compare as text, without being split into parts.
bool lies_within(std::string_view i, std::string_view o) {
  if (!is_plain_absolute(i) || !is_plain_absolute(o)) return is_within(fs::path(i), fs::path(o));
  if (o == "/") return true;
  return i.starts_with(o) && (i.size() == o.size() || i[o.size()] == '/');
}

}  // namespace

MadeFileFolders::MadeFileFolders() {
  // An output folder stored before the folder check (the home folder, a
  // hidden or system folder) is not one Orvy writes to.
  folders_.push_back(real_form(places::resolve_work_dir()));
  if (auto output = settings::checked_output_dir()) folders_.push_back(real_form(*output));
}

MadeFileFolders MadeFileFolders::for_run(const std::optional<std::string>& run_output_dir) const {
  MadeFileFolders out = *this;
  if (run_output_dir && settings::is_safe_output_folder(*run_output_dir)) {
    fs::path real = real_form(*run_output_dir);
    if (settings::is_safe_output_folder(real.native())) out.folders_.push_back(std::move(real));
  }
  return out;
}

bool MadeFileFolders::holds(const fs::path& path) const {
  if (!is_absolute_text(path.native()) || !is_media_or_image(path.native())) return false;
  const fs::path real = real_form(path);
  return std::any_of(folders_.begin(), folders_.end(), [&](const fs::path& folder) { return is_within(real, folder); });
}

std::optional<std::string> MadeFileFolders::run_folder(const std::optional<std::string>& run_output_dir,
                                                       RealPaths& paths, const settings::OutputFolderRule& rule) const {
  if (!run_output_dir) return std::nullopt;
  if (!is_plain_absolute(*run_output_dir)) {
    MadeFileFolders with = for_run(run_output_dir);
    if (with.folders_.size() == folders_.size()) return std::nullopt;
    return with.folders_.back().native();
  }
  const PathOnDisk& folder = paths.look_up(*run_output_dir);
  const bool exists = folder.status.has_value();
  const fs::path real(folder.real);
  // Both the folder as written and its real form must pass; most often they
  // are the same text, asked once.
  if (!rule.allows(*run_output_dir, real, exists)) return std::nullopt;
  if (folder.real != *run_output_dir && !rule.allows(folder.real, real, exists)) return std::nullopt;
  return std::string(folder.real);
}

bool MadeFileFolders::holds(const std::string& path, const PathOnDisk& on_disk,
                            const std::optional<std::string>& run_folder) const {
  if (!is_absolute_text(path) || !is_media_or_image(path)) return false;
  if (run_folder && lies_within(on_disk.real, *run_folder)) return true;
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const fs::path& folder) { return lies_within(on_disk.real, folder.native()); });
}

void MadeFileFolders::grant(host::App& app, const fs::path& path) const {
  if (holds(path)) places::grant_asset_access(app, path);
}

}  // namespace orvy::library
