// Finding the analysis worker and building its command line and environment,
// and the direct run that a few suggestion commands use outside the run slot.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "media/ffprobe_location.h"
#include "places/app_layout.h"

namespace orvy::host {
class App;
}

namespace orvy::run {

// The worker `orvy`, looked up afresh on every call: shipped candidates
// (<resources>/pipeline/orvy, <resources>/orvy, <exe dir>/pipeline/orvy,
// <exe dir>/orvy, <exe dir>/resources/orvy, <exe dir>/bin/orvy), each only
// when its folder holds a directory `_internal`; then <work>/.venv/bin/orvy
// and $UV_PROJECT_ENVIRONMENT/bin/orvy (only when that is absolute); the
// first that is a regular file. Else the first <entry>/orvy of the absolute
// PATH entries whose `--version` exits 0 within 5 s. Never the running
// program itself. Nothing when none. Never fails; blocks for the probes.
std::optional<std::filesystem::path> find_worker_executable(host::App& app);

// True when both name the same file: their canonical forms when both have
// one, else the paths as given, compared by component. Never fails.
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Shipped folders handed to the worker: <resources>/<name>, then
// <exe dir>/<name>, the first whose marker is a regular file. The ffmpeg
// folder is not offered when the shipped ffprobe failed its check.
std::optional<std::filesystem::path> find_ffmpeg_folder(host::App& app);  // ffmpeg/ffmpeg
std::optional<std::filesystem::path> find_models_folder(host::App& app);  // models/yolox/yolox_tiny.onnx
std::optional<std::filesystem::path> find_fonts_folder(host::App& app);   // fonts/Anton-Regular.ttf
std::optional<std::filesystem::path> find_music_folder(host::App& app);   // music/tracks.json
// The ffmpeg folder for a given layout and shipped-ffprobe outcome.
std::optional<std::filesystem::path> find_ffmpeg_folder_for(const places::AppLayout& layout,
                                                            const media::ShippedFfprobe& shipped);

// What the worker's environment is made of, besides the inherited one.
struct WorkerEnvInputs {
  std::optional<std::string> ai_key;                              // ANTHROPIC_API_KEY when present
  std::vector<std::pair<std::string, std::string>> stock_env;     // the stored stock key's variable
  std::filesystem::path output_dir;                               // ORVY_OUTPUT_DIR
  std::optional<std::filesystem::path> ffmpeg_dir, models_dir, fonts_dir, music_dir;
  std::optional<std::string> located_ffprobe;                     // a path, or the bare name "ffprobe"
};

// `inherited` ("NAME=value" entries) with, in order: ORVY_PROGRESS=json,
// PYTHONUNBUFFERED=1, PYTHONIOENCODING=utf-8, PYTHONUTF8=1, ANTHROPIC_API_KEY
// (only when a key is given), PEXELS_API_KEY and PIXABAY_API_KEY removed and
// then the stock pairs set, ORVY_OUTPUT_DIR, the four shipped folders (each
// when found), and PATH led by the located ffprobe's folder (when it has one
// without a ':'). Never fails.
std::vector<std::string> worker_environment(std::vector<std::string> inherited, const WorkerEnvInputs& inputs);

// The descriptor at which a worker finds its lifeline (ORVY_LIFELINE_FD).
inline constexpr int kWorkerLifelineFd = 3;

// The worker's command, ready to start: `program` and `args`, the
// environment above over ours, both output streams piped, a new process group
// led by the worker, and a lifeline at kWorkerLifelineFd that closes when the
// Child is dropped or the application ends. Never fails; reads the keys,
// looks up the folders.
ProcessOptions build_worker_command(host::App& app, const std::string& program, std::vector<std::string> args);

// Sets (replacing) or removes one "NAME=value" entry of an environment list.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value);
void remove_env(std::vector<std::string>& env, std::string_view name);

// --- the direct run, outside the run slot.

struct DirectOutcome {
  ExitStatus status;
  std::string out;  // standard output, at most kDirectOutputCap bytes of it
};
inline constexpr size_t kDirectOutputCap = 4 << 20;
inline constexpr std::chrono::minutes kDirectTimeLimit{15};

// Runs `worker` with `args` (the verb first) and the slot run's environment,
// collecting standard output (standard error is read and dropped). Its
// process group is killed after kDirectTimeLimit. Fails with the system's
// text when the worker cannot be started.
Result<DirectOutcome> run_worker_direct(host::App& app, const std::filesystem::path& worker,
                                        std::vector<std::string> args);

// The lines of a direct run's output that parse as JSON, in output order
// (each line trimmed, a carriage return before its line feed dropped).
std::vector<Json> json_lines(std::string_view out);

}  // namespace orvy::run
