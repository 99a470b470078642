#include "media/ffprobe_location.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/paths.h"
#include "core/text.h"

namespace orvy::media {

namespace fs = std::filesystem;

namespace {

// Where Debian and a hand-built ffmpeg put their programs (PATH may lack them
// when the application is started from a desktop entry).
const fs::path kSystemFolders[] = {"/usr/local/bin", "/usr/bin"};

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string exit_failure_text(const ExitStatus& status, std::string_view stderr_bytes) {
  std::string err = trim_ws(lossy_utf8(stderr_bytes));
  if (status.code) {
    if (err.empty()) return fmt::format("exited with status {}", *status.code);
    return fmt::format("exited with status {}: {}", *status.code, err);
  }
  if (err.empty()) return "was stopped before it could run";
  return fmt::format("was stopped before it could run: {}", err);
}

std::optional<std::string> run_version_probe(const std::string& tool) {
  ProcessOptions options;
  options.argv = {tool, "-version"};
  auto ran = run_captured(std::move(options));
  if (!ran) return fmt::format("could not be started: {}", ran.error());
  if (ran->status.success()) return std::nullopt;
  return exit_failure_text(ran->status, ran->err);
}

ShippedFfprobe check_shipped_ffprobe(const places::AppLayout& layout) {
  ShippedFfprobe out;
  auto exe_dir = layout.exe_dir();
  if (!exe_dir) return out;
  std::vector<fs::path> candidates;
  if (layout.resources) candidates.push_back(*layout.resources / "ffmpeg");
  candidates.push_back(*exe_dir / "ffmpeg");
  // Only the first folder that exists is looked at.
  std::optional<fs::path> folder;
  for (const auto& candidate : candidates)
    if (is_folder(candidate)) {
      folder = candidate;
      break;
    }
  if (!folder) return out;
  fs::path tool = *folder / "ffprobe";
  if (!is_file(tool)) return out;
  if (auto why = run_version_probe(tool.string())) {
    std::fprintf(stderr, "orvy: the bundled %s %s\n", path_text(tool).c_str(), why->c_str());
    out.state = ShippedFfprobe::State::Broken;
    out.note = fmt::format("The ffmpeg shipped with this copy of Orvy cannot run on this computer. {} {}",
                           path_text(tool), *why);
    return out;
  }
  out.state = ShippedFfprobe::State::Found;
  out.path = tool;
  return out;
}

ShippedFfprobe shipped_ffprobe_check() {
  static std::once_flag once;
  static ShippedFfprobe outcome;
  std::call_once(once, [] { outcome = check_shipped_ffprobe(places::process_layout()); });
  return outcome;
}

std::optional<std::string> locate_ffprobe_from(const ShippedFfprobe& shipped, std::span<const fs::path> folders) {
  if (shipped.state == ShippedFfprobe::State::Found) return shipped.path.string();
  if (!run_version_probe("ffprobe")) return std::string("ffprobe");
  for (const auto& folder : folders) {
    fs::path tool = folder / "ffprobe";
    if (is_file(tool) && !run_version_probe(tool.string())) return tool.string();
  }
  return std::nullopt;
}

std::optional<std::string> locate_ffprobe() {
  // Found once, kept: every worker start asks, and trying `ffprobe -version`
  // costs a quarter of a second. What was found is kept with the PATH it was
  // found through; another PATH, a kept path that is no longer a file, or a
  // search that found nothing, searches again on the next call.
  static std::mutex mutex;
  static std::optional<std::string> kept, kept_path_env;
  const char* env = std::getenv("PATH");
  const std::string path_env = env ? env : "";
  {
    std::lock_guard lock(mutex);
    if (kept && kept_path_env == path_env && (*kept == "ffprobe" || is_file(*kept))) return kept;
  }
  auto found = locate_ffprobe_from(shipped_ffprobe_check(), kSystemFolders);
  std::lock_guard lock(mutex);
  kept = found;
  kept_path_env = path_env;
  return found;
}

}  // namespace orvy::media
