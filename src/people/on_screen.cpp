/*
 * Works out when a tracklet is visibly on screen, as spans of seconds. tracklet_presence sends
 * stored boxes, and points filled in between them, through sample_range, which turns a tall enough
 * one into a range of 250 ms buckets. merge_presence then sorts, caps and joins the ranges, and
 * file_length_ms computes a length fit for that cap. Ranges include both end buckets.
 */
#include "people/on_screen.h"

#include <algorithm>
#include <cmath>

namespace orvy::people {

namespace {

constexpr double kTallEnough = 0.095;
constexpr int64_t kBucketMs = 250;
constexpr int64_t kStepMs = 500;
constexpr int64_t kLargestGapMs = 1500;

// C++ division rounds toward zero, so -1 / 250 would be 0. Rounding down gives -1 and keeps times
// before zero out of bucket 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<BucketRange> sample_range(int64_t t_ms, int64_t offset_ms, double height) {
  // Written as a negated comparison so that a NaN height is refused too.
  if (!(height >= kTallEnough)) return std::nullopt;
  const int64_t at = t_ms + offset_ms;
  // The 1 ms step back makes a sample on a bucket edge take in the bucket before it: 2000 ms gives
  // 7 to 9.
  return BucketRange{std::max<int64_t>(0, floor_div(at - 1, kBucketMs)), floor_div(at + kBucketMs, kBucketMs)};
}

std::vector<BucketRange> tracklet_presence(const CacheDb& cache, int64_t tracklet, int64_t offset_ms) {
  std::vector<BucketRange> out;
  auto stmt = cache.prepare("SELECT t_ms, y1 - y0 FROM boxes WHERE tracklet = ?1 ORDER BY t_ms");
  if (!stmt || !stmt->bind(1, tracklet)) return out;
  std::optional<std::pair<int64_t, double>> previous;
  auto add = [&](int64_t t, double h) {
    if (auto r = sample_range(t, offset_ms, h)) out.push_back(*r);
  };
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto t = stmt->integer(0);
    auto h = stmt->number(1);
    // previous stays as it was, so the next gap is measured from the last readable sample.
    if (!t || !h) continue;
    if (previous) {
      const auto [tp, hp] = *previous;
      const int64_t gap = *t - tp;
      // A gap of 0 means two boxes on one frame, with nothing to fill.
      if (gap >= 1 && gap <= kLargestGapMs) {
        // Rounds up, so filled points lie about 500 ms apart or closer: a gap of 1500 gives n = 3
        // and points at 500 and 1000.
        const int64_t n = (gap + kStepMs - 1) / kStepMs;
        for (int64_t i = 1; i < n; ++i) {
          const double f = static_cast<double>(i) / static_cast<double>(n);
          add(tp + static_cast<int64_t>(std::round(f * static_cast<double>(gap))), hp + f * (*h - hp));
        }
      }
    }
    add(*t, *h);
    previous = {*t, *h};
  }
  return out;
}

std::optional<int64_t> file_length_ms(const ResolvedMembers& resolved, PeopleCacheMemo& memo) {
  // Known durations give the latest end on the timeline. Without them, the first member's cache
  // supplies the length, with no offset added.
  if (!resolved.member_durations.empty()) {
    std::optional<int64_t> length;
    for (const auto& m : resolved.members.members) {
      auto d = resolved.member_durations.find(m.file_hash);
      auto o = resolved.members.offsets.find(m.file_hash);
      if (d == resolved.member_durations.end() || o == resolved.members.offsets.end()) continue;
      const int64_t end = o->second + d->second;
      length = length ? std::max(*length, end) : end;
    }
    return length;
  }
  if (resolved.members.members.empty()) return std::nullopt;
  const CacheDb* cache = memo.get(resolved.members.members.front().file_hash);
  if (!cache) return std::nullopt;
  return read_cache_meta_number(*cache, "duration_ms");
}

OnScreen merge_presence(std::vector<BucketRange> ranges, std::optional<int64_t> length_ms) {
  std::sort(ranges.begin(), ranges.end());
  const std::optional<int64_t> last = length_ms ? std::optional(floor_div(*length_ms, kBucketMs)) : std::nullopt;
  std::vector<BucketRange> merged;
  for (const auto& [start, end] : ranges) {
    const int64_t capped = last && end > *last ? *last : end;
    // A range that starts after the last bucket is dropped, not shortened.
    if (capped < start) continue;
    // Ends are inclusive, so 3 to 5 and 6 to 8 touch and become 3 to 8. This single pass needs the
    // sort above.
    if (!merged.empty() && start <= merged.back().second + 1) merged.back().second = std::max(merged.back().second, capped);
    else merged.push_back({start, capped});
  }
  OnScreen out;
  for (const auto& [s, e] : merged) {
    // The end bucket counts in full, hence the + 1.
    const double a = static_cast<double>(s * kBucketMs) / 1000.0, b = static_cast<double>((e + 1) * kBucketMs) / 1000.0;
    out.spans.push_back({a, b});
    out.seconds += b - a;
  }
  return out;
}

}  // namespace orvy::people
