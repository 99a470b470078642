/*
 * Runs a table of int64 pairs through both saturating functions, covering plain sums as well as
 * results that land on, just inside or beyond each end of the range.
 */
#include "core/saturating.h"

#include <gtest/gtest.h>

namespace orvy {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct Case {
  int64_t a, b, sum, difference;
};

TEST(Saturating, HoldsAtTheEndsOfTheRange) {
  // With 0 - kMin the true result is one more than kMax, so it is held there; -1 - kMin is exactly
  // kMax and fits without being held.
  const Case cases[] = {
      {2, 3, 5, -1},
      {-2, -3, -5, 1},
      {kMax, 1, kMax, kMax - 1},
      {kMax, -1, kMax - 1, kMax},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},
      {kMax, kMax, kMax, 0},
      {kMin, kMin, kMin, 0},
      {0, kMin, kMin, kMax},
      {-1, kMin, kMin, kMax},
      {kMax, kMin, -1, kMax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(saturating_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
  }
}

}  // namespace
}  // namespace orvy
