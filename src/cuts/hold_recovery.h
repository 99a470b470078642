// Repairing holds whose tracking never finished.
#pragma once
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::cuts {

// In one transaction, gives every hold still in status 'tracking' (of
// `segment_id`, or of every moment when none is given), in id order, status
// 'failed' and detail 'interrupted'; when the failed hold was its moment's
// current one, the newest earlier good hold of that moment becomes current
// again (with none, the failed hold stays current so that the moment shows
// the failure). Fails with the database's text and then changes nothing.
// REQUIRES: holds_supported(db).
Result<void> recover_interrupted_holds(const library::Db& db, std::optional<int64_t> segment_id);

}  // namespace orvy::cuts
