// What the interface learns about the installation it runs in.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::shell {

// {ffmpeg, ffmpeg_path, ffmpeg_hint, ffmpeg_note, database, work_dir}. Never fails.
Result<Json> health(host::CommandCall& call);
// {version, os, arch}: the build's facts. Never fails.
Result<Json> about_this_orvy(host::CommandCall& call);

// The facts about_this_orvy answers (also put into every problem report).
inline constexpr const char* kAppVersion = "0.3.8";
inline constexpr const char* kAppOs = "linux";
const char* app_arch();

}  // namespace orvy::shell
