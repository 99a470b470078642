// Real forms of many paths that share folders, for listings that check every
// path they name: each distinct folder is looked up once.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvy::library {

// True for "/" and for an absolute path with no empty, "." or ".." part.
bool is_plain_absolute(std::string_view path);

// What a path is on disk, as the listings need it.
struct PathOnDisk {
  // Links resolved as far as the path exists, the rest as written, "." and
  // ".." settled: the canonical form when it exists. Kept as text: a listing
  // compares it far more often than it hands it on as a path.
  std::string real;
  // stat(2) of the path (links followed); nothing when it does not exist or
  // cannot be looked at.
  std::optional<struct stat> status;
};

// Looks paths up with a memory of every folder met on the way. A plain
// absolute path (no empty, "." or ".." part) costs one lstat(2) of its last
// part when its folder exists and none when the folder does not; a name that
// is a link, and any other path, is resolved whole. Not for paths that change
// while it is in use (one listing).
class RealPaths {
 public:
  // Never fails.
  const PathOnDisk& look_up(const std::string& path);

 private:
  const PathOnDisk& plain(std::string_view path);
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, PathOnDisk, Hash, std::equal_to<>> known_;
};

}  // namespace orvy::library
