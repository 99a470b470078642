// The `process` verb: a highlight cut and stills from one or more videos.
#pragma once
#include "verbs.h"

namespace orvy::worker {

// process <path>… [options]: see process.cpp and ProcessOptions.
int process_verb(const VerbArgs& args);

}  // namespace orvy::worker
