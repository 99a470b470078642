// Suggestions for one clip, each answered as one JSON line on standard
// output: opening lines, b-roll shot ideas, and stock pictures of shots.
#pragma once
#include <string>
#include <vector>

#include "core/result.h"
#include "verbs.h"

namespace orvy::worker {

// hook-lines <path>… --start S --end E: {"lines": [...]}, with "detail" "no
// words in this clip" or the AI service's trouble when there are none.
int hook_lines_verb(const VerbArgs& args);

// broll-ideas <path>… --start S --end E: {"shots": [{at_s, end_s, what, words, use}…]}.
int broll_ideas_verb(const VerbArgs& args);

// broll-looks --hash=H --shape=S --shot=U::SECONDS::WHAT …: {"looks": [{image,
// credit, error}…]}, one a shot in order; pictures kept under <work>/media/<hash>/broll/.
int broll_looks_verb(const VerbArgs& args);

// The clip a suggestion is for.
struct ClipAsk {
  std::vector<std::string> paths;
  double start_s = 0, end_s = 0;
};

// Reads `<path>… --start S --end E`. Fails with a sentence.
Result<ClipAsk> parse_suggest_args(const VerbArgs& args);

}  // namespace orvy::worker
