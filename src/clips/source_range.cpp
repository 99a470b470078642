#include "clips/source_range.h"

#include <cmath>
#include <limits>
#include <optional>

#include "core/file_hash_text.h"
#include "core/time.h"
#include "library/recents.h"

namespace orvy::clips {

namespace {

// Seconds to whole milliseconds: negative times count as 0, halves round away
// from zero, and times beyond the integer range saturate.
std::optional<int64_t> fence_ms(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
  double ms = std::round(std::max(*seconds, 0.0) * 1000);
  if (ms >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

Result<void> set_fence(const library::Db& db, std::string_view file_hash, std::optional<int64_t> start_ms,
                       std::optional<int64_t> end_ms) {
  auto stmt = db.prepare(
      "INSERT INTO source_ranges (file_hash, start_ms, end_ms, created_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(file_hash) DO UPDATE SET start_ms = excluded.start_ms, end_ms = excluded.end_ms, "
      "created_at = excluded.created_at");
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, file_hash); !r) return r;
  if (auto r = stmt->bind(2, start_ms); !r) return r;
  if (auto r = stmt->bind(3, end_ms); !r) return r;
  if (auto r = stmt->bind(4, std::string_view(now_timestamp())); !r) return r;
  return stmt->run();
}

// A fence lies inside the video: its start before the end, its end at the
// end at most. A video whose length the library does not know is held to
// the longest Orvy takes.
bool inside_the_video(std::optional<int64_t> start_ms, std::optional<int64_t> end_ms, std::optional<double> length_s) {
  const double length_ms = std::round(std::min(length_s.value_or(library::kLongestVideoS), library::kLongestVideoS) * 1000);
  return (!start_ms || static_cast<double>(*start_ms) < length_ms) && (!end_ms || static_cast<double>(*end_ms) <= length_ms);
}

}  // namespace

Result<void> clear_source_range(const library::Db& db, std::string_view file_hash) {
  auto stmt = db.prepare("DELETE FROM source_ranges WHERE file_hash = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->bind(1, file_hash); !r) return r;
  return stmt->run();
}

Result<Json> set_source_range(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto start_s = call.opt<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.opt<double>("endS");
  if (!end_s) return fail(end_s.error());
  if (!is_file_hash(*hash)) return fail("That isn't a video Orvy knows.");

  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::NoDatabase)
    return fail("The footage can be fenced once it has been opened and prepared. Open it from the library first.");
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  const library::Db& db = opened.db();
  // Read first, so that a library that cannot be read now (busy, a disk
  // error) is not taken for one from before fences.
  if (auto read = library::read_layout(db); !read) return fail(read.error());
  if (!library::table_exists(db, "source_ranges"))
    return fail(
        "Orvy's database is from before fences existed. Make one cut of any file and it will be brought up to date.");

  const auto start_ms = fence_ms(*start_s), end_ms = fence_ms(*end_s);
  // An end at or before the start (the beginning when no start is given: a
  // negative end, or one that rounds to 0 ms) would fence off nothing.
  if (end_ms && *end_ms <= start_ms.value_or(0)) return fail("The footage has to end after it starts.");
  if (!inside_the_video(start_ms, end_ms, library::known_video_length(db, *hash)))
    return fail("That fence reaches past the end of the video. Choose times inside it.");
  Result<void> done = start_ms || end_ms ? set_fence(db, *hash, start_ms, end_ms) : clear_source_range(db, *hash);
  if (!done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace orvy::clips
