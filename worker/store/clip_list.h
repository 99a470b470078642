// The clip list of a video (or reel), <work>/clips/<key>.json, as the worker
// writes it: the stored form the application reads. The worker rewrites the
// file whole through a temporary file and a rename.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/clip_finder.h"
#include "core/file_lock.h"
#include "core/result.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// <work>/clips/<key>.json.
fs::path clip_list_path(const fs::path& work, const std::string& key);

// The list as JSON, nothing when there is no file. Fails with a sentence when
// it cannot be read or is not a JSON object with a `clips` list.
Result<std::optional<Json>> read_clip_list(const fs::path& path);

// Writes the list whole (two-blank indentation), creating the folder. Fails
// with a sentence. Hold lock_clip_lists from the read the new list is made
// of until this write, or an edit made in between is lost.
Result<void> write_clip_list(const fs::path& path, const Json& list);

// How long the worker waits for a lock it shares with the application and
// other copies of Orvy (the clip lists', the stills'): their holders keep them
// for a read and a write, far less than this.
inline constexpr std::chrono::seconds kTurnWait{10};

// "Orvy's clips are being changed by the app or another copy of Orvy, so this
// run couldn't save its clips. Try again in a moment." Never fails.
std::string clip_lists_busy_text();

// Waits up to `limit` for, then holds, the lock every change of a clip list
// takes, the application's edits included (<work>/clips/.lock; the folder is
// made). Fails with a sentence, clip_lists_busy_text() when it is still held
// after `limit`.
Result<FileLock> lock_clip_lists(const fs::path& work, std::chrono::milliseconds limit = kTurnWait);

// A found clip in the stored form, flagged new.
Json clip_json(const FoundClip& c);

// A word list in the stored form: [start, end, text] each.
Json words_json(const std::vector<Word>& words);

// True when the user has done something with the clip that a new search
// must not throw away: marked it, kept it, saved it, edited it or planned a post.
bool clip_is_users(const Json& clip);

}  // namespace orvy::worker
