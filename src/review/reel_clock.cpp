/*
 * Stateless helpers that turn interface seconds into integer milliseconds and look up reel
 * offsets, hidden label ids and valid media hashes; a lookup that finds nothing gives 0.
 */
#include "review/reel_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "settings/settings.h"

namespace orvy::review {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

int64_t seconds_to_ms(double seconds) {
  // A NaN would fail both range checks below and reach the cast, which is undefined for it.
  if (std::isnan(seconds)) return 0;
  double ms = std::round(seconds * 1000.0);
  // 2^63 is exactly representable; anything at or past it saturates.
  if (ms >= 9223372036854775808.0) return kMax;
  // Strictly less, because -2^63 itself fits in an int64; casting anything beyond either limit
  // would be undefined.
  if (ms < -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(ms);
}

int64_t clamped_seconds_to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  return seconds_to_ms(std::max(seconds, 0.0));
}

std::vector<std::string> hash_family(const library::ReelMembers& members) {
  std::vector<std::string> out;
  out.reserve(members.members.size());
  for (const auto& m : members.members) out.push_back(m.file_hash);
  return out;
}

int64_t member_offset_ms(const library::ReelMembers& members, const std::string& file_hash) {
  auto it = members.offsets.find(file_hash);
  // A member at the start of the reel also has offset 0, so the result cannot tell it from a
  // non-member.
  return it == members.offsets.end() ? 0 : it->second;
}

int64_t labels_through_for(std::string_view hash) {
  const settings::Settings s = settings::load_settings();
  auto it = s.forgotten.find(std::string(hash));
  return it == s.forgotten.end() ? 0 : it->second.labels_through;
}

bool is_media_hash(std::string_view hash) {
  if (hash.size() != 32) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace orvy::review
