#include "clips/clip_list_lock.h"

#include <string>

#include "clips/file_hash_text.h"
#include "places/work_dir.h"

namespace orvy::clips {

namespace {
// Threads of this process wait here first: each waits for the file lock
// only when no other thread of ours holds it.
std::mutex& in_process_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

ClipListLock clip_list_lock() {
  std::unique_lock<std::mutex> mine(in_process_lock());
  // The worker takes the same file (worker/store/clip_list.cpp).
  auto across = FileLock::acquire(clip_lists_lock_path());
  return ClipListLock(std::move(mine), across ? std::move(*across) : FileLock());
}

std::filesystem::path clip_lists_lock_path() { return places::resolve_work_dir() / "clips" / ".lock"; }

std::optional<std::filesystem::path> clips_file_path(std::string_view hash) {
  if (!is_file_hash(hash)) return std::nullopt;
  return places::resolve_work_dir() / "clips" / (std::string(hash) + ".json");
}

}  // namespace orvy::clips
