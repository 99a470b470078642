// Integer arithmetic that stops at the ends of the range instead of wrapping.
#pragma once
#include <cstdint>
#include <limits>

namespace orvy {

// a + b, held at the largest or smallest int64 when it would leave the range. Never fails.
inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

// a - b, held at the largest or smallest int64 when it would leave the range. Never fails.
inline int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

}  // namespace orvy
