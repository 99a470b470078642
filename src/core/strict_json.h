// Reading JSON text strictly: one value, only white space after it, no
// object that names a member twice, and no deeper nesting than any of
// Orvy's own files has.
#pragma once
#include <string_view>

#include "core/result.h"

namespace orvy {

// The deepest nesting of arrays and objects a JSON text may have: far more
// than any file or message of Orvy's needs. Deeper text is refused, as
// rewriting it indented would make text that grows with the square of its
// depth.
inline constexpr int kJsonDepthLimit = 32;

// "nested deeper than 32 levels". Never fails.
std::string too_deep_json_text();

// Parses `text` as exactly one JSON value. Fails with the reader's description
// of the first fault, "duplicate field `{name}`" for a member given twice, or
// too_deep_json_text().
Result<Json> parse_json_strict(std::string_view text);

namespace detail {
struct JsonTooDeep {};
}  // namespace detail

// As J::parse(text, nullptr, false), but text nested deeper than
// kJsonDepthLimit is refused too: a discarded value for any fault. Repeated
// members keep the last. Never throws.
template <class J = Json>
J parse_json_bounded(std::string_view text) {
  auto callback = [](int depth, typename J::parse_event_t event, J&) {
    // The reader gives the number of containers around one as its depth.
    if ((event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
        depth >= kJsonDepthLimit)
      throw detail::JsonTooDeep{};
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  } catch (const detail::JsonTooDeep&) {
    return J(J::value_t::discarded);
  }
}

}  // namespace orvy
