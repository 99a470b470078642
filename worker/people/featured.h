// Featured targets as the worker sees them: the picked box found again in
// its video's people cache, the tracklets that look like it (the `match`
// verb's ranking), and how much a moment shows them.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "people/cache_file.h"

namespace orvy::worker {

// Likeness from which a tracklet counts as the target itself when the user
// has not said otherwise.
constexpr double kSameLikeness = 0.6;

// One `targets` row, and where it is in its member's people cache.
struct LocatedTarget {
  int64_t id = 0;
  std::string file_hash;    // the video or reel picked in
  std::string member_hash;  // the member video holding the box
  std::string cls;
  int64_t t_ms = 0;
  FrameBox box{};
  std::optional<int64_t> box_id;
  std::optional<int64_t> tracklet;  // nothing while the scan has not joined the box yet
  Appearance look;                  // the tracklet's look; empty when unknown
};

// Reads target `id` and finds its tracklet (by box id, else the same-class
// box on its frame overlapping it most, IoU at least 0.5). Fails with a
// sentence when there is no such target.
Result<LocatedTarget> locate_target(sqlite3* library, const fs::path& work, int64_t id);

// The member videos of a file or reel hash in position order (a plain video:
// the hash itself).
std::vector<std::string> member_hashes(sqlite3* library, const std::string& file_hash);

// A tracklet that may be the target, with its likeness.
struct MatchCandidate {
  std::string member_hash;
  CachedTracklet tracklet;
  double likeness = 0;
};

// The tracklets of `members` most like the target, best first: the target's
// own tracklet, tracklets that share time with it in its own video, those of
// another class and those in `skip` (member hash, tracklet) are left out.
std::vector<MatchCandidate> rank_candidates(const LocatedTarget& target, const fs::path& work,
                                            const std::vector<std::string>& members,
                                            const std::set<std::pair<std::string, int64_t>>& skip);

// The tracklets that are the featured targets, by member hash: each target's
// own, its matches judged yes, and, for a target without any match yet, the
// tracklets of `members` at least kSameLikeness alike. Unknown ids are passed
// over.
std::map<std::string, std::set<int64_t>> featured_tracklets(sqlite3* library, const fs::path& work,
                                                            const std::vector<int64_t>& target_ids,
                                                            const std::vector<std::string>& members);

// Two boxes of one featured tracklet at most this far apart show it on the
// frames between them too.
constexpr int64_t kSeenAcrossMs = 1000;

// What one moment shows of people, each a share of its looked-at frames 0..1.
struct MomentPeople {
  double presence = 0;  // frames with a featured tracklet
  double facing = 0;    // of the featured boxes, those facing the camera
  double people = 0;    // frames with a person (a dog is nobody here)
  std::optional<FrameBox> where;  // the mean box of the featured people, when they are in it
};
MomentPeople moment_people(const PeopleCache& cache, const std::set<int64_t>& featured, int64_t start_ms,
                           int64_t end_ms);

}  // namespace orvy::worker
