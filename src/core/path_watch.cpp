#include "core/path_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace orvy {

namespace {

// Whatever may change what a look along the way answers: a name made,
// removed, renamed, written or given other permissions; the folder itself
// moved or removed.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

PathWatch::PathWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PathWatch::~PathWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void PathWatch::forget(int wd) {
  names_.erase(wd);
  std::erase_if(folders_, [wd](const auto& f) { return f.second == wd; });
}

uint64_t PathWatch::changes() {
  if (fd_ < 0) return changes_;
  alignas(struct inotify_event) char buffer[16 * (sizeof(struct inotify_event) + NAME_MAX + 1)];
  for (;;) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing (more) queued
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        ++changes_;
        continue;
      }
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // The folder is no longer where it was watched: what lay along it
        // may be anything now, and the watch must be made again.
        ++changes_;
        if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, e->wd);
        forget(e->wd);
        continue;
      }
      if (e->len == 0) {
        ++changes_;  // the folder's own permissions or times
        continue;
      }
      auto it = names_.find(e->wd);
      if (it != names_.end() && it->second.contains(std::string(e->name))) ++changes_;
    }
  }
  return changes_;
}

bool PathWatch::watch_folders_along(const std::filesystem::path& path) {
  bool in_place = true;
  std::filesystem::path folder;
  for (auto part = path.begin(); part != path.end(); ++part) {
    if (folder.empty()) {
      folder = *part;  // the root
      continue;
    }
    const std::string name = part->native();
    if (name.empty()) break;  // a trailing separator
    auto known = folders_.find(folder.native());
    int wd = -1;
    if (known != folders_.end()) {
      wd = known->second;
    } else {
      wd = ::inotify_add_watch(fd_, folder.c_str(), kFolderEvents);
      if (wd < 0) {
        // Nothing further along exists: the watch on the folder before sees
        // it made. Any other refusal leaves a folder unwatched.
        if (errno == ENOENT || errno == ENOTDIR) return in_place;
        broken_ = true;
        return false;
      }
      in_place = false;
      ++additions_;
      folders_[folder.native()] = wd;
    }
    if (names_[wd].insert(name).second) {
      in_place = false;
      ++additions_;
    }
    folder /= *part;
  }
  return in_place;
}

bool PathWatch::watch(const std::filesystem::path& path) {
  if (!usable() || !path.is_absolute()) return false;
  // Every path the kernel's look-up passes through is watched: the one
  // given, and each that a link on the way leads to (with the rest of the
  // way after it), so that a link changed anywhere on the way is seen.
  bool in_place = true;
  std::filesystem::path next = path;
  for (int links = 0; !next.empty(); ++links) {
    if (links > 40) return false;  // a loop of links: the look-up fails, and nothing is vouched for
    in_place = watch_folders_along(next) && in_place;
    std::filesystem::path way = std::move(next);
    next.clear();
    std::filesystem::path prefix;
    for (auto part = way.begin(); part != way.end(); ++part) {
      prefix /= *part;
      struct stat st {};
      if (::lstat(prefix.c_str(), &st) != 0) break;  // nothing further along exists
      if (!S_ISLNK(st.st_mode)) continue;
      std::error_code ec;
      std::filesystem::path target = std::filesystem::read_symlink(prefix, ec);
      if (ec) return false;
      next = target.is_absolute() ? target : prefix.parent_path() / target;
      for (++part; part != way.end(); ++part) next /= *part;
      break;
    }
  }
  return in_place && usable();
}

}  // namespace orvy
