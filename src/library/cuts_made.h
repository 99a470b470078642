// The list of cuts made: every run that rendered a cut or wrote stills,
// newest first, forgotten runs included and flagged.
#pragma once
#include "core/result.h"
#include "host/command.h"

namespace orvy::library {

// Command `cuts_made`: a JSON array of {run_id, file_hash, source_file, name,
// source_name, made_at, cut_path, cut_written_ms, output_dir, present,
// cut_seconds, clips, still_count, poster_path, opens_at_s, strip, strip_path,
// forgotten}, or an error text. Lets the web view load each listed cut and
// poster that is a video or picture inside the output or work folder.
Result<Json> cuts_made(host::CommandCall& call);

}  // namespace orvy::library
