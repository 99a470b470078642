#include "verbs/restill.h"

#include <gtest/gtest.h>

#include <set>

#include "store/clip_list.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

// The locks the worker shares with the application wait a bounded time: held
// elsewhere past the limit, the change fails with its sentence; let go, it
// goes ahead and holds the lock in turn.
TEST(WorkerTurns, ALockHeldElsewhereFailsWithASentenceAfterItsLimit) {
  using Take = Result<FileLock> (*)(const fs::path&, std::chrono::milliseconds);
  struct Case {
    const char* what;
    const char* file;
    Take take;
    std::string busy;
  } cases[] = {
      {"clip lists", "clips/.lock", lock_clip_lists, clip_lists_busy_text()},
      {"stills", "stills.lock", lock_stills, stills_busy_text()},
  };
  const auto limit = std::chrono::milliseconds(200);
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const fs::path work = dir.path() / "work";
    fs::create_directories((work / c.file).parent_path());
    auto other = FileLock::acquire(work / c.file);
    ASSERT_TRUE(other) << other.error();
    auto refused = c.take(work, limit);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.busy) << c.what;

    *other = FileLock();
    auto mine = c.take(work, limit);
    ASSERT_TRUE(mine) << c.what << ": " << mine.error();
    EXPECT_TRUE(mine->held()) << c.what;
    auto taken = FileLock::try_acquire(work / c.file);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_FALSE(*taken) << c.what << ": the lock is not held while it is ours";
  }
}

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
