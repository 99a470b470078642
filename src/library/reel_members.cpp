#include "library/reel_members.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/hash.h"
#include "core/saturating.h"

namespace orvy::library {

bool reels_tables_exist(const Db& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reels', 'reel_members')");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto count = stmt->integer(0);
  return count && *count == 2;
}

namespace {

// The length of a video (or reel) the library has measured: its latest run's,
// else what it measured when the video was opened. Nothing when neither is
// known; a failed read counts as not known.
std::optional<int64_t> stored_length_ms(const Db& db, std::string_view hash) {
  constexpr const char* kQueries[] = {
      "SELECT duration_s FROM runs WHERE file_hash = ?1 AND duration_s > 0 ORDER BY id DESC LIMIT 1",
      "SELECT duration_s FROM opened WHERE file_hash = ?1 AND duration_s > 0"};
  for (const char* sql : kQueries) {
    if (std::string_view(sql).find("FROM opened") != std::string_view::npos && !library::table_exists(db, "opened"))
      continue;
    auto stmt = db.prepare(sql);
    if (!stmt || !stmt->bind(1, hash)) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    auto seconds = stmt->number(0);
    if (seconds && std::isfinite(*seconds) && *seconds > 0 && *seconds < 9.0e15)
      return std::llround(*seconds * 1000);
  }
  return std::nullopt;
}

}  // namespace

Result<ReelMembers> load_reel_members(const Db& db, std::string_view hash) {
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
  // A plain video is as long as the library measured it; only a video it
  // never measured is taken as unbounded.
  if (out.members.empty())
    out.members.push_back(
        {std::string(hash), std::string(), 0, stored_length_ms(db, hash).value_or(std::numeric_limits<int64_t>::max())});
  for (const auto& m : out.members) out.offsets[m.file_hash] = m.offset_ms;
  return out;
}

MemberSpan reel_time_to_member(const ReelMembers& members, int64_t start_ms, int64_t end_ms) {
  const ReelMember* chosen = &members.members.front();
  for (auto it = members.members.rbegin(); it != members.members.rend(); ++it) {
    if (it->offset_ms <= start_ms) {
      chosen = &*it;
      break;
    }
  }
  // A negative length lies outside what the worker writes; treat it as empty.
  int64_t duration = std::max<int64_t>(chosen->duration_ms, 0);
  int64_t local_start = std::clamp<int64_t>(saturating_sub(start_ms, chosen->offset_ms), 0, duration);
  int64_t local_end = std::min(duration, saturating_add(local_start, saturating_sub(end_ms, start_ms)));
  return {chosen->file_hash, chosen->source_file, local_start, local_end};
}

std::string reel_hash(const std::vector<std::string>& hashes) {
  std::string fed = "orvy-reel-1";
  for (const auto& h : hashes) {
    fed.push_back('\0');
    fed += h;
  }
  return blake2b_hex(fed, 16);
}

}  // namespace orvy::library
