/*
 * Keeps one empty file per marked video, named by its hash, so the folder listing is itself the
 * record. Each entry point checks names with is_hash, both when writing and when listing.
 */
#include "run/stopped_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "places/work_dir.h"

namespace orvy::run {

namespace fs = std::filesystem;

namespace {

// A file hash from a caller names a file here: only hex digits, so it cannot
// name anything outside the marks' folder.
bool is_hash(const std::string& text) {
  // Lower case only: "ab12" passes, "AB12" and "../ab" do not.
  return !text.empty() && text.size() <= 128 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path marks_dir() { return places::resolve_work_dir() / "stopped-runs"; }

}  // namespace

bool mark_run_started(const std::string& file_hash) {
  if (!is_hash(file_hash)) return false;
  std::error_code ec;
  fs::create_directories(marks_dir(), ec);
  // An existing mark is opened again and still counts as success. If the folder could not be made,
  // this open fails and reports it.
  int fd = ::open((marks_dir() / file_hash).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void clear_run_mark(const std::string& file_hash) {
  if (!is_hash(file_hash)) return;
  std::error_code ec;
  fs::remove(marks_dir() / file_hash, ec);
}

std::set<std::string> stopped_run_hashes() {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(marks_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (is_hash(name)) out.insert(std::move(name));
  }
  return out;
}

}  // namespace orvy::run
