#include "shell/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/file_hash_text.h"
#include "core/paths.h"
#include "host/app.h"
#include "places/work_dir.h"
#include "run/run_state.h"

namespace orvy::shell {

namespace fs = std::filesystem;

namespace {

// The folders are walked through descriptors, each opened without following
// a link: a link in the work folder (to a second disk's top folder, say) or
// one swapped in during the walk never leads the clearing anywhere else.
struct CloseFolder {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

Folder adopt_folder(int fd) {
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return Folder(d);
}

// The folder `name` inside the open folder `at`; none when it is missing,
// unreadable, or not a folder of its own (a link is not followed).
Folder open_folder_at(int at, const char* name) {
  return adopt_folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> names_in(const Folder& folder) {
  std::vector<std::string> names;
  ::rewinddir(folder.get());
  while (dirent* e = ::readdir(folder.get())) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  return names;
}

// One cache folder, opened through the work folder: <work>/media or
// <work>/cache/premade. None when a step of the way is a link or missing.
Folder open_cache_folder(const fs::path& work, size_t index) {
  Folder top = adopt_folder(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return nullptr;
  if (index == 0) return open_folder_at(::dirfd(top.get()), "media");
  Folder cache = open_folder_at(::dirfd(top.get()), "cache");
  if (!cache) return nullptr;
  return open_folder_at(::dirfd(cache.get()), "premade");
}

// Orvy's own entries of a cache folder: a folder of its own named by a file
// hash (a video's prepared media, or one cut or clip made ahead). Anything
// else there, a link or a file of any name, is not Orvy's to count or clear.
bool is_orvy_entry(int at, const std::string& name) {
  if (!is_file_hash(name)) return false;
  struct stat st {};
  return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Bytes of the regular files at `name` inside `at` (itself, or below it when
// a folder); links and other entries count 0.
uint64_t bytes_at(int at, const char* name) {
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  Folder folder = open_folder_at(at, name);
  if (!folder) return 0;
  uint64_t total = 0;
  for (const auto& inner : names_in(folder)) total += bytes_at(::dirfd(folder.get()), inner.c_str());
  return total;
}

// What a clearing could not remove: how many entries and the first of them.
struct Stayed {
  size_t count = 0;
  std::string first_path;
  std::string first_error;
  void add(const fs::path& path, int error) {
    std::string why = std::generic_category().message(error);
    std::fprintf(stderr, "could not remove %s: %s\n", path_text(path).c_str(), why.c_str());
    if (count++ == 0) {
      first_path = path_text(path);
      first_error = std::move(why);
    }
  }
};

// Removes `name` inside `at`, and everything below it when it is a folder
// of its own; a link is removed as a link. Each entry that will not go is
// noted once (a folder only when nothing inside it was noted already).
void remove_at(int at, const std::string& name, const fs::path& shown, Stayed& stayed) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) stayed.add(shown, errno);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) stayed.add(shown, errno);
    return;
  }
  const size_t before = stayed.count;
  if (Folder folder = open_folder_at(at, name.c_str())) {
    for (const auto& inner : names_in(folder)) remove_at(::dirfd(folder.get()), inner, shown / inner, stayed);
  }
  if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && stayed.count == before)
    stayed.add(shown, errno);
}

// The sentence for a clearing that left something behind.
std::string stayed_text(const Stayed& stayed) {
  if (stayed.count == 1)
    return fmt::format("Orvy couldn't remove {} ({}), so it is still there; the other temporary files are gone.",
                       stayed.first_path, stayed.first_error);
  return fmt::format(
      "Orvy couldn't remove {} temporary files ({}), so they are still there, {} among them; the others are gone.",
      stayed.count, stayed.first_error, stayed.first_path);
}

}  // namespace

std::array<fs::path, 2> cache_folders() {
  fs::path work = places::resolve_work_dir();
  return {work / "media", work / "cache" / "premade"};
}

uint64_t cache_bytes() {
  const fs::path work = places::resolve_work_dir();
  uint64_t total = 0;
  for (size_t i = 0; i < 2; ++i) {
    Folder folder = open_cache_folder(work, i);
    if (!folder) continue;
    const int at = ::dirfd(folder.get());
    for (const auto& name : names_in(folder))
      if (is_orvy_entry(at, name)) total += bytes_at(at, name.c_str());
  }
  return total;
}

Result<Json> cache_size(host::CommandCall&) { return Json(cache_bytes()); }

Result<Json> clear_cache(host::CommandCall& call) {
  auto& state = call.app().state<run::RunState>();
  // The lock stays held while the folders are emptied, so no worker run can
  // start meanwhile and lose the files it is writing.
  auto guard = state.mutex.lock();
  if (guard->poisoned()) return fail("Something went wrong inside Orvy. Restart the app and try again.");
  if (state.slot) return fail("Orvy is working on something. Try again when it has finished.");
  const uint64_t before = cache_bytes();
  const fs::path work = places::resolve_work_dir();
  const auto shown = cache_folders();
  Stayed stayed;
  for (size_t i = 0; i < 2; ++i) {
    Folder folder = open_cache_folder(work, i);
    if (!folder) continue;
    const int at = ::dirfd(folder.get());
    for (const auto& name : names_in(folder))
      if (is_orvy_entry(at, name)) remove_at(at, name, shown[i] / name, stayed);
  }
  if (stayed.count > 0) return fail(stayed_text(stayed));
  return Json(before);
}

}  // namespace orvy::shell
