// Recents: the opened-file records and the list of projects hidden from the
// library view.
#pragma once
#include <optional>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::library {

// The longest video Orvy takes: a week of footage.
inline constexpr double kLongestVideoS = 7 * 24 * 3600.0;

// Arguments: fileHash, sourceFile (texts), durationS (seconds). Records that
// the video was opened, with the length ffprobe measures for it; true when
// written. The hash must be a fingerprint and the file's own (an absolute
// path to a regular file outside the work folder), the length above 0, at
// most kLongestVideoS and within a second of the measured one; else a
// sentence, and nothing is written. A missing library, or one without an
// `opened` table, is first made by the worker; false when that cannot be
// done. Else an error text. Waits on the worker and ffprobe and reads the
// file: the waiting pool.
Result<Json> note_opened(host::CommandCall& call);

// The length in seconds of the video or reel `file_hash` as the library
// knows it (its `opened` row, else its `reels` row); nothing when it knows
// none or on any error. Never fails.
std::optional<double> known_video_length(const Db& db, std::string_view file_hash);

// Arguments: fileHashes (texts), setUp (boolean, optional). Takes the projects
// out of the hidden list; a deleted project comes back only when set up
// again. Answers null or an error text.
Result<Json> restore_recents(host::CommandCall& call);

// Argument: fileHashes (texts). Adds the projects to the hidden list once each.
// Answers null or an error text.
Result<Json> hide_recents(host::CommandCall& call);

}  // namespace orvy::library
