/*
 * Adds files and folders to the application's asset scope under the path given and, when it
 * differs, under the path with symbolic links resolved. The grant functions share
 * resolve_real_path, whose empty answer means that one entry is enough. It also handles paths
 * whose last parts do not exist yet, so a folder can be granted before it is created.
 */
#include "places/asset_grants.h"

#include <vector>

#include "core/paths.h"
#include "host/app.h"

namespace orvy::places {

std::optional<std::filesystem::path> resolve_real_path(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  std::vector<std::filesystem::path> tail;  // names removed from the end, last one first
  std::optional<std::filesystem::path> real;
  for (;;) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(current.empty() ? "." : current, ec);
    if (!current.empty() && !ec) {
      // The names were taken off from the end, so they go back in reverse: for link/Orvy/cut.mp4
      // with only link existing, tail holds cut.mp4 then Orvy, and Orvy is appended first.
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) canonical /= *it;
      real = canonical;
      break;
    }
    std::filesystem::path name = current.filename();
    std::string n = name.string();
    // A ".." that does not resolve ends the search, so /missing/.. gives nothing.
    if (current.empty() || n.empty() || n == ".." || current == current.root_path()) {
      // A trailing "." or "/" has an empty or dot name: step over it.
      if (!current.empty() && (n.empty() || n == ".") && current.has_parent_path() &&
          current.parent_path() != current) {
        current = current.parent_path();
        continue;
      }
      return std::nullopt;
    }
    tail.push_back(name);
    if (current.is_relative() && !current.has_parent_path()) {
      current = ".";  // a relative path is taken from the current folder
      continue;
    }
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
  // A difference in slashes alone is no second path, which spares the scope a duplicate entry.
  if (real->native() == path.native() || same_components(*real, path)) return std::nullopt;
  return real;
}

void grant_asset_access(host::App& app, const std::filesystem::path& path) {
  app.asset_scope().allow_file(path);
  if (auto real = resolve_real_path(path)) app.asset_scope().allow_file(*real);
}

// Looks nothing up on disk; the comparison is still needed because callers may pass `path` itself
// as `real`.
void grant_asset_access(host::App& app, const std::filesystem::path& path, const std::filesystem::path& real) {
  app.asset_scope().allow_file(path);
  if (real.native() != path.native() && !same_components(real, path)) app.asset_scope().allow_file(real);
}

void grant_asset_folder(host::App& app, const std::filesystem::path& folder) {
  auto real = resolve_real_path(folder);
  app.asset_scope().allow_folder(folder);
  if (real) app.asset_scope().allow_folder(*real);
}

void grant_asset_folder_files(host::App& app, const std::filesystem::path& folder) {
  app.asset_scope().allow_folder_files(folder);
  if (auto real = resolve_real_path(folder)) app.asset_scope().allow_folder_files(*real);
}

}  // namespace orvy::places
