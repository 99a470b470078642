// Reading JSON text strictly: one value, only white space after it, and no
// object that names a member twice.
#pragma once
#include <string_view>

#include "core/result.h"

namespace orvy {

// Parses `text` as exactly one JSON value. Fails with the reader's description
// of the first fault, or "duplicate field `{name}`" for a member given twice.
Result<Json> parse_json_strict(std::string_view text);

}  // namespace orvy
