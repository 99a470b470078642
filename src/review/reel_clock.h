// The reel clock of the review commands: seconds from the interface become
// milliseconds of one member video, and member times go back onto the clock
// of the video or reel that was asked about.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "cuts/reel_members.h"
#include "library/library_db.h"

namespace orvy::review {

// Seconds to milliseconds: half away from zero, saturating at the int64
// limits, a NaN giving 0. Never fails.
int64_t seconds_to_ms(double seconds);
// The same after clamping the seconds at zero.
int64_t clamped_seconds_to_ms(double seconds);

// A span in one member video's own time.
struct MemberSpan {
  std::string file_hash;
  std::string source_file;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Maps a reel span to the member it starts in: the last member whose offset
// is at or before `start_ms` (the first when none is); the local start is
// clamped into the member, the local end keeps the length but stops at the
// member's end. REQUIRES: `members.members` is not empty.
MemberSpan reel_time_to_member(const cuts::ReelMembers& members, int64_t start_ms, int64_t end_ms);

// The member file hashes in position order (a plain video: the hash itself).
std::vector<std::string> hash_family(const cuts::ReelMembers& members);

// "?1, ?2, …, ?n" numbered from `first`; "" for n = 0.
std::string sql_placeholders(size_t n, int first = 1);

// Binds `hashes` as ?first, ?first+1, …
Result<void> bind_family(library::Statement& stmt, const std::vector<std::string>& hashes, int first = 1);

// The member's offset on the reel's clock in ms; 0 when `file_hash` is no member.
int64_t member_offset_ms(const cuts::ReelMembers& members, const std::string& file_hash);

// The highest label id hidden for a forgotten project, 0 when `hash` was never
// forgotten or the settings cannot be read. Never fails.
int64_t labels_through_for(std::string_view hash);

// True when `hash` is 32 lowercase hex characters, the only form that may
// name a folder under <work>/media.
bool is_media_hash(std::string_view hash);

}  // namespace orvy::review
