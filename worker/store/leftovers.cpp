#include "store/leftovers.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_lock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/process.h"
#include "files.h"
#include "folders.h"

namespace orvy::worker {

namespace {

constexpr const char* kNotes = "unfinished";  // one path a line, inside a run's folder

fs::path scratch_root(const fs::path& work) { return work / "cache" / "scratch"; }

// Making a run's folder, noting a file and clearing all take this lock, so a
// clearing never meets a folder not yet locked or a file noted halfway.
std::optional<FileLock> lock_scratch_root(const fs::path& root) {
  auto lock = FileLock::acquire(root / ".lock");
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

std::vector<fs::path> read_notes(const fs::path& folder) {
  std::vector<fs::path> out;
  auto text = read_whole_file(folder / kNotes);
  if (!text) return out;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) out.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A path that can stand on a line of the notes.
bool notable(const fs::path& p) { return p.is_absolute() && p.native().find('\n') == std::string::npos; }

// Only what a run writes on its way is ever cleared: a part file (named
// "….orvy-part") or a file in the work folder.
bool clearable(const fs::path& p, const fs::path& work) {
  return p.filename().native().ends_with(".orvy-part") || is_within(p, work);
}

bool is_regular_file_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The run's own scratch: its folder, held locked, and its unfinished files.
class RunScratch {
 public:
  static RunScratch& get() {
    static RunScratch scratch;
    return scratch;
  }

  Result<fs::path> folder() {
    std::lock_guard turn(mutex_);
    return folder_locked();
  }

  void note(const fs::path& file) {
    if (!notable(file)) return;
    std::lock_guard turn(mutex_);
    if (!folder_locked()) return;
    auto root_lock = lock_scratch_root(folder_->parent_path());
    if (!root_lock) return;
    if (std::find(unfinished_.begin(), unfinished_.end(), file) == unfinished_.end()) unfinished_.push_back(file);
    write_notes();
  }

  void forget(const fs::path& file) {
    std::lock_guard turn(mutex_);
    auto it = std::find(unfinished_.begin(), unfinished_.end(), file);
    if (it == unfinished_.end()) return;
    unfinished_.erase(it);
    write_notes();
  }

  ~RunScratch() {
    if (!folder_) return;
    std::error_code ec;
    for (const auto& f : unfinished_)
      if (is_regular_file_here(f)) fs::remove(f, ec);
    fs::remove_all(*folder_, ec);
  }

 private:
  Result<fs::path> folder_locked() {
    std::error_code gone;
    if (folder_ && fs::is_directory(*folder_, gone)) return *folder_;
    // None yet, or removed from under the run (with the work folder it was
    // in): a new one, where the work folder is now.
    folder_.reset();
    const fs::path root = scratch_root(resolve_work_dir());
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(os_error_text(ec.value()));
    auto root_lock = lock_scratch_root(root);
    if (!root_lock) return fail("the scratch folder cannot be locked");
    std::string name = (root / "run-XXXXXX").string();
    if (!::mkdtemp(name.data())) return fail(os_error_text(errno));
    auto held = FileLock::try_acquire(name);
    if (!held || !*held) {
      fs::remove_all(name, ec);
      return fail(held ? "the run's folder is taken" : held.error());
    }
    lock_ = std::move(**held);
    folder_ = fs::path(name);
    return *folder_;
  }

  void write_notes() {
    std::string text;
    for (const auto& f : unfinished_) text += f.native() + "\n";
    (void)write_file_atomically(*folder_ / kNotes, text);
  }

  std::mutex mutex_;
  std::optional<fs::path> folder_;
  FileLock lock_;
  std::vector<fs::path> unfinished_;
};

}  // namespace

Result<fs::path> run_scratch_folder() { return RunScratch::get().folder(); }

void unfinished_file(const fs::path& file) { RunScratch::get().note(file); }

void finished_file(const fs::path& file) { RunScratch::get().forget(file); }

void clear_leftovers(const fs::path& work) {
  const fs::path root = scratch_root(work);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  auto root_lock = lock_scratch_root(root);
  if (!root_lock) return;
  std::set<fs::path> living;  // noted by runs that still live: never removed
  std::vector<std::pair<fs::path, FileLock>> gone;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const fs::path folder = entry.path();
    if (!folder.filename().string().starts_with("run-") || !entry.is_directory(ec)) continue;
    auto held = FileLock::try_acquire(folder);
    if (held && *held) {
      gone.emplace_back(folder, std::move(**held));
    } else {
      for (auto& f : read_notes(folder)) living.insert(std::move(f));
    }
  }
  for (auto& [folder, lock] : gone) {
    for (const auto& f : read_notes(folder))
      if (notable(f) && clearable(f, work) && !living.contains(f) && is_regular_file_here(f)) fs::remove(f, ec);
    fs::remove_all(folder, ec);
  }
}

}  // namespace orvy::worker
