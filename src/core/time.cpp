/*
 * Turns Unix seconds into a UTC stamp by integer arithmetic alone, without the C library's
 * calendar calls or time zone data.
 */
#include "core/time.h"

#include <chrono>

namespace orvy {

std::string utc_timestamp(int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  int64_t days = unix_seconds / 86400, rest = unix_seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  // Splits the days into 400-year eras of 146097 days, with years starting in March so that a leap
  // day comes last.
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year: day 0 gives y 1969, mp 10, m 1, hence
  // 1970.
  if (m <= 2) ++y;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", y, m, d, rest / 3600, rest % 3600 / 60, rest % 60);
}

int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<int64_t>(0, s.count());
}

std::string now_timestamp() { return utc_timestamp(unix_now()); }

}  // namespace orvy
