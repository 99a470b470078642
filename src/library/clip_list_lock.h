// Where a video's clip list lives, the one lock every clip-list edit holds,
// and the whole-file replace every edit ends with.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/file_lock.h"
#include "core/result.h"

namespace orvy::library {

// Held around every read-change-write of a clip-list file (and around the
// library's rewrites and put-asides of those files). It is one lock for all
// lists, shared with the worker and any other copy of the application
// through <work>/clips/.lock, so an edit never meets another one halfway
// and is never overwritten by a worker that read the list before it.
class ClipListLock {
 public:
  ClipListLock(ClipListLock&& other) noexcept;
  ClipListLock& operator=(ClipListLock&&) = delete;
  ~ClipListLock();  // gives this process's turn to the next edit

 private:
  friend Result<ClipListLock> clip_list_lock();
  explicit ClipListLock(FileLock across) noexcept : holds_turn_(true), across_(std::move(across)) {}

  bool holds_turn_ = false;
  FileLock across_;
};

// How long a change waits for the clip-list lock that a run or another copy
// of Orvy holds: they hold it for a read and a write, far less than this.
inline constexpr std::chrono::seconds kClipListWait{10};

// "Orvy's clips are being changed by a run or another copy of Orvy, so this
// change wasn't made. Try again in a moment." Never fails.
std::string clip_list_busy_text();

// Waits up to kClipListWait for the clip-list lock and holds it until the
// answer goes; fails with clip_list_busy_text() when it is still held then.
// Edits of this process take turns; only one of them at a time waits for
// the lock while another process holds it, and any edit that comes
// meanwhile (or was waiting for its turn) fails at once with that text, so
// that edits piling up behind a run never hold the threads other calls
// need. Without a clips folder there is no list to guard, so only the
// holders in this process are kept apart. Call it only where waiting is
// allowed (the waiting pool).
[[nodiscard]] Result<ClipListLock> clip_list_lock();

// <work>/clips/.lock: the file both the application and the worker lock.
std::filesystem::path clip_lists_lock_path();

// <work>/clips/<hash>.json, or nothing when `hash` is not a file hash. Never fails.
std::optional<std::filesystem::path> clips_file_path(std::string_view hash);

// Replaces the file at `path` with `text` the way a clip-list edit saves: a
// synced temporary file beside it, renamed over it, then the folder synced.
// Answers 0, or the errno of the first failure; on failure `path` is as it
// was and no temporary file is left. REQUIRES: the caller holds
// clip_list_lock().
int replace_clips_text(const std::filesystem::path& path, std::string_view text);

// The temporary file replace_clips_text writes before the rename. Never fails.
std::filesystem::path clips_temp_path(const std::filesystem::path& path);

// Removes the temporary files ("<name>.json.editing-<pid>") that edits of a
// process that is gone (killed part way) left in <work>/clips and
// <work>/clips/deleted; those of live processes stay. Never fails.
void remove_abandoned_clip_edits();

}  // namespace orvy::library
