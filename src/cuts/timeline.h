// The timeline of a video or reel: the newest run's candidate moments with
// their scores and signals in reel time, the user's marks, the proposals
// still waiting for a verdict and the usable span fenced for the video.
#pragma once
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::cuts {

// Most candidates the timeline lists; the count still tells how many there are.
inline constexpr int64_t kTimelineCandidateCap = 400;

// The timeline view of `file_hash` on an open library. Reads only. Fails with
// the database's text.
Result<Json> timeline_view(const library::Db& db, std::string_view file_hash);

// Command `timeline` {fileHash}: the view above; without a library the empty
// view. Fails with the opener's or the database's text.
Result<Json> timeline(host::CommandCall& call);

}  // namespace orvy::cuts
