#include "core/file_lock.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "testing/harness.h"
#include "testing/lock_waiters.h"

namespace orvy {
namespace {

using namespace std::chrono_literals;

// Runs `fn` on a thread that starts with every signal blocked, as the
// application's pool threads do.
template <class F>
auto on_blocked_thread(F fn) {
  return std::async(std::launch::async, [fn] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    return fn();
  });
}

// A timed wait gives up when the holder keeps the lock, and takes it when the
// holder lets go in time; both from a thread whose signals are blocked.
TEST(FileLock, AcquireWithinWaitsAtMostTheLimit) {
  testing::TempDir dir;
  const auto path = dir / ".lock";
  auto held = FileLock::acquire(path);
  ASSERT_TRUE(held) << held.error();

  auto gives_up = on_blocked_thread([&] { return FileLock::acquire_within(path, 300ms); });
  auto r = gives_up.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());

  auto takes = on_blocked_thread([&] { return FileLock::acquire_within(path, std::chrono::minutes(3)); });
  ASSERT_TRUE(testing::wait_for_lock_waiter(path));
  *held = FileLock();
  auto taken = takes.get();
  ASSERT_TRUE(taken) << taken.error();
  ASSERT_TRUE(taken->has_value());
  EXPECT_TRUE((*taken)->held());
  // Held now: another timed wait of no length gives up at once.
  auto again = FileLock::acquire_within(path, 0ms);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
}

}  // namespace
}  // namespace orvy
