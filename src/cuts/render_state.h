// What a run's cut asks for now (how moments are joined, which subject holds
// are on) beside what the worker last rendered, to compare them with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::cuts {

// What a run chose and what its last render used.
struct RenderState {
  std::string joins;           // "cut" when unset
  std::string rendered_joins;  // "cut" when unset
  std::vector<int64_t> rendered_holds;
};

// The run's render state; nothing when the run is missing or the columns
// cannot be read. Never fails.
std::optional<RenderState> read_render_state(const library::Db& db, int64_t run_id);

// The hold ids of a rendered_holds text: pieces between commas, trimmed,
// kept when they read as a signed 64-bit integer; order kept. Pure.
std::vector<int64_t> parse_hold_ids(std::string_view text);

}  // namespace orvy::cuts
