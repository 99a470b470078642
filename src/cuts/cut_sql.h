// What the cut-editing commands share: their refusals, opening the library
// for an edit, and the interface's seconds as the library's milliseconds.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::cuts {

inline constexpr std::string_view kNoLibraryText =
    "Make a highlight first — Orvy has nothing saved for this file yet.";
inline constexpr std::string_view kOutOfDateText = "Make a highlight once to bring Orvy up to date, then try again.";
inline constexpr std::string_view kNoRunText = "Orvy has no record of that highlight.";
inline constexpr std::string_view kNoMomentText = "Orvy has no record of that moment.";

// The library for an edit; no file fails with kNoLibraryText, an opener
// failure or a layout that cannot be read with its own text.
Result<library::LibraryOpen> open_for_edit();

// The library, or nothing when there is no file (for the commands that then
// quietly do nothing); an opener failure fails with its own text.
Result<std::optional<library::LibraryOpen>> open_or_nothing();

// Seconds from the interface to milliseconds: negative and NaN give 0, halves
// round away from zero, values beyond the range give the largest integer.
int64_t seconds_to_ms(double seconds);

}  // namespace orvy::cuts
