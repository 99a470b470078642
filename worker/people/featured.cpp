/*
 * Ties a pick recorded in the library to a tracklet in one video's people cache, ranks other
 * tracklets by their likeness to it, and measures how much of a time span the chosen subjects
 * fill. featured_tracklets drives the first two steps: locate_target supplies the tracklet and its
 * look, and rank_candidates is asked only when the pick has no stored verdicts. moment_people then
 * works on one open cache and a set of its tracklet ids. Each cache covers a single video, so
 * tracklet ids travel with their member's hash. A cache that can't be opened is passed over, not
 * reported as an error.
 */
#include "people/featured.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/result.h"
#include "core/strict_json.h"
#include "store/statement.h"

namespace orvy::worker {

namespace {

// An array of another length, or with one element that is no number, gives all zeros, not a partly
// filled box.
FrameBox read_box(const std::string& text) {
  auto j = parse_json_bounded(text);
  if (!j.is_array() || j.size() != 4) return {0, 0, 0, 0};
  FrameBox out{};
  for (size_t i = 0; i < 4; ++i) {
    if (!j[i].is_number()) return {0, 0, 0, 0};
    out[i] = j[i].get<double>();
  }
  return out;
}

}  // namespace

// Never empty: a file without member rows counts as its own single member, so callers can loop
// without a special case.
std::vector<std::string> member_hashes(sqlite3* library, const std::string& file_hash) {
  std::vector<std::string> out;
  Statement q(library, "SELECT file_hash FROM reel_members WHERE reel_hash = ?1 ORDER BY position");
  q.text(1, file_hash);
  while (q.row()) out.push_back(q.column_text(0));
  if (out.empty()) out.push_back(file_hash);
  return out;
}

// A pick whose cache or tracklet can't be found still succeeds, with `tracklet` unset and `look`
// empty.
Result<LocatedTarget> locate_target(sqlite3* library, const fs::path& work, int64_t id) {
  Statement q(library, "SELECT file_hash, member_hash, class, t_ms, box, box_id FROM targets WHERE id = ?1");
  if (!q.prepared()) return fail(q.error());
  q.integer(1, id);
  LocatedTarget t;
  t.id = id;
  const bool found = q.row();
  if (found) {
    t.file_hash = q.column_text(0);
    t.member_hash = q.column_text(1);
    t.cls = q.column_text(2);
    t.t_ms = q.column_integer(3);
    t.box = read_box(q.column_text(4));
    t.box_id = q.column_if_integer(5);
  }
  if (!found) return fail("Orvy has no record of that pick.");

  auto path = people_cache_path(work, t.member_hash);
  if (!path) return t;
  auto cache = PeopleCache::open(*path);
  if (!cache) return t;
  if (t.box_id) t.tracklet = cache->tracklet_of_box(*t.box_id);
  if (!t.tracklet) {
    // Without a usable box id the pick is matched by place, among boxes at exactly its time. With
    // overlaps of 0.4, 0.55 and 0.7 the last one wins; 0.4 is under the bar even when alone.
    // Tracklet 0 means the box belongs to none.
    double best = 0;
    if (auto boxes = cache->boxes_between(t.t_ms, t.t_ms))
      for (const auto& b : *boxes) {
        const double iou = box_iou(b.box, t.box);
        if (b.tracklet && iou >= 0.5 && iou > best) best = iou, t.tracklet = b.tracklet;
      }
  }
  if (t.tracklet)
    if (auto all = cache->tracklets())
      for (const auto& tr : *all)
        if (tr.id == *t.tracklet) t.look = tr.look;
  return t;
}

std::vector<MatchCandidate> rank_candidates(const LocatedTarget& target, const fs::path& work,
                                            const std::vector<std::string>& members,
                                            const std::set<std::pair<std::string, int64_t>>& skip) {
  std::vector<MatchCandidate> out;
  // Without a look there is nothing to compare, so a pick the scan has not summed up yet gets no
  // candidates.
  if (target.look.empty()) return out;
  std::optional<std::pair<int64_t, int64_t>> own_span;
  for (const auto& member : members) {
    auto path = people_cache_path(work, member);
    if (!path) continue;
    auto cache = PeopleCache::open(*path);
    if (!cache) continue;
    auto tracklets = cache->tracklets();
    if (!tracklets) continue;
    if (member == target.member_hash && target.tracklet)
      for (const auto& t : *tracklets)
        if (t.id == *target.tracklet) own_span = {t.start_ms, t.end_ms};
    for (auto& t : *tracklets) {
      if (t.cls != target.cls || t.look.empty()) continue;
      // Times compare only within the pick's own file. If its tracklet spans 1000 to 5000 ms, one
      // from 5000 to 8000 is dropped, since both ends are included, and one starting at 5001
      // stays.
      if (member == target.member_hash) {
        if (target.tracklet && t.id == *target.tracklet) continue;
        // Two tracklets on screen at once are two subjects.
        if (own_span && t.start_ms <= own_span->second && t.end_ms >= own_span->first) continue;
      }
      if (skip.contains({member, t.id})) continue;
      // Must come before the push below, which moves the tracklet and its look away.
      const double like = match_likeness(target.look, t.look);
      out.push_back({member, std::move(t), like});
    }
  }
  // Stable, so equal likenesses keep the order of `members`, then that of the cache.
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchCandidate& a, const MatchCandidate& b) { return a.likeness > b.likeness; });
  return out;
}

std::map<std::string, std::set<int64_t>> featured_tracklets(sqlite3* library, const fs::path& work,
                                                            const std::vector<int64_t>& target_ids,
                                                            const std::vector<std::string>& members) {
  std::map<std::string, std::set<int64_t>> out;
  for (int64_t id : target_ids) {
    auto target = locate_target(library, work, id);
    if (!target) continue;
    if (target->tracklet) out[target->member_hash].insert(*target->tracklet);
    int64_t judged = 0;
    Statement q(library, "SELECT member_hash, tracklet, verdict FROM target_matches WHERE target_id = ?1");
    q.integer(1, id);
    while (q.row()) {
      ++judged;
      if (q.column_text(2) == "yes") out[q.column_text(0)].insert(q.column_integer(1));
    }
    // One stored verdict, even a "no", turns automatic matching off for this pick.
    if (judged == 0)
      for (const auto& c : rank_candidates(*target, work, members, {}))
        if (c.likeness >= kSameLikeness) out[c.member_hash].insert(c.tracklet.id);
  }
  return out;
}

MomentPeople moment_people(const PeopleCache& cache, const std::set<int64_t>& featured, int64_t start_ms,
                           int64_t end_ms) {
  MomentPeople out;
  auto frames = cache.frame_times(start_ms, end_ms);
  auto boxes = cache.boxes_between(start_ms, end_ms);
  if (!frames || !boxes || frames->empty()) return out;
  std::set<int64_t> with_anybody;
  std::map<int64_t, std::vector<int64_t>> theirs_at;  // featured tracklet: the times of its boxes
  int64_t theirs = 0, facing = 0;
  FrameBox sum{0, 0, 0, 0};
  for (const auto& b : *boxes) {
    if (b.cls == "person") with_anybody.insert(b.t_ms);
    if (!featured.contains(b.tracklet)) continue;
    // boxes_between answers in time order, so each list is sorted, as the binary search below
    // requires.
    theirs_at[b.tracklet].push_back(b.t_ms);
    ++theirs;
    facing += b.facing ? 1 : 0;
    for (size_t k = 0; k < 4; ++k) sum[k] += b.box[k];
  }
  // A featured subject is there on a frame with its box, and on a frame
  // between two of its boxes at most kSeenAcrossMs apart: dogs are looked for
  // on every second frame only, and a detector misses a frame now and then.
  auto there = [&](int64_t t) {
    // With boxes at 1000 and 1400 ms, a frame at 1200 counts if 400 is within kSeenAcrossMs.
    // Before a tracklet's first box or after its last, only an exact time counts.
    for (const auto& [tracklet, times] : theirs_at) {
      auto after = std::lower_bound(times.begin(), times.end(), t);
      if (after != times.end() && *after == t) return true;
      // The gap between two sorted times, taken without overflow: a cache
      // may hold times anywhere in the int64 range.
      if (after != times.end() && after != times.begin() &&
          static_cast<uint64_t>(*after) - static_cast<uint64_t>(*std::prev(after)) <= kSeenAcrossMs)
        return true;
    }
    return false;
  };
  const auto with_them = std::count_if(frames->begin(), frames->end(), there);
  if (theirs > 0) out.where = FrameBox{sum[0] / theirs, sum[1] / theirs, sum[2] / theirs, sum[3] / theirs};
  const double n = static_cast<double>(frames->size());
  out.presence = std::min(1.0, static_cast<double>(with_them) / n);
  out.people = std::min(1.0, static_cast<double>(with_anybody.size()) / n);
  // A share of boxes, not of frames: 3 facing out of 6 boxes spread over 4 frames gives 0.5.
  out.facing = theirs > 0 ? static_cast<double>(facing) / theirs : 0.0;
  return out;
}

}  // namespace orvy::worker
