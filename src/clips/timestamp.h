// The time stamp text written into records.
#pragma once
#include <string>

namespace orvy::clips {

// The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00", whole seconds (the
// fraction dropped); a clock before 1970 gives "1970-01-01T00:00:00+00:00".
// Never fails.
std::string now_timestamp();

}  // namespace orvy::clips
