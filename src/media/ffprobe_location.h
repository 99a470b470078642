// Finding a working ffprobe: the copy shipped with the application (checked
// once per process), then PATH, then a fixed list of system folders.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/process.h"
#include "places/app_layout.h"

namespace orvy::media {

// The outcome of the once-only check of the shipped ffprobe.
struct ShippedFfprobe {
  enum class State { Found, Absent, Broken };
  State state = State::Absent;
  std::filesystem::path path = {};  // Found: the shipped ffprobe
  std::string note = {};  // Broken: "The ffmpeg shipped with this copy of Orvy cannot run on this computer. {path} {why}"
};

// Runs the shipped-copy check for this process on first use (concurrent first
// callers wait for it) and answers the kept outcome. Never fails.
ShippedFfprobe shipped_ffprobe_check();

// A working ffprobe: the shipped copy's path, else the bare name "ffprobe"
// when the one on PATH runs, else the first of /usr/local/bin/ffprobe and
// /usr/bin/ffprobe that runs. Nothing when none works. Never fails; may start
// ffprobe several times. What it finds is kept while PATH stays the same (a
// kept path is checked to be a file still); a miss searches again.
std::optional<std::string> locate_ffprobe();

// Starts `tool -version` and waits. Nothing when it exited with status 0, else
// "could not be started: {}" or the text of exit_failure_text.
std::optional<std::string> run_version_probe(const std::string& tool);

// "exited with status {code}[: {stderr}]" or "was stopped before it could
// run[: {stderr}]", the captured standard error decoded lossily and trimmed.
std::string exit_failure_text(const ExitStatus& status, std::string_view stderr_bytes);

// --- the steps with their inputs made explicit (tests use them directly).

// The shipped-copy check for a program laid out as `layout`: the first of
// <resources>/ffmpeg and <exe dir>/ffmpeg that is a folder, and its ffprobe.
// Writes one line on standard error when that copy does not run.
ShippedFfprobe check_shipped_ffprobe(const places::AppLayout& layout);
// The search after the shipped check, trying `folders` in order after PATH.
std::optional<std::string> locate_ffprobe_from(const ShippedFfprobe& shipped,
                                               std::span<const std::filesystem::path> folders);

}  // namespace orvy::media
