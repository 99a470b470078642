// Subject holds: whether a library knows them, the box and seed shapes they
// are stored in, and the `hold_track` view of a moment's current hold.
#pragma once
#include <array>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "library/library_db.h"

namespace orvy::cuts {

// True when the render columns of `runs` (joins, rendered_joins,
// rendered_holds) and every column of `holds` exist. Prepares two statements,
// runs nothing and changes nothing. Never fails.
bool holds_supported(const library::Db& db);

// A picture region [x0, y0, x1, y1] in fractions of the picture.
using Box = std::array<double, 4>;

// One seed of a hold: where the subject is at an instant (seconds of the
// member video, or of the reel where a caller says so).
struct HoldSeed {
  double t_s = 0;
  Box box{};
};

// Reads a box: exactly four numbers. Fails with a short description.
Result<Box> read_box(const Json& value);
// Writes `box` as the member "box" of `out` (non-finite numbers as null).
void write_box_entry(Json& out, const Box& box);

// Reads a seed list as stored in holds.seeds: a JSON array whose elements are
// {t_s, box} objects (other keys ignored) or [t, box] pairs. Fails when any
// element cannot be read.
Result<std::vector<HoldSeed>> read_hold_seeds(std::string_view text);

// Command `hold_track` {segmentId}: {holdId, status, quality, detail, t0S,
// fps, seeds, track, framing} of the moment's newest switched-on hold, times
// in reel seconds; null when there is none to show. Fails only with the
// opener's, a query's or the reel membership's text.
Result<Json> hold_track(host::CommandCall& call);

}  // namespace orvy::cuts
