// People in the candidate moments of a cut: who is on screen, how much of it
// the featured targets fill, and the moments kept or dropped for it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/video_signals.h"
#include "core/result.h"
#include "analysis/moments.h"
#include "progress.h"

namespace orvy::worker {

// Makes sure every source has a complete people cache (scanning those that
// lack one, with progress), then fills each candidate's `people` and, when
// `targets` is not empty, its `target_presence` and `target_facing`. Fails
// with a sentence when a scan fails.
Result<void> look_at_people(const fs::path& ffmpeg, const fs::path& work, const std::vector<Source>& sources,
                            const std::vector<int64_t>& targets, std::vector<Candidate>& list, Progress& progress);

// Applies the asked featuring to the scored candidates (moments the user
// placed always stay): `no_people` drops moments with somebody on screen in
// more than a quarter of them; with targets, "only" drops moments they fill
// less than half of, and "mostly" weighs each score by how much they are in
// it and face the camera. "anyone" (or any other mode) changes nothing.
void apply_featuring(std::vector<Candidate>& list, bool has_targets, const std::string& featuring, bool no_people);

}  // namespace orvy::worker
