// Whether a run's cut video still shows what the user has chosen: after the
// moments, trims, joins or holds changed, the cut has to be rendered again.
#pragma once
#include <cstdint>
#include <string>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::cuts {

// The ids of the run's moments that `rule` selects, ascending, joined by ","
// ("" for none). Fails with the database's text.
Result<std::string> kept_signature(const library::Db& db, int64_t run_id, std::string_view rule);

// True when the cut on disk no longer matches the run's rows: the kept
// moments differ from the rendered ones (cut_signature, or the worker's own
// choice when none was stored), a kept moment is trimmed, the join style
// differs from the rendered one, or the current good holds of kept moments
// differ from the rendered holds. Reads only; a test that cannot be made
// counts as no difference. Never fails.
bool needs_recut(const library::Db& db, int64_t run_id);

}  // namespace orvy::cuts
