// The `share` verb: a feedback pack in the work folder.
#pragma once
#include "verbs.h"

namespace orvy::worker {

// share: writes <work>/feedback/orvy-feedback-<time>.json and says where
// (a "done" progress line with `path`, and {"path": …} on standard output).
int share_verb(const VerbArgs& args);

}  // namespace orvy::worker
