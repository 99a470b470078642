#include "verbs/restill.h"

#include <gtest/gtest.h>

#include <set>

namespace orvy::worker {
namespace {

TEST(NextStillFrame, WalksEverySpotOfTheMomentInTurn) {
  // A moment of 8 s from 10 s: spots at 14, 12, 16, 11, 13, 15 and 17 s.
  struct Case {
    int64_t current, next;
  } cases[] = {{14000, 12000}, {12000, 16000}, {17000, 14000}, {14100, 12000}, {0, 13000}, {99000, 14000}};
  for (const auto& c : cases) EXPECT_EQ(next_still_frame_ms(10000, 18000, c.current), c.next) << c.current;

  std::set<int64_t> seen;
  int64_t at = 14000;
  for (size_t i = 0; i < std::size(kStillSpots); ++i) seen.insert(at = next_still_frame_ms(10000, 18000, at));
  EXPECT_EQ(seen.size(), std::size(kStillSpots));  // no frame comes back before every spot was shown
}

}  // namespace
}  // namespace orvy::worker
