// Tells whether anything a few paths lead through may have changed, so that
// an answer made from them can be given again while nothing has: one inotify
// descriptor watches each folder on the way to each path for the next name
// on that way (and the same along the ways the links on it lead).
//
// The kernel queues an event while the change is made, before the call that
// made it returns, so a look at the queue after a change always finds it:
//
//   uint64_t before = watch.changes(), added = watch.additions();
//   Answer a = make_answer();                      // reads the files
//   watch.watch(each file);
//   bool fresh = watch.changes() == before && watch.additions() == added;
//   ... later, where waiting is not allowed:
//   if (fresh && watch.changes() == before) give a again;
//
// Not safe for concurrent use: the caller serialises its calls.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace orvy {

class PathWatch {
 public:
  PathWatch();
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // False when the kernel gave no inotify descriptor, or refused a watch
  // that was needed: then nothing can be vouched for. Never fails.
  bool usable() const { return fd_ >= 0 && !broken_; }

  // The number of changes seen so far, after reading what the kernel has
  // queued (one non-blocking read when nothing is). It moves on with every
  // event for a watched name, every event on a watched folder itself (moved,
  // removed, its permissions changed) and every loss of events; never goes
  // back. Never waits or fails.
  uint64_t changes();

  // Watches the folders on the way to `path`, down to the last one that
  // exists, each for the next name on the way; the same along every way a
  // link on it leads to. True when every such watch was already in place;
  // false when one had to be added or widened (a change before it may not
  // have been seen), for a relative path (which cannot be watched), or when
  // a watch could not be made (usable() then turns false). Never fails.
  bool watch(const std::filesystem::path& path);

  // The number of watches added or widened so far: an answer made while it
  // moved on may have read a file before its watch was in place. Never fails.
  uint64_t additions() const { return additions_; }

 private:
  // True when the watch was already in place.
  bool watch_folders_along(const std::filesystem::path& path);
  void forget(int wd);

  int fd_ = -1;
  bool broken_ = false;
  uint64_t changes_ = 0;
  uint64_t additions_ = 0;
  std::unordered_map<int, std::unordered_set<std::string>> names_;  // watch -> names that count
  std::unordered_map<std::string, int> folders_;                   // folder -> its watch
};

}  // namespace orvy
