// Following one subject through a run of frames. OpenCV stays behind this
// interface: callers hand over packed BGR frames and get boxes back.
#pragma once
#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvy::worker {

// A region in fractions of the picture: x0, y0, x1, y1.
using FrameBox = std::array<double, 4>;

// Frames of one size, each width * height * 3 bytes of packed BGR.
struct FrameRun {
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> frames;
};

// Where the user put the subject: a frame index and its box.
struct TrackSeed {
  size_t frame = 0;
  FrameBox box{};
};

// The box of every frame, or nothing where the subject was lost.
struct SubjectTrack {
  std::vector<std::optional<FrameBox>> boxes;
};

// Follows the subject through `run`: from each seed forward to the next seed
// (or the end), and from the first seed backward to the start. A frame counts
// as lost when the tracker gives up or the tracked patch no longer looks like
// the seeded one. `on_frame` is called with the frames done so far.
// REQUIRES: seeds sorted by frame, each frame < run.frames.size(), boxes
// inside the picture with width and height.
SubjectTrack track_subject(const FrameRun& run, const std::vector<TrackSeed>& seeds,
                           const std::function<void(size_t done)>& on_frame = {});

}  // namespace orvy::worker
