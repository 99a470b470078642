// The asset scope: which local files the web view may load through /asset/.
#pragma once
#include <filesystem>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>

namespace orvy::host {

// File entries allow exactly one path; folder entries allow the folder and
// everything below it; folder-files entries allow what lies directly inside.
// Entries match literally (no wildcards) and component by component; they
// are only ever added. A query is decided on where the path really leads, so
// "..", links and doubled slashes in it never reach past an entry.
// Thread-safe.
class AssetScope {
 public:
  void allow_file(const std::filesystem::path& path);
  void allow_folder(const std::filesystem::path& folder);
  // Allows the files directly inside `folder`, not those of its subfolders.
  void allow_folder_files(const std::filesystem::path& folder);
  // True when `path` is absolute, resolves (every link followed, ".."
  // settled against the real folders) and its resolved form is inside the
  // scope. A path that does not resolve is refused. Never fails.
  bool is_allowed(const std::filesystem::path& path) const;
  size_t size() const;

 private:
  static std::string key(const std::filesystem::path& p);
  mutable std::mutex mutex_;
  std::set<std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> folder_files_;
};

// Where the asset route's request path leads: `encoded` (the path after
// "/asset/") with its %-escapes decoded once, every link followed; nothing
// when it does not decode, is not absolute, does not resolve or leads outside
// `scope`. Never fails.
std::optional<std::filesystem::path> resolve_asset_path(const AssetScope& scope, std::string_view encoded);

}  // namespace orvy::host
