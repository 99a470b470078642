// Highlight runs cut short by Orvy's end: a mark per video, made as its run
// starts and taken away however else the run ends, so that the next start
// can tell such a run as stopped instead of never started.
#pragma once
#include <set>
#include <string>

namespace orvy::run {

// Marks a run of the video `file_hash` (hex digits) as under way, in
// <work>/stopped-runs/. False when the hash is not one or the mark cannot be
// written (the run then goes unmarked). Never fails otherwise.
bool mark_run_started(const std::string& file_hash);

// Takes the video's mark away. Never fails.
void clear_run_mark(const std::string& file_hash);

// The videos whose last run was cut short by Orvy's end. Never fails (none
// when the folder cannot be read).
std::set<std::string> stopped_run_hashes();

}  // namespace orvy::run
