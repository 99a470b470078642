#include "host/scope.h"

#include "core/paths.h"
#include "host/http_text.h"

namespace orvy::host {

// The path's components joined by single slashes: "a//b/./c/" and "a/b/c" agree.
std::string AssetScope::key(const std::filesystem::path& p) {
  std::string out;
  bool absolute = p.is_absolute();
  for (const auto& part : p.relative_path()) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (!out.empty()) out += '/';
    out += s;
  }
  return (absolute ? "/" : "") + out;
}

void AssetScope::allow_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  files_.insert(key(path));
}

void AssetScope::allow_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.insert(key(folder));
}

void AssetScope::allow_folder_files(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folder_files_.insert(key(folder));
}

bool AssetScope::is_allowed(const std::filesystem::path& path) const {
  // Entries are compared with the file the path opens, never with its text:
  // "<folder>/../x" and a link inside a folder that leads out both end
  // elsewhere.
  if (!path.is_absolute()) return false;
  auto real = canonical_or_none(path);
  if (!real) return false;
  std::string k = key(*real);
  std::lock_guard lock(mutex_);
  if (files_.count(k)) return true;
  if (auto slash = k.rfind('/'); slash != std::string::npos && slash + 1 < k.size()) {
    const std::string parent = slash == 0 ? "/" : k.substr(0, slash);
    if (folder_files_.count(parent)) return true;
  }
  // Walk up the path's folders; any of them granted as a folder allows it.
  std::string prefix = k;
  for (;;) {
    if (folders_.count(prefix)) return true;
    auto slash = prefix.rfind('/');
    if (slash == std::string::npos) return false;
    if (slash == 0) return folders_.count("/") > 0;
    prefix.resize(slash);
  }
}

size_t AssetScope::size() const {
  std::lock_guard lock(mutex_);
  return files_.size() + folders_.size() + folder_files_.size();
}

std::optional<std::filesystem::path> resolve_asset_path(const AssetScope& scope, std::string_view encoded) {
  auto decoded = percent_decode(encoded);
  if (!decoded || !is_absolute_text(*decoded)) return std::nullopt;
  auto real = canonical_or_none(*decoded);
  if (!real || !scope.is_allowed(*real)) return std::nullopt;
  return real;
}

}  // namespace orvy::host
