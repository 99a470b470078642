// The made view of one run: its facts, the totals of its cut now and as
// rendered, its moments and stills in reel time, whether the cut must be
// rendered again, its joins and how much the featured people appear.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::cuts {

// The results view of `file_hash` (a video or reel) for run `run_id`, or its
// newest run that is not forgotten; the empty view when there is none. Reads
// only. Appends to `grants` the cut and still pictures the page will load.
// Fails with the database's text.
Result<Json> results_view(const library::Db& db, std::string_view file_hash, std::optional<int64_t> run_id,
                          std::vector<std::filesystem::path>& grants);

// Command `results` {fileHash, runId?}: the view above, after granting the
// web view the cut and the stills. Fails with "Make a highlight first — …"
// without a library, with the opener's or the database's text otherwise.
Result<Json> results(host::CommandCall& call);

}  // namespace orvy::cuts
