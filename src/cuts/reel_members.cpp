/*
 * Gives callers one shape for reels and plain videos: the member rows are read by position, and if
 * none turn up the hash itself becomes the single member. The offsets map is filled last, from
 * whichever list resulted.
 */
#include "cuts/reel_members.h"

#include <limits>

namespace orvy::cuts {

bool reels_tables_exist(const library::Db& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reels', 'reel_members')");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto count = stmt->integer(0);
  // One table without the other counts as no reels.
  return count && *count == 2;
}

Result<ReelMembers> load_reel_members(const library::Db& db, std::string_view hash) {
  ReelMembers out;
  if (reels_tables_exist(db)) {
    auto stmt = db.prepare(
        "SELECT file_hash, source_file, offset_ms, duration_ms FROM reel_members WHERE reel_hash = ?1 ORDER BY position");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, hash); !b) return fail(b.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ReelMember m;
      auto file_hash = stmt->text(0);
      if (!file_hash) return fail(file_hash.error());
      auto source_file = stmt->text(1);
      if (!source_file) return fail(source_file.error());
      auto offset = stmt->integer(2);
      if (!offset) return fail(offset.error());
      auto duration = stmt->integer(3);
      if (!duration) return fail(duration.error());
      out.members.push_back({std::move(*file_hash), std::move(*source_file), *offset, *duration});
    }
  }
  // A reel without member rows also lands here. The largest int64_t as length keeps a plain video
  // from ending at some reel time.
  if (out.members.empty())
    out.members.push_back({std::string(hash), std::string(), 0, std::numeric_limits<int64_t>::max()});
  for (const auto& m : out.members) out.offsets[m.file_hash] = m.offset_ms;
  return out;
}

}  // namespace orvy::cuts
