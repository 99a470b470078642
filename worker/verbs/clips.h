// The `clips` and `clip-previews` verbs: social clips found in a video, and
// their posters and words.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/video_signals.h"
#include "core/result.h"
#include "speech/transcriber.h"
#include "verbs.h"

namespace orvy::worker {

// clips <path>… [--no-api] [--length L] [--count N] [--no-people] [--more]
// [--kind K] [--focus F] [--look-for T] [--from S] [--to S] [--tighten]:
// writes <work>/clips/<key>.json.
int clips_verb(const VerbArgs& args);

// clip-previews <path>…: a poster (and its centre of interest) for every clip
// of the list that has none looked at, and the words of clips that have none.
int clip_previews_verb(const VerbArgs& args);

struct ClipsOptions {
  std::vector<std::string> paths;
  bool no_api = false;
  std::string length = "auto";
  std::optional<uint32_t> count;
  bool no_people = false;
  bool more = false;
  std::string kind, focus, look_for;
  std::optional<double> from_s, to_s;
  bool tighten = false;
};

// Reads the arguments after the verb; a value is taken as given even when it
// begins with "-". Fails with a sentence for an unknown option, a missing or
// unreadable value, a range that ends before it starts, or no source.
Result<ClipsOptions> parse_clips_args(const VerbArgs& args);

}  // namespace orvy::worker
