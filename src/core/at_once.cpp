/*
 * Threads, the caller among them, draw job indices from one shared atomic counter until it reaches
 * count.
 */
#include "core/at_once.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace orvy {

void each_at_once(size_t count, size_t at_once, const std::function<void(size_t)>& each) {
  std::atomic<size_t> next{0};
  auto work_on = [&] {
    for (size_t i = next++; i < count; i = next++) each(i);
  };
  std::vector<std::thread> helpers;
  // Count 4 with at_once 8 gives 4: the caller and three helpers.
  const size_t threads = std::min(std::max<size_t>(1, at_once), count);
  for (size_t k = 1; k < threads; ++k) helpers.emplace_back(work_on);
  work_on();
  for (auto& t : helpers) t.join();
}

}  // namespace orvy
