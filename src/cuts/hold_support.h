// Whether a library knows subject holds at all.
#pragma once
#include "library/library_db.h"

namespace orvy::cuts {

// True when the render columns of `runs` (joins, rendered_joins,
// rendered_holds) and every column of `holds` exist. Prepares two statements,
// runs nothing and changes nothing. Never fails.
bool holds_supported(const library::Db& db);

}  // namespace orvy::cuts
