#include "places/work_dir.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "core/file_stamp.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

namespace orvy::places {

namespace {

std::filesystem::path home_fallback() { return std::filesystem::path(read_home_dir()) / ".orvy"; }

// The work folder the environment names, or nothing when it leaves it to
// the pointer file.
std::optional<std::filesystem::path> from_environment(const std::filesystem::path& fallback) {
  auto v = env_var("ORVY_WORK_DIR");
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return is_absolute_text(*v) ? std::filesystem::path(*v) : fallback;
}

// What the pointer file named when last read, with the file's stamp then:
// every command asks for the work folder, and the file rarely changes.
struct KeptPointer {
  std::string file;
  FileStamp stamp;
  std::filesystem::path work;
};

std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}
std::optional<KeptPointer>& kept_pointer() {
  static std::optional<KeptPointer> kept;
  return kept;
}

std::optional<std::filesystem::path> kept_for(const std::string& file, const FileStamp& stamp) {
  std::lock_guard lock(kept_mutex());
  const auto& kept = kept_pointer();
  if (kept && kept->stamp == stamp && kept->file == file) return kept->work;
  return std::nullopt;
}

std::filesystem::path named_by(const std::optional<std::string>& text, const std::filesystem::path& fallback) {
  if (!text) return fallback;
  std::string trimmed = trim_ws(*text);
  return is_absolute_text(trimmed) ? std::filesystem::path(trimmed) : fallback;
}

}  // namespace

std::filesystem::path resolve_work_dir() {
  std::filesystem::path fallback = home_fallback();
  if (auto work = from_environment(fallback)) return *work;
  const std::filesystem::path file = fallback / "work-dir";
  auto before = file_stamp(file.c_str());
  if (!before) return fallback;
  if (auto kept = kept_for(file.native(), *before)) return *kept;
  // Read as a regular file within PATH_MAX: a FIFO or a device in its place
  // must not hold any command.
  auto text = read_utf8_file(file, PATH_MAX);
  std::filesystem::path work = named_by(text, fallback);
  // Kept only for a reading of a file that had settled and did not change
  // while it was read, so that a later change always shows in its stamp.
  if (text && stamp_is_settled(*before) && file_stamp(file.c_str()) == before) {
    std::lock_guard lock(kept_mutex());
    kept_pointer() = KeptPointer{file.native(), *before, work};
  }
  return work;
}

std::optional<std::filesystem::path> work_dir_pointer_file() {
  std::filesystem::path fallback = home_fallback();
  if (from_environment(fallback)) return std::nullopt;
  return fallback / "work-dir";
}

}  // namespace orvy::places
