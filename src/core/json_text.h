// Compact JSON text, written straight into a string.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orvy {

// Appends `value` as compact JSON text: the text nlohmann's
// dump(-1, ' ', false, replace) gives, with ill-formed UTF-8 in strings
// replaced by U+FFFD, but written in long runs rather than a character at a
// time, which makes large answers several times quicker to write. Never fails.
void append_json_text(std::string& out, const Json& value);

// Pieces of the same text, for writers that make an answer without building
// a value first: a string (quoted and escaped, ill-formed UTF-8 replaced), an
// integer, and a number (non-finite ones as null, as the library writes them).
void append_json_string(std::string& out, std::string_view s);
void append_json_number(std::string& out, int64_t n);
void append_json_number(std::string& out, double d);

// `value` as compact JSON text (see append_json_text).
std::string json_text(const Json& value);

// A floating-point number as a fault quotes it: its shortest form, with
// ".0" after a whole number ("12.0", "1.5", "1e+300", "inf"). Never fails.
std::string float_fault_text(double d);

}  // namespace orvy
