#include "cuts/cut_sql.h"

#include <cmath>
#include <limits>

namespace orvy::cuts {

Result<library::LibraryOpen> open_for_edit() {
  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return fail(std::string(kNoLibraryText));
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  // Read first, so that a library that cannot be read (a disk error, a busy
  // or damaged file) is not then taken for one too old to edit.
  if (auto read = library::read_layout(opened.db()); !read) return fail(read.error());
  return opened;
}

Result<std::optional<library::LibraryOpen>> open_or_nothing() {
  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return std::optional<library::LibraryOpen>{};
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  return std::optional<library::LibraryOpen>(std::move(opened));
}

int64_t seconds_to_ms(double seconds) {
  if (std::isnan(seconds)) return 0;
  double ms = std::round(std::max(seconds, 0.0) * 1000.0);
  // 2^63 is the first double past the range.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

}  // namespace orvy::cuts
