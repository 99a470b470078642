// Proposed moments and the user's verdicts on them. The worker writes the
// `proposals` rows; the application writes only their verdict, mirrored by one
// verdict label per proposal.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::review {

// Command `propose_moments`: {paths, count} → {ok, code, detail} of the
// worker's `propose` run.
Result<Json> propose_moments(host::CommandCall& call);
// Command `proposals`: {fileHash} → the waiting proposals of that video or
// reel, on its clock, by batch and ordinal.
Result<Json> proposals(host::CommandCall& call);
// Command `pending_proposals`: every waiting proposal of the library, ready
// and present videos first, videos taken in turns of 10.
Result<Json> pending_proposals(host::CommandCall& call);
// Command `set_verdict`: {fileHash, batch, ordinal, verdict, startS?, endS?} →
// null. All or nothing.
Result<Json> set_verdict(host::CommandCall& call);
// Command `clear_verdict`: {fileHash, batch, ordinal} → null. All or nothing.
Result<Json> clear_verdict(host::CommandCall& call);
// Command `agreement`: {bands: [{band, judged, kept}], judged, kept}.
Result<Json> agreement(host::CommandCall& call);

}  // namespace orvy::review
