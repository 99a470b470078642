/*
 * Checks each_at_once from both sides: that no more calls overlap than asked, and that they really
 * do overlap up to that number.
 */
#include "core/at_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvy {
namespace {

TEST(EachAtOnce, RunsEveryJobOnceAndNeverMoreAtOnceThanAsked) {
  struct Case {
    size_t count, at_once;
  };
  for (const Case c : {Case{0, 3}, Case{1, 3}, Case{10, 3}, Case{5, 0}, Case{4, 8}}) {
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<size_t> running{0}, most{0};
    each_at_once(c.count, c.at_once, [&](size_t i) {
      const size_t now = ++running;
      size_t seen = most.load();
      // Raises most to now unless another job has already recorded as much; a failed exchange
      // reloads seen, so the loop compares again.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      ++runs[i];
      --running;
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << c.count << "/" << c.at_once << ": job " << i;
    EXPECT_LE(most.load(), std::max<size_t>(1, c.at_once)) << c.count << "/" << c.at_once;
  }
}

TEST(EachAtOnce, RunsThatManySideBySide) {
  // Each of the first three jobs waits until all three have started: this
  // only returns when they run side by side.
  std::mutex mu;
  std::condition_variable all_in;
  int started = 0;
  each_at_once(3, 3, [&](size_t) {
    std::unique_lock lock(mu);
    if (++started == 3) all_in.notify_all();
    // Waiting releases mu, which lets the other jobs in to count themselves; the third finds
    // started at 3 already and goes straight through.
    all_in.wait(lock, [&] { return started == 3; });
  });
  EXPECT_EQ(started, 3);
}

}  // namespace
}  // namespace orvy
