// restill <still_id>: makes a still again from another frame of its moment.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/file_lock.h"
#include "core/result.h"
#include "store/clip_list.h"
#include "verbs.h"

namespace orvy::worker {

// Where a still is looked for inside its moment, as shares of the moment's
// length: the middle first, then further out and in between.
inline constexpr double kStillSpots[] = {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875};

// The frame after `current_ms` in the order of kStillSpots over the window
// [start_ms, end_ms): the spot nearest the current frame is found and the next
// one taken (the list wraps), so asking again and again walks every spot.
// REQUIRES: start_ms <= end_ms.
int64_t next_still_frame_ms(int64_t start_ms, int64_t end_ms, int64_t current_ms);

// "Orvy's stills are being changed by the app or another copy of Orvy, so
// this still wasn't made again. Try again in a moment." Never fails.
std::string stills_busy_text();

// Waits up to `limit` for, then holds, <work>/stills.lock, the lock every
// change of a still's picture takes (the application's remove_still and
// restore_still too); holds nothing when the lock file cannot be made. Fails
// with stills_busy_text() when another holder still has it after `limit`.
Result<FileLock> lock_stills(const std::filesystem::path& work, std::chrono::milliseconds limit = kTurnWait);

// The verb: reads the still's row, pulls the new frame into the same picture
// file (written aside, then renamed over it) and stores the new frame time.
int restill_verb(const VerbArgs& args);

}  // namespace orvy::worker
