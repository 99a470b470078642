// Files a run makes on its way to a result. A cancelled run is killed with
// its whole process group, and a kill skips every clean-up, so a run cannot
// be trusted to tidy up after itself. Each run therefore keeps its scratch in
// a folder of its own under <work>/cache/scratch, locked for as long as the
// run lives, and notes there every unfinished file it writes elsewhere (the
// part file beside a render's final place). Each worker, as it starts, clears
// what runs that are gone left behind.
#pragma once
#include <filesystem>

#include "core/result.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// This run's scratch folder, <work>/cache/scratch/run-XXXXXX: made on first
// use, locked for the life of the process and removed, with the unfinished
// files still noted, when the process ends normally. Fails with the
// system's text.
Result<fs::path> run_scratch_folder();

// Notes `file`, about to be written outside the scratch folder, as this
// run's unfinished work until finished_file(file): should the run die first,
// a later start removes it. Best effort: a file that cannot be noted is
// still written, only not cleared. Never fails.
void unfinished_file(const fs::path& file);

// `file` is finished, or gone: no longer this run's to clear. Never fails.
void finished_file(const fs::path& file);

// Removes the scratch folders of runs that are gone, and the unfinished
// files they noted (regular files only, and none a living run has noted).
// Leaves alone whatever a living run uses and whatever it cannot remove.
// Never fails.
void clear_leftovers(const fs::path& work);

}  // namespace orvy::worker
