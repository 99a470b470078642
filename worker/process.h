// The `process` verb: a highlight cut and stills from one or more videos.
#pragma once
#include <string>

#include "core/result.h"
#include "media_tools.h"
#include "process_plan.h"
#include "verbs.h"

namespace orvy::worker {

// process <path>… [options]: see process.cpp and ProcessOptions.
int process_verb(const VerbArgs& args);

// One source video of a run: its path, fingerprint and probed facts.
struct Source {
  fs::path path;
  std::string file_hash;
  VideoFacts facts;
};

// The signals of one video that candidates are cut from and scored on (the
// same analysis for every verb that looks for moments). Fails with a sentence
// naming the file.
Result<Signals> analyse_video(const fs::path& ffmpeg, const Source& src);

}  // namespace orvy::worker
