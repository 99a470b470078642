// One running Orvy per work folder: a second launch hands its arguments to
// the first over a Unix socket only this user can reach, then exits.
#pragma once
#include <atomic>
#include <filesystem>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvy::host {

class SingleInstance {
 public:
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;
  ~SingleInstance();

  // Claims the instance for `key` (e.g. the work folder). When another
  // process holds it, relays `args` and the working folder to it and answers
  // nothing: this process should then exit. Otherwise listens for later
  // launches and calls `on_second` (from a thread of its own) for each.
  static std::unique_ptr<SingleInstance> claim(const std::string& key, const std::vector<std::string>& args,
                                               OnSecond on_second, bool* relayed);

  // Where the socket for `key` lives.
  static std::filesystem::path socket_path(const std::string& key);

 private:
  SingleInstance() = default;
  int fd_ = -1;
  int wake_ = -1;  // an eventfd: written once, when the listener is to stop
  std::filesystem::path path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace orvy::host
