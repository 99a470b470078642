// Reading the signals of one video: picture change, shot changes and the
// sound's loudness, from one pass over its pictures and one over its sound.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "media_tools.h"
#include "process_plan.h"

namespace orvy::worker {

// One source video of a run: its path, fingerprint and probed facts.
struct Source {
  fs::path path;
  std::string file_hash;
  VideoFacts facts;
};

// The signals of one video that candidates are cut from and scored on (the
// same analysis for every verb that looks for moments). When `on_sound` is
// given it is called once with the sound as 16 kHz mono s16le samples (empty
// for a silent video), on another thread while the pictures are still being
// read, so that listening to what is said overlaps the watching; the call
// returns after it. Fails with a sentence naming the file.
Result<Signals> analyse_video(const fs::path& ffmpeg, const Source& src,
                              const std::function<void(std::string_view)>& on_sound = {});

}  // namespace orvy::worker
