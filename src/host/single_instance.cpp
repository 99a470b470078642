/*
 * Tries the key's socket path as a client first: a delivered message means another process is
 * listening, and a failure lets this one bind the path itself. The client sends one JSON object
 * and closes, so the listener thread reads to end of file before it parses and calls on_second.
 * That thread uses the object through a raw pointer, so the destructor must stop and join it
 * before closing the descriptors.
 */
#include "host/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/hash.h"
#include "core/paths.h"
#include "core/process.h"

namespace orvy::host {

std::filesystem::path SingleInstance::socket_path(const std::string& key) {
  std::filesystem::path base;
  auto runtime = env_var("XDG_RUNTIME_DIR");
  if (runtime && is_absolute_text(*runtime))
    base = *runtime;
  else
    base = std::filesystem::path("/tmp") / fmt::format("orvy-{}", ::getuid());
  return base / fmt::format("orvy-{}.sock", blake2b_hex(key, 16));
}

namespace {

// The socket's folder must be ours and closed to others.
bool private_folder(const std::filesystem::path& dir) {
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // lstat does not follow links, so a symlink is refused even when it points to a folder of ours.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // 0077 picks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 0050 and is
  // refused.
  return (st.st_mode & 0077) == 0;
}

bool fill_address(sockaddr_un& addr, const std::filesystem::path& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Equal length is refused too, as strcpy also writes the closing NUL: with Linux's 108 bytes,
  // 107 is the longest path.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, path.c_str());
  return true;
}

bool relay(const std::filesystem::path& path, const std::vector<std::string>& args) {
  sockaddr_un addr;
  if (!fill_address(addr, path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  std::error_code ec;
  Json message = {{"args", args}, {"cwd", std::filesystem::current_path(ec).string()}};
  // The replace handler substitutes bytes that are not UTF-8, which an argument or folder name may
  // hold; the default would throw.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool ok = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& key, const std::vector<std::string>& args,
                                                      OnSecond on_second, bool* relayed) {
  *relayed = false;
  std::filesystem::path path = socket_path(key);
  if (!private_folder(path.parent_path())) return nullptr;
  if (relay(path, args)) {
    *relayed = true;
    return nullptr;
  }
  ::unlink(path.c_str());  // a socket left behind by a process that is gone
  sockaddr_un addr;
  if (!fill_address(addr, path)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->fd_ = fd;
  self->path_ = path;
  // The listener sleeps until a launch knocks or it is told to stop.
  self->wake_ = ::eventfd(0, EFD_CLOEXEC);
  SingleInstance* me = self.get();
  self->thread_ = std::thread([me, on_second = std::move(on_second)] {
    while (!me->stop_) {
      pollfd p[2] = {{me->fd_, POLLIN, 0}, {me->wake_, POLLIN, 0}};
      // Without an eventfd the stop flag is looked at every quarter second.
      if (::poll(p, me->wake_ >= 0 ? 2 : 1, me->wake_ >= 0 ? -1 : 250) <= 0) continue;
      if (me->stop_ || !(p[0].revents & POLLIN)) continue;
      int peer = ::accept4(me->fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ucred cred{};
      socklen_t len = sizeof cred;
      bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      std::string text;
      char buf[4096];
      pollfd q{peer, POLLIN, 0};
      // Ends when the sender closes, after two seconds of silence, or at 1 MiB. The size is tested
      // before each recv, so text can pass that cap by up to 4095 bytes.
      while (same_user && text.size() < (1u << 20) && ::poll(&q, 1, 2000) > 0) {
        ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
      }
      ::close(peer);
      if (!same_user) continue;
      // Malformed text gives a discarded value instead of an exception, so on_second still runs,
      // with empty args and cwd.
      Json message = Json::parse(text, nullptr, false);
      std::vector<std::string> a;
      std::string cwd;
      if (message.is_object()) {
        if (message.contains("args") && message["args"].is_array())
          for (auto& x : message["args"])
            if (x.is_string()) a.push_back(x.get<std::string>());
        if (message.contains("cwd") && message["cwd"].is_string()) cwd = message["cwd"].get<std::string>();
      }
      on_second(std::move(a), std::move(cwd));
    }
  });
  return self;
}

SingleInstance::~SingleInstance() {
  // Set before the write, so the thread that the eventfd wakes already sees the flag and leaves
  // its loop.
  stop_ = true;
  if (wake_ >= 0) {
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace orvy::host
