#include "places/work_dir.h"

#include <climits>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace orvy::places {

std::filesystem::path resolve_work_dir() {
  std::filesystem::path fallback = std::filesystem::path(read_home_dir()) / ".orvy";
  if (auto v = env_var("ORVY_WORK_DIR"); v && is_valid_utf8(*v)) {
    return is_absolute_text(*v) ? std::filesystem::path(*v) : fallback;
  }
  // Read afresh by every command: a FIFO or a device in its place must not
  // hold any of them, and a path is never longer than PATH_MAX.
  auto text = read_utf8_file(fallback / "work-dir", PATH_MAX);
  if (!text) return fallback;
  std::string trimmed = trim_ws(*text);
  return is_absolute_text(trimmed) ? std::filesystem::path(trimmed) : fallback;
}

}  // namespace orvy::places
