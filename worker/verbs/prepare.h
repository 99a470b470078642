// Prepared media of one video, under <work>/media/<file_hash>/:
//   early.json + early.jpg   a first thumbnail strip, written before anything else
//   proxy.part.mp4           the small proxy while it grows (fragmented MP4,
//                            H.264 + AAC), renamed to proxy.mp4 when whole
//   strip.jpg                the thumbnail strip
//   peaks.json               the audio-level curve, a JSON array of 0..1 values
//   manifest.json            written last: {version: 2, proxy, strip, peaks,
//                            peaks_hz, rotation, duration_s}
// The strip geometry (in early.json and the manifest's strip) is
// {path, columns, rows, tile_width, tile_height, interval_s, count}.
#pragma once
#include <filesystem>

#include "core/result.h"
#include "progress.h"

namespace orvy::worker {

namespace fs = std::filesystem;

struct PrepareOptions {
  fs::path work;         // the work folder
  bool force = false;    // make everything again even when it is there
  bool hwaccel = true;   // let ffmpeg decode with the hardware when it can
  bool frames_only = false;  // only the early strip, for a thumbnail; nothing else is touched
};

// What preparing one video did.
struct Prepared {
  std::string file_hash;
  fs::path folder;
  bool skipped = false;  // it was prepared already
};

// Prepares one video, reporting the stages probe, proxy, strip and peaks
// (only probe with `frames_only`, which takes the early strip when neither
// it nor a prepared strip is there). Fails with a sentence; the files made
// so far stay, the manifest is not written.
Result<Prepared> prepare_video(Progress& progress, const fs::path& video, const PrepareOptions& options);

// True when <folder>/manifest.json is a version 2 manifest whose files are all there.
bool is_prepared(const fs::path& folder);

}  // namespace orvy::worker
