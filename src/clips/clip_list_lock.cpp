#include "clips/clip_list_lock.h"

#include <string>

#include "clips/file_hash_text.h"
#include "places/work_dir.h"

namespace orvy::clips {

std::mutex& clip_list_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<std::filesystem::path> clips_file_path(std::string_view hash) {
  if (!is_file_hash(hash)) return std::nullopt;
  return places::resolve_work_dir() / "clips" / (std::string(hash) + ".json");
}

}  // namespace orvy::clips
