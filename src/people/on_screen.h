// On-screen time of a featured target: its own tracklet (or the picked box
// alone) and the tracklets of the matches judged to be them, counted on a
// grid of 250 ms buckets of the file's or reel's timeline.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "people/people_cache.h"

namespace orvy::people {

// Buckets [start, end], both included; bucket b covers 250·b to 250·(b + 1) ms.
using BucketRange = std::pair<int64_t, int64_t>;

// The range of one sample at member time `t_ms` in a member at `offset_ms`,
// when its box height (a fraction of the frame) is at least 0.095.
std::optional<BucketRange> sample_range(int64_t t_ms, int64_t offset_ms, double height);

// The ranges of a tracklet's boxes in time order, with gaps of up to 1.5 s
// filled by samples every 500 ms or less. Never fails: a database problem
// gives fewer or no ranges.
std::vector<BucketRange> tracklet_presence(const CacheDb& cache, int64_t tracklet, int64_t offset_ms);

// The file's length in ms for capping: from the reel's member durations, else
// the first member's cache's `duration_ms`; nothing when neither is known.
std::optional<int64_t> file_length_ms(const ResolvedMembers& resolved, PeopleCacheMemo& memo);

struct OnScreen {
  std::vector<std::pair<double, double>> spans;  // seconds, ascending
  double seconds = 0;
};

// Sorts and merges ranges (those touching or one empty bucket apart join),
// capped at the last bucket of a file of `length_ms`, into spans in seconds.
OnScreen merge_presence(std::vector<BucketRange> ranges, std::optional<int64_t> length_ms);

}  // namespace orvy::people
