/*
 * Joins the clock reading and the UTC formatting from core/time.h.
 */
#include "clips/timestamp.h"

#include "core/time.h"

namespace orvy::clips {

std::string now_timestamp() { return utc_timestamp(unix_now()); }

}  // namespace orvy::clips
