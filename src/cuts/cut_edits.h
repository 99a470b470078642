// Editing the moments of a run's highlight cut: each command changes flags and
// times of `segments` rows; nothing is rendered here. Times at the interface
// are reel seconds; rows keep member-local milliseconds.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// `add_to_cut` {runId, startS, endS}: puts a span of footage in the cut as a
// user-added moment, shortened to the free footage between its kept
// neighbours; answers the new moment's id.
Result<Json> add_to_cut(host::CommandCall& call);
// `trim_in_cut` {id, startS, endS}: sets the moment's trim, clamped to its
// kept neighbours; answers {start_s, end_s} in reel seconds.
Result<Json> trim_in_cut(host::CommandCall& call);
// `untrim` {id}: drops the trim; null.
Result<Json> untrim(host::CommandCall& call);
// `remove_from_cut` {id}: the user removes the moment; null.
Result<Json> remove_from_cut(host::CommandCall& call);
// `undo_add` {id}: takes back an addition (or a replacement); null.
Result<Json> undo_add(host::CommandCall& call);
// `restore_to_cut` {id}: brings a removed moment back, taking out the user's
// additions over the same footage; null.
Result<Json> restore_to_cut(host::CommandCall& call);
// `unmark_in_cut` {id}: deletes a moment the user made (never scored, no still
// refers to it) with its holds; null.
Result<Json> unmark_in_cut(host::CommandCall& call);

}  // namespace orvy::cuts
