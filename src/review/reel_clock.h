// The reel clock of the review commands: seconds from the interface become
// milliseconds (library::reel_time_to_member then picks the member video), and
// member times go back onto the clock of the video or reel that was asked
// about.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "library/library_db.h"
#include "library/reel_members.h"

namespace orvy::review {

// Seconds to milliseconds: half away from zero, saturating at the int64
// limits, a NaN giving 0. Never fails.
int64_t seconds_to_ms(double seconds);
// The same after clamping the seconds at zero.
int64_t clamped_seconds_to_ms(double seconds);

// The member file hashes in position order (a plain video: the hash itself).
std::vector<std::string> hash_family(const library::ReelMembers& members);

// The member's offset on the reel's clock in ms; 0 when `file_hash` is no member.
int64_t member_offset_ms(const library::ReelMembers& members, const std::string& file_hash);

// The highest label id hidden for a forgotten project, 0 when `hash` was never
// forgotten or the settings cannot be read. Never fails.
int64_t labels_through_for(std::string_view hash);

// True when `hash` is 32 lowercase hex characters, the only form that may
// name a folder under <work>/media.
bool is_media_hash(std::string_view hash);

}  // namespace orvy::review
