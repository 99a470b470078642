// Reel membership: the member videos of a reel, laid end to end in reel time.
// A plain video counts as a reel of one member at offset 0.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::library {

struct ReelMember {
  std::string file_hash;    // the member video
  std::string source_file;  // its path
  int64_t offset_ms = 0;    // where it starts in reel time
  int64_t duration_ms = 0;
};

struct ReelMembers {
  std::vector<ReelMember> members;          // in position order; never empty
  std::map<std::string, int64_t> offsets;  // member file hash -> offset_ms (a later duplicate wins)
};

// A reel span mapped onto one member: the member's identity (borrowed from
// the ReelMembers it came from) and member-local times.
struct MemberSpan {
  std::string_view file_hash;
  std::string_view source_file;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// True exactly when both tables `reels` and `reel_members` exist. Never fails.
bool reels_tables_exist(const Db& db);

// The members of `hash` in position order, or the hash itself as the only
// member (offset 0) when the reel tables are missing or no row names it: as
// long as its latest run measured it (runs.duration_s), else as long as it
// was when opened (opened.duration_s), else unbounded. Fails only on a
// database error reading the members, with the database's text.
Result<ReelMembers> load_reel_members(const Db& db, std::string_view hash);

// Maps a reel span onto the member in which it starts (the last member whose
// offset is at or below `start_ms`, else the first). The local start is
// clamped into the member; the local end is the smaller of the member's end
// and local start + (end - start), so a span running past the member is cut
// there and a reversed span stays reversed. Never fails.
MemberSpan reel_time_to_member(const ReelMembers& members, int64_t start_ms, int64_t end_ms);

// The identity of a reel made of `hashes` in that order: 32 lower-case hex
// characters of BLAKE2b-128 over "orvy-reel-1" and, per text, a zero byte and
// the text. Texts are used exactly as given. Never fails.
std::string reel_hash(const std::vector<std::string>& hashes);

}  // namespace orvy::library
