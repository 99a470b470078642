#include "places/work_dir.h"

#include <fstream>
#include <iterator>

#include "core/paths.h"
#include "core/text.h"

namespace orvy::places {

std::filesystem::path resolve_work_dir() {
  std::filesystem::path fallback = std::filesystem::path(read_home_dir()) / ".orvy";
  if (auto v = env_var("ORVY_WORK_DIR"); v && is_valid_utf8(*v)) {
    return is_absolute_text(*v) ? std::filesystem::path(*v) : fallback;
  }
  std::ifstream in(fallback / "work-dir", std::ios::binary);
  if (!in) return fallback;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return fallback;
  std::string trimmed = trim_ws(text);
  return is_absolute_text(trimmed) ? std::filesystem::path(trimmed) : fallback;
}

}  // namespace orvy::places
