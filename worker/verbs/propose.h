// The `propose` verb: moments put to the user for a yes or a no, so the
// verdicts tell how well Orvy's own scoring agrees with the user's taste.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "analysis/moments.h"
#include "verbs.h"

namespace orvy::worker {

// propose <path>… --count N: analyses the videos as `process` does and writes
// one batch of N proposals (member hash, batch, ordinal, span, score, band)
// into orvy.db.
int propose_verb(const VerbArgs& args);

struct ProposeOptions {
  std::vector<std::string> paths;
  uint32_t count = 0;
};

// Reads the arguments after the verb. Fails with a sentence for an unknown
// option, a missing or unreadable count, or no source.
Result<ProposeOptions> parse_propose_args(const VerbArgs& args);

// "high" from a score of 2/3 on, "mid" from 1/3, else "low".
std::string score_band(double score);

// Which candidates to propose: the bands take turns, high first, each giving
// its best remaining candidate, until `count` are chosen or none is left. So
// every band is asked about and the verdicts can measure each one. Answers
// indices into `list`.
std::vector<size_t> choose_proposals(const std::vector<Candidate>& list, size_t count);

}  // namespace orvy::worker
