// People scans: starting the worker's `detect` run, how far it has come, and
// the boxes of people on the scanned frame nearest to a paused time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/reel_members.h"

namespace orvy::people {

// A member video near a reel time, with its offset on the reel clock.
struct NearbyMember {
  std::string file_hash;
  int64_t offset_ms = 0;
};

// The distinct members holding t − 260, t and t + 260 ms (each clamped at 0),
// in that order. Never fails.
std::vector<NearbyMember> members_near_time(const library::ReelMembers& members, int64_t t_ms);

// The shortest plain decimal form of `seconds` that reads back the same,
// without exponent ("0", "12.5", "90").
std::string plain_seconds(double seconds);

// Command `detect_people` {paths, fromS}: the worker outcome {ok, code, detail}.
Result<Json> detect_people(host::CommandCall& call);
// Command `people_scan` {fileHash}: {state, scanned}.
Result<Json> people_scan(host::CommandCall& call);
// Command `people_at` {fileHash, tS}: {t_s, width, height, boxes, scan}.
Result<Json> people_at(host::CommandCall& call);

}  // namespace orvy::people
