// Stills the user drops from a run's set, takes back or has made again. A
// dropped still's picture is never deleted: it moves into a "discarded"
// folder beside it, and back out when the still is taken back.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <optional>

#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// How long a still change waits for <work>/stills.lock, which a run's restill
// or another copy of Orvy holds.
inline constexpr std::chrono::seconds kStillsWait{10};

// "Orvy's stills are being changed by a run or another copy of Orvy, so this
// change wasn't made. Try again in a moment." Never fails.
std::string stills_busy_text();

// Moves `from` to `to` unless something is already at `to`. Fails with the
// system's text (a taken name is EEXIST's text).
Result<void> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Command `remove_still` {id}: moves the picture into <its folder>/discarded
// and marks the still dropped (user_kept 0) with the new path; null. A
// picture already in a "discarded" folder stays there. A move that cannot be
// made, or would go where another still's row points, leaves the picture and
// its path as they were; a database write that fails puts the picture back.
// Still changes take turns (<work>/stills.lock, shared with the worker),
// waiting at most kStillsWait (then failing with stills_busy_text()): run it
// where waiting is allowed. Fails with "Make a highlight first — …" without a library, else with the
// database's text.
Result<Json> remove_still(host::CommandCall& call);

// Command `restore_still` {id}: moves a picture out of its "discarded" folder
// (or, when it is gone, points the still back there) and clears the user's
// choice (user_kept NULL); null. Never moves or points a still where another
// still's row points. Fails like remove_still.
Result<Json> restore_still(host::CommandCall& call);

// Command `restill` {stillId}: has the worker make the still again from
// another frame of its moment; answers {ok, code, detail}. Fails with the
// launcher's texts.
Result<Json> restill(host::CommandCall& call);

}  // namespace orvy::cuts
