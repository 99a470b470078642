#include "library/real_paths.h"

#include <cerrno>

#include "core/paths.h"
#include "places/asset_grants.h"

namespace orvy::library {

namespace fs = std::filesystem;

bool is_plain_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (size_t start = 1; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

namespace {

std::optional<struct stat> stat_of(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return st;
}

// The path resolved whole, as the single-path helpers do it.
PathOnDisk whole(const std::string& path) {
  PathOnDisk out;
  if (auto canonical = canonical_or_none(path)) out.real = canonical->native();
  else if (auto real = places::resolve_real_path(path)) out.real = real->lexically_normal().native();
  else out.real = fs::path(path).lexically_normal().native();
  out.status = stat_of(path.c_str());
  return out;
}

}  // namespace

const PathOnDisk& RealPaths::look_up(const std::string& path) {
  if (auto it = known_.find(std::string_view(path)); it != known_.end()) return it->second;
  if (!is_plain_absolute(path)) return known_.emplace(path, whole(path)).first->second;
  return plain(path);
}

const PathOnDisk& RealPaths::plain(std::string_view path) {
  if (auto it = known_.find(path); it != known_.end()) return it->second;
  std::string key(path);
  PathOnDisk out;
  if (path == "/") {
    out.real = "/";
    out.status = stat_of("/");
    return known_.emplace(std::move(key), std::move(out)).first->second;
  }
  size_t slash = path.rfind('/');
  std::string_view name = path.substr(slash + 1);
  const PathOnDisk& folder = plain(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  // The folder's real form with the name after it (no second slash after "/").
  auto below_folder = [&] {
    std::string real;
    real.reserve(folder.real.size() + 1 + name.size());
    real = folder.real;
    if (real.empty() || real.back() != '/') real += '/';
    real += name;
    return real;
  };
  if (!folder.status) {
    // Nothing exists below a folder that does not (or cannot be looked at
    // beyond its links; then the whole path says what there is).
    out.real = below_folder();
  } else {
    struct stat st {};
    if (::lstat(key.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return known_.emplace(key, whole(key)).first->second;
      out.real = below_folder();
      out.status = st;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      out.real = below_folder();
    } else {
      return known_.emplace(key, whole(key)).first->second;
    }
  }
  return known_.emplace(std::move(key), std::move(out)).first->second;
}

}  // namespace orvy::library
