#include "library/clip_list_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/file_hash_text.h"
#include "places/work_dir.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {
// The turns of this process's edits: one holds the turn at a time, and only
// the holder waits for the file lock. While it waits on another process,
// edits that want a turn are told the list is busy rather than queued, as
// each would only wait out its time behind it.
struct Turns {
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  bool waiting_across = false;  // the holder waits on another process
};

Turns& turns() {
  static Turns t;
  return t;
}

void give_back_turn() {
  Turns& t = turns();
  {
    std::lock_guard lock(t.mutex);
    t.taken = false;
    t.waiting_across = false;
  }
  t.changed.notify_all();
}

// Takes this process's turn by `deadline`; false when it is not free by
// then, or when its holder is waiting on another process.
bool take_turn(std::chrono::steady_clock::time_point deadline) {
  Turns& t = turns();
  std::unique_lock lock(t.mutex);
  const bool free = t.changed.wait_until(lock, deadline, [&] { return !t.taken || t.waiting_across; });
  if (!free || t.taken) return false;
  t.taken = true;
  return true;
}

void waiting_across(bool waiting) {
  Turns& t = turns();
  {
    std::lock_guard lock(t.mutex);
    t.waiting_across = waiting;
  }
  t.changed.notify_all();
}

// Writes all of `text` to `fd`; the errno of the first failure, or 0.
int write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Makes a finished rename last across a power cut; a folder that cannot be
// synced leaves the rename done all the same.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

std::string clip_list_busy_text() {
  return "Orvy's clips are being changed by a run or another copy of Orvy, so this change wasn't made. Try again "
         "in a moment.";
}

ClipListLock::ClipListLock(ClipListLock&& other) noexcept
    : holds_turn_(std::exchange(other.holds_turn_, false)), across_(std::move(other.across_)) {}

ClipListLock::~ClipListLock() {
  across_ = FileLock();  // the file first: the next turn may take it at once
  if (holds_turn_) give_back_turn();
}

Result<ClipListLock> clip_list_lock() {
  const auto deadline = std::chrono::steady_clock::now() + kClipListWait;
  if (!take_turn(deadline)) return fail(clip_list_busy_text());
  ClipListLock held{FileLock()};
  // The worker takes the same file (worker/store/clip_list.cpp).
  auto across = FileLock::try_acquire(clip_lists_lock_path());
  if (across && !*across) {
    waiting_across(true);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    across = FileLock::acquire_within(clip_lists_lock_path(), std::max(left, std::chrono::milliseconds(0)));
    waiting_across(false);
  }
  if (!across) return held;  // no clips folder: no list to guard
  if (!*across) return fail(clip_list_busy_text());
  held.across_ = std::move(**across);
  return held;
}

fs::path clip_lists_lock_path() { return places::resolve_work_dir() / "clips" / ".lock"; }

std::optional<fs::path> clips_file_path(std::string_view hash) {
  if (!is_file_hash(hash)) return std::nullopt;
  return places::resolve_work_dir() / "clips" / (std::string(hash) + ".json");
}

fs::path clips_temp_path(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension(fmt::format("json.editing-{}", ::getpid()));
  return temp;
}

void remove_abandoned_clip_edits() {
  const fs::path clips = places::resolve_work_dir() / "clips";
  for (const fs::path& folder : {clips, clips / "deleted"}) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    constexpr std::string_view kMarker = ".json.editing-";
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      const size_t at = name.rfind(kMarker);
      if (at == std::string_view::npos || at == 0) continue;
      std::string_view digits = name.substr(at + kMarker.size());
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        continue;
      const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
      if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
  }
}

int replace_clips_text(const fs::path& path, std::string_view text) {
  const fs::path temp = clips_temp_path(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int e = write_all(fd, text);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return e;
  }
  sync_folder(path.parent_path());
  return 0;
}

}  // namespace orvy::library
