// UTC time stamps.
#pragma once
#include <cstdint>
#include <string>

namespace orvy {

// "YYYY-MM-DDTHH:MM:SS+00:00" for Unix seconds (civil calendar, UTC); times
// before 1970 give "1970-01-01T00:00:00+00:00".
std::string utc_timestamp(int64_t unix_seconds);

// Seconds since 1970 from the system clock (0 when the clock is set before 1970).
int64_t unix_now();

// The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00", whole seconds (the
// fraction dropped): the stamp written into records. Never fails.
std::string now_timestamp();

}  // namespace orvy
