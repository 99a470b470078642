// The list of cuts made: every run that rendered a cut or wrote stills,
// newest first, forgotten runs included and flagged.
#pragma once
#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::library {

// Command `cuts_made`: a JSON array (written as text) of {run_id, file_hash, source_file, name,
// source_name, made_at, cut_path, cut_written_ms, output_dir, present,
// cut_seconds, clips, still_count, poster_path, opens_at_s, strip, strip_path,
// forgotten}, or an error text. Lets the web view load each listed cut and
// poster that is a video or picture inside the output or work folder.
Result<host::JsonText> cuts_made(host::CommandCall& call);

// The one query cuts_made runs on `db` (its form chosen by probing the
// layout); it takes the parameter :forgotten. Never fails.
std::string cuts_made_sql(const Db& db);

}  // namespace orvy::library
