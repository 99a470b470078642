/*
 * Resolves paths against the disk and remembers each answer, so paths in one folder share the
 * work. look_up hands a plain absolute path to plain(), which settles the parent folder first and
 * then looks at the last name; links and paths of other shapes go through whole(). Both routes end
 * in remember(), and the arena holds the keys and the resolved texts.
 */
#include "library/real_paths.h"

#include <cerrno>
#include <cstring>

#include "core/paths.h"
#include "places/asset_grants.h"

namespace orvy::library {

namespace fs = std::filesystem;

bool is_plain_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  // "/o/../x" yields "o", then "..", and fails there. After the last part, start is one past the
  // size, which ends the loop.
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

// The path resolved whole, as the single-path helpers do it; the text of
// its real form goes in `real`.
std::optional<struct stat> whole(const std::string& path, std::string& real) {
  // Tried from strictest to loosest: the canonical form, then links resolved, then the text merely
  // tidied, so `real` is always set.
  if (auto canonical = canonical_or_none(path)) real = canonical->native();
  else if (auto resolved = places::resolve_real_path(path)) real = resolved->lexically_normal().native();
  else real = fs::path(path).lexically_normal().native();
  // Uses the path as given, so the kernel follows its links and a ".." after a link.
  return stat_of(path.c_str());
}

}  // namespace

std::string_view RealPaths::kept(std::string_view text) {
  if (text.empty()) return {};
  char* at = static_cast<char*>(arena_.allocate(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

const PathOnDisk& RealPaths::remember(std::string_view path, PathOnDisk found) {
  // The key is copied because the caller's text may not outlive the map. References to elements
  // survive a rehash, so earlier answers stay valid.
  return known_.emplace(kept(path), std::move(found)).first->second;
}

const PathOnDisk& RealPaths::look_up(const std::string& path) {
  if (auto it = known_.find(std::string_view(path)); it != known_.end()) return it->second;
  if (!is_plain_absolute(path)) {
    std::string real;
    auto status = whole(path, real);
    return remember(path, PathOnDisk{kept(real), status});
  }
  return plain(path);
}

const PathOnDisk& RealPaths::plain(std::string_view path) {
  if (auto it = known_.find(path); it != known_.end()) return it->second;
  if (path == "/") return remember(path, PathOnDisk{"/", stat_of("/")});
  size_t slash = path.rfind('/');
  std::string_view name = path.substr(slash + 1);
  // "/o/Trip/a.mp4" asks for "/o/Trip", "/o" and "/" in turn; a second file in that folder finds
  // it already known.
  const PathOnDisk& folder = plain(slash == 0 ? std::string_view("/") : path.substr(0, slash));
  // The folder's real form with the name after it (no second slash after "/").
  auto below_folder = [&] {
    const bool joined = folder.real.empty() || folder.real.back() != '/';
    char* at = static_cast<char*>(arena_.allocate(folder.real.size() + joined + name.size(), 1));
    std::memcpy(at, folder.real.data(), folder.real.size());
    if (joined) at[folder.real.size()] = '/';
    std::memcpy(at + folder.real.size() + joined, name.data(), name.size());
    return std::string_view(at, folder.real.size() + joined + name.size());
  };
  if (!folder.status) {
    // Nothing exists below a folder that does not (or cannot be looked at
    // beyond its links; then the whole path says what there is).
    return remember(path, PathOnDisk{below_folder(), std::nullopt});
  }
  const std::string key(path);
  struct stat st {};
  if (::lstat(key.c_str(), &st) == 0) {
    // For anything but a link, lstat and stat agree, so no second call is needed.
    if (!S_ISLNK(st.st_mode)) return remember(path, PathOnDisk{below_folder(), st});
  } else if (errno == ENOENT || errno == ENOTDIR) {
    return remember(path, PathOnDisk{below_folder(), std::nullopt});
  }
  // Reached for a link, and for errors such as EACCES that don't show the name is absent.
  std::string real;
  auto status = whole(key, real);
  return remember(path, PathOnDisk{kept(real), status});
}

}  // namespace orvy::library
