#include "cuts/hold_support.h"

namespace orvy::cuts {

bool holds_supported(const library::Db& db) {
  return db.prepares("SELECT joins, rendered_joins, rendered_holds FROM runs LIMIT 0") &&
         db.prepares(
             "SELECT id, segment_id, run_id, file_hash, seeds, t0_ms, fps, track, framing, status, quality, detail, "
             "current FROM holds LIMIT 0");
}

}  // namespace orvy::cuts
