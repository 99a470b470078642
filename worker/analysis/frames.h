// Pictures of a stretch of video, decoded by ffmpeg into memory for the
// analyses that look at every sampled frame.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "people/track.h"

namespace orvy::worker {

struct FrameRequest {
  std::filesystem::path source;
  int64_t start_ms = 0;
  int64_t end_ms = 0;   // exclusive
  double fps = 8;       // frames sampled per second
  int width = 256;      // frames are scaled to this width, keeping the shape
  int display_width = 0;   // the picture as shown (rotation applied)
  int display_height = 0;
};

// Decodes the stretch as packed BGR frames of `width` by an even height that
// keeps the picture's shape. `on_frame` gets the count decoded so far. Fails
// with ffmpeg's words or a sentence when no frame came out.
Result<FrameRun> decode_frames(const std::filesystem::path& ffmpeg, const FrameRequest& request,
                               const std::function<void(size_t)>& on_frame = {});

}  // namespace orvy::worker
