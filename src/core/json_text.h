// Compact JSON text, written straight into a string.
#pragma once
#include <string>

#include "core/result.h"

namespace orvy {

// Appends `value` as compact JSON text: the text nlohmann's
// dump(-1, ' ', false, replace) gives, with ill-formed UTF-8 in strings
// replaced by U+FFFD, but written in long runs rather than a character at a
// time, which makes large answers several times quicker to write. Never fails.
void append_json_text(std::string& out, const Json& value);

// `value` as compact JSON text (see append_json_text).
std::string json_text(const Json& value);

}  // namespace orvy
