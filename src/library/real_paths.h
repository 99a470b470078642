// Real forms of many paths that share folders, for listings that check every
// path they name: each distinct folder is looked up once.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory_resource>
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
  // ".." settled: the canonical form when it exists. Kept as text (held by
  // the RealPaths that found it): a listing compares it far more often than
  // it hands it on as a path.
  std::string_view real;
  // stat(2) of the path (links followed); nothing when it does not exist or
  // cannot be looked at.
  std::optional<struct stat> status;
};

// Looks paths up with a memory of every folder met on the way. A plain
// absolute path (no empty, "." or ".." part) costs one lstat(2) of its last
// part when its folder exists and none when the folder does not; a name that
// is a link, and any other path, is resolved whole. Not for paths that change
// while it is in use (one listing). What it learns is held in one arena, let
// go of all at once with it.
class RealPaths {
 public:
  // The answer lives as long as this object. Never fails.
  const PathOnDisk& look_up(const std::string& path);

 private:
  const PathOnDisk& plain(std::string_view path);
  const PathOnDisk& remember(std::string_view path, PathOnDisk found);
  std::string_view kept(std::string_view text);
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::pmr::monotonic_buffer_resource arena_;
  std::pmr::unordered_map<std::string_view, PathOnDisk, Hash, std::equal_to<>> known_{&arena_};
};

}  // namespace orvy::library
