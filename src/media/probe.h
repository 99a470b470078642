// The video probe: what the interface needs to know about a file the user
// opens, read with ffprobe, and the file's fingerprint.
#pragma once
#include <string>

#include "core/result.h"
#include "host/command.h"

namespace orvy::media {

// Probes one file: {path, name, file_hash, size_bytes, duration_s, width,
// height, display_width, display_height, fps, rotation, video_codec,
// has_audio}. Refuses a relative path, a missing file, a file ffprobe cannot
// read or that has no video, and raw dual-lens 360 footage. ffprobe gets a
// time limit of 60 s.
Result<Json> probe_video_path(const std::string& path);

// True when ffprobe finds a sound stream in the file at `path` and nothing a
// song does not hold: every stream is sound or a cover picture. False for a
// file ffprobe cannot read. Fails when ffprobe cannot be found or run. Waits
// on ffprobe (60 s at most).
Result<bool> holds_only_sound(const std::string& path);

// Command `probe_video` {path}: probe_video_path.
Result<Json> probe_video(host::CommandCall& call);

}  // namespace orvy::media
