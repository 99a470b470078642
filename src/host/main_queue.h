// The main thread's loop when there is no GTK loop: runs queued tasks until quit.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvy::host {

class MainQueue {
 public:
  void post(std::function<void()> task);
  void quit();
  // Runs tasks on the calling thread until `quit`. Returns after the last task.
  void run();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

}  // namespace orvy::host
