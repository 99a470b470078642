// The one rule that says a proposal still waits for a verdict.
#pragma once
#include <string_view>

namespace orvy::library {

// A proposal (aliased `p`) waits while it has no verdict and no label of the
// same video, of any kind or age, covers its whole span. Every backlog count
// and queue is built from this text.
inline constexpr std::string_view kUnanswered =
    "p.verdict IS NULL AND NOT EXISTS (SELECT 1 FROM labels l WHERE l.file_hash = p.file_hash AND "
    "l.start_ms <= p.start_ms AND l.end_ms   >= p.end_ms)";

}  // namespace orvy::library
