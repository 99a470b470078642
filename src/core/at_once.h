// Running a list of independent jobs a few at a time.
#pragma once
#include <cstddef>
#include <functional>

namespace orvy {

// Calls `each(i)` once for every i in [0, count), taking them in order of i,
// at most `at_once` at a time (at least one): on the calling thread and on up
// to at_once - 1 threads of its own, no more threads than there are jobs.
// Returns when every call has returned. `each` must not throw.
void each_at_once(size_t count, size_t at_once, const std::function<void(size_t)>& each);

}  // namespace orvy
