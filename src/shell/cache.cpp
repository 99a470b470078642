#include "shell/cache.h"

#include <sys/stat.h>

#include <cstdio>

#include "core/paths.h"
#include "host/app.h"
#include "places/work_dir.h"
#include "run/run_state.h"

namespace orvy::shell {

namespace fs = std::filesystem;

namespace {

void empty_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& path : entries) {
    std::error_code type_ec;
    bool is_link = fs::is_symlink(fs::symlink_status(path, type_ec));
    bool is_folder = fs::is_directory(path, type_ec);  // links followed for this test
    std::error_code rm_ec;
    if (is_folder && !is_link)
      fs::remove_all(path, rm_ec);
    else
      fs::remove(path, rm_ec);  // a file, or a link removed as a link
    if (rm_ec) std::fprintf(stderr, "could not remove %s: %s\n", path_text(path).c_str(), rm_ec.message().c_str());
  }
}

}  // namespace

std::array<fs::path, 2> cache_folders() {
  fs::path work = places::resolve_work_dir();
  return {work / "media", work / "cache" / "premade"};
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      total += folder_bytes(it->path());
    } else if (fs::is_regular_file(status)) {
      struct stat st;
      if (::lstat(it->path().c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
  }
  return total;
}

uint64_t cache_bytes() {
  uint64_t total = 0;
  for (const auto& folder : cache_folders()) total += folder_bytes(folder);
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
  uint64_t before = cache_bytes();
  for (const auto& folder : cache_folders()) empty_folder(folder);
  uint64_t after = cache_bytes();
  return Json(before > after ? before - after : 0);
}

}  // namespace orvy::shell
