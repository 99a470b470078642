// Unicode text helpers.
#pragma once
#include <string>
#include <string_view>

namespace orvy {

// True when `s` is well-formed UTF-8. Never fails.
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed UTF-8 sequence replaced by U+FFFD. Never fails.
std::string lossy_utf8(std::string_view s);

// True for code points of the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without White_Space characters at both ends. REQUIRES: valid UTF-8.
std::string trim_ws(std::string_view s);

// Splits at runs of White_Space and joins the pieces with one blank (trimmed).
std::string collapse_ws(std::string_view s);

// The first `n` Unicode scalar values of `s` (never cuts inside a character).
std::string cut_scalars(std::string_view s, size_t n);

// The longest start of `s` of at most `max_bytes` bytes that ends between two
// characters as a reader sees them (grapheme clusters: an accent stays with
// its letter, a joined emoji stays whole); where even the first of them is
// longer, between two scalar values. For names that must fit a byte limit.
// Never fails.
std::string cut_to_bytes(std::string_view s, size_t max_bytes);

// Number of Unicode scalar values in `s`.
size_t count_scalars(std::string_view s);

// ASCII lower case; other bytes are left as they are.
std::string ascii_lower(std::string_view s);

// True when `s` is blank: empty or only White_Space.
inline bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

// Decodes one scalar at `i` (advancing it); ill-formed input yields U+FFFD and one byte.
char32_t next_scalar(std::string_view s, size_t& i);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace orvy
