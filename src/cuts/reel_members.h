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

namespace orvy::cuts {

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

// True exactly when both tables `reels` and `reel_members` exist. Never fails.
bool reels_tables_exist(const library::Db& db);

// The members of `hash` in position order, or the hash itself as the only
// member (offset 0, unbounded length) when the reel tables are missing or no
// row names it. Fails only on a database error, with the database's text.
Result<ReelMembers> load_reel_members(const library::Db& db, std::string_view hash);

}  // namespace orvy::cuts
