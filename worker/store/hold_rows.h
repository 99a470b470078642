// The `holds` rows of the library: a hold is written in status "tracking"
// and ends "ready" with its track, or "failed" with a detail.
#pragma once
#include <cstdint>
#include <string>

#include "core/result.h"

struct sqlite3;

namespace orvy::worker {

// The moment a hold is for, as the cut uses it.
struct HoldMoment {
  int64_t run_id = 0;
  std::string file_hash;    // the member video
  std::string source_file;
  int64_t start_ms = 0;     // the moment's window in the member's own time
  int64_t end_ms = 0;
};

// Reads moment `segment_id`. Fails with a sentence when there is none.
Result<HoldMoment> read_hold_moment(sqlite3* db, int64_t segment_id);

// Inserts a switched-on hold in status "tracking" and answers its id. Earlier
// holds of the moment stay as they are until this one ends.
Result<int64_t> start_hold(sqlite3* db, int64_t segment_id, const HoldMoment& moment, const std::string& seeds_json,
                           double fps);

// The hold is ready: its track, framing and quality are stored and it becomes
// the moment's only switched-on hold. One transaction.
Result<void> finish_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, int64_t t0_ms, const std::string& track_json,
                         const std::string& framing_json, const std::string& quality);

// The hold failed with `detail`. When the moment had an earlier good hold,
// that one stays switched on and this one goes off; otherwise this one stays
// on (the moment shows the failure) and the earlier ones go off. One
// transaction.
Result<void> fail_hold(sqlite3* db, int64_t hold_id, int64_t segment_id, const std::string& detail);

}  // namespace orvy::worker
