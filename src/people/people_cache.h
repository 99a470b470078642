// The worker's per-video people caches as the application reads them
// (read-only, often while the worker still writes), the resolution of a file
// or reel hash into its member videos, and the scan state of a file or reel.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "library/library_db.h"
#include "library/reel_members.h"

namespace orvy::people {

// A read-only connection to one people cache; closed when dropped.
using CacheDb = library::Db;

// True when `hash` is 32 lowercase hex characters: only such a hash may
// become part of a cache path. Never fails.
bool is_cache_hash(std::string_view hash);

// Opens <work>/cache/people/<hash>.sqlite read-only with a busy timeout of
// 250 ms, when its meta `version` reads exactly 2. Nothing for any other hash
// text, a missing, unreadable, foreign or older cache. Never fails.
std::optional<CacheDb> open_people_cache(std::string_view hash);

// The answer for a failure `why` met reading a cache: "Orvy couldn't read
// what it found of the people in this video. Look for people again to
// replace it." when its rows or tables are not as the worker writes them (a
// value of another type, a missing table or column); else `why` itself (a
// full, failing or busy disk keeps its own sentence). Never fails.
std::string cache_failure_text(const std::string& why);

// The open caches of one command: each hash is tried once, a failure is
// remembered as absent. Connections close when the memo goes.
class PeopleCacheMemo {
 public:
  // The cache of `hash`, opened on first use; nullptr when there is none.
  const CacheDb* get(const std::string& hash);

 private:
  std::map<std::string, std::optional<CacheDb>> open_;
};

// The meta value of `key` as text; nothing when absent, not text, or on any
// database error. Never fails.
std::optional<std::string> read_cache_meta(const CacheDb& cache, std::string_view key);
// The meta value read as a decimal number and truncated toward zero
// (saturating; NaN gives 0); nothing when absent or not a number.
std::optional<int64_t> read_cache_meta_number(const CacheDb& cache, std::string_view key);
// A meta value's text read as read_cache_meta_number reads it: White_Space
// around it ignored, a decimal number (sign, digits, fraction, exponent; no
// inf, nan or hex) truncated toward zero and saturated to the int64 range.
// Nothing for any other text. Never fails.
std::optional<int64_t> cache_meta_number(std::string_view text);
// (width, height) in pixels from the meta values; 0 for one unknown or not above 0.
std::pair<uint32_t, uint32_t> read_cache_dimensions(const CacheDb& cache);

// A file or reel hash resolved into its member videos.
struct ResolvedMembers {
  library::ReelMembers members;
  std::optional<library::Db> library;             // orvy.db, when it exists
  std::map<std::string, int64_t> member_durations;  // reel_members.duration_ms, for a reel only
};

// Resolves `hash`: its reel membership from orvy.db, or the hash itself as
// the only member when there is no database or no reel of that hash. Fails
// with the library opener's or the membership reader's text.
Result<ResolvedMembers> resolve_members(std::string_view hash);

// The member file hashes in position order.
std::vector<std::string> collect_member_hashes(const library::ReelMembers& members);

// The scan state of a file or reel: the least advanced stage word of its
// members ("none" only when none has a cache) and the share of the expected
// frames looked at, 0..1.
struct PeopleScanState {
  std::string state = "none";
  double scanned = 0;
};
PeopleScanState people_scan_state(const ResolvedMembers& resolved);
// {state, scanned} in that order.
Json scan_state_json(const PeopleScanState& state);

// "data:image/jpeg;base64,…" of a picture; nothing for no or empty bytes.
std::optional<std::string> thumb_data_url(const std::optional<std::string>& bytes);
// The `tracklets` picture of tracklet `id` as a data URL; nothing when there
// is none or on any error.
std::optional<std::string> tracklet_thumb(const CacheDb& cache, int64_t id);

}  // namespace orvy::people
