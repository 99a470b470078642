// The people gallery: every tracklet the scan followed through a video or
// reel, best first, with its picture and the featured target that claims it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "host/command.h"
#include "people/people_cache.h"

namespace orvy::people {

// x0, y0, x1, y1 in fractions of the frame.
using BoxCorners = std::array<double, 4>;

// A stored box text: a JSON array of exactly four finite numbers, else
// 0, 0, 0, 0 (a box that overlaps nothing). Never fails.
BoxCorners parse_box_text(std::string_view text);

// The tracklet of a picked box in a cache: the box id's own tracklet on frame
// `t_ms` when it has one, else the tracklet of the same-class box on that
// frame that overlaps it most with IoU at least 0.5 (the first of equals).
// Nothing when none does, or on any error.
std::optional<int64_t> box_tracklet(const CacheDb& cache, std::optional<int64_t> box_id, int64_t t_ms,
                                    const BoxCorners& box, const std::string& cls);

// Command `people_gallery` {fileHash, limit}: [{tracklet, member_hash, class,
// box_id, t_s, seconds, height_px, thumb, picked}, …], best first.
Result<Json> people_gallery(host::CommandCall& call);

}  // namespace orvy::people
