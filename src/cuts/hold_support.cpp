/*
 * Reads stored holds and builds the view of the one a moment currently uses. The command picks the
 * newest switched-on row, looks up where the hold's video starts in the reel, and adds that offset
 * to the start time and to each seed. Stored JSON that cannot be read empties only its own field,
 * whereas a failed query or membership lookup fails the whole command.
 */
#include "cuts/hold_support.h"

#include <cmath>

#include "core/strict_json.h"
#include "cuts/cut_sql.h"
#include "library/reel_members.h"

namespace orvy::cuts {

namespace {

// JSON has no way to write NaN or infinity.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Both shapes end in the same two pointers into `item`, so the checks after them are written once.
// The time stays in the unit it was stored in; adding the reel offset is left to the caller.
Result<HoldSeed> read_seed(const Json& item) {
  const Json* t = nullptr;
  const Json* box = nullptr;
  if (item.is_object()) {
    auto ti = item.find("t_s");
    auto bi = item.find("box");
    if (ti == item.end()) return fail("missing field `t_s`");
    if (bi == item.end()) return fail("missing field `box`");
    t = &*ti;
    box = &*bi;
  } else if (item.is_array() && item.size() == 2) {
    t = &item[0];
    box = &item[1];
  } else {
    return fail("a seed is {t_s, box} or [t, box]");
  }
  if (!t->is_number()) return fail("t_s is not a number");
  auto b = read_box(*box);
  if (!b) return fail(b.error());
  return HoldSeed{t->get<double>(), *b};
}

// A JSON text read as a value; null when absent or unreadable.
Json json_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  auto parsed = parse_json_bounded(*text);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

}  // namespace

bool holds_supported(const library::Db& db) {
  // SQLite resolves table and column names while preparing, so a missing one shows up here without
  // a row being read.
  return db.prepares("SELECT joins, rendered_joins, rendered_holds FROM runs LIMIT 0") &&
         db.prepares(
             "SELECT id, segment_id, run_id, file_hash, seeds, t0_ms, fps, track, framing, status, quality, detail, "
             "current FROM holds LIMIT 0");
}

// Only the shape is checked. Numbers outside 0 to 1 and boxes with swapped corners pass, so a
// caller that needs a usable region has to test for that itself.
Result<Box> read_box(const Json& value) {
  if (!value.is_array() || value.size() != 4) return fail("a box is four numbers");
  Box box{};
  for (size_t i = 0; i < 4; ++i) {
    if (!value[i].is_number()) return fail("a box is four numbers");
    box[i] = value[i].get<double>();
  }
  return box;
}

void write_box_entry(Json& out, const Box& box) {
  Json list = Json::array();
  for (double v : box) list.push_back(number_or_null(v));
  out["box"] = std::move(list);
}

Result<std::vector<HoldSeed>> read_hold_seeds(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (parsed.is_discarded() || !parsed.is_array()) return fail("the seeds are not a JSON list");
  std::vector<HoldSeed> seeds;
  for (const auto& item : parsed) {
    auto seed = read_seed(item);
    if (!seed) return fail(seed.error());
    seeds.push_back(*seed);
  }
  return seeds;
}

Result<Json> hold_track(host::CommandCall& call) {
  auto segment_id = call.arg<int64_t>("segmentId");
  if (!segment_id) return fail(segment_id.error());
  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return Json(nullptr);
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  const library::Db& db = opened.db();
  // This has to come before the query, which names the same table and columns: on an older layout
  // it would fail with an error instead of answering null.
  if (!holds_supported(db)) return Json(nullptr);

  // The hold's hash names the member video it was made on, and the run's hash names the reel. More
  // than one hold can have current = 1, so the highest id decides.
  auto stmt = prepare_bound(db,
                            "SELECT h.id, h.file_hash, r.file_hash, h.seeds, h.t0_ms, h.fps, h.track, h.framing, "
                            "h.status, h.quality, h.detail FROM holds h JOIN runs r ON r.id = h.run_id "
                            "WHERE h.segment_id = ?1 AND h.current = 1 ORDER BY h.id DESC LIMIT 1",
                            *segment_id);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return Json(nullptr);
  // The reader keeps an error from any of the takes, so one check after the last column covers
  // them all. No value may be used before that check.
  library::RowReader r;
  int64_t hold_id = 0;
  std::string hold_hash, run_hash, seeds_text, status;
  std::optional<int64_t> t0_ms;
  double fps = 0;
  std::optional<std::string> track, framing, quality, detail;
  r.take(hold_id, stmt->integer(0));
  r.take(hold_hash, stmt->text(1));
  r.take(run_hash, stmt->text(2));
  r.take(seeds_text, stmt->text(3));
  r.take(t0_ms, stmt->opt_integer(4));
  r.take(fps, stmt->number(5));
  r.take(track, stmt->opt_text(6));
  r.take(framing, stmt->opt_text(7));
  r.take(status, stmt->text(8));
  r.take(quality, stmt->opt_text(9));
  r.take(detail, stmt->opt_text(10));
  if (!r.error.empty()) return fail(r.error);

  auto members = library::load_reel_members(db, run_hash);
  if (!members) return fail(members.error());
  // A hold whose video has left the reel has no place on its timeline, so it is treated as nothing
  // to show.
  auto offset = members->offsets.find(hold_hash);
  if (offset == members->offsets.end()) return Json(nullptr);
  double offset_s = static_cast<double>(offset->second) / 1000.0;

  Json seeds = Json::array();
  // A list that cannot be read leaves `seeds` as an empty array, and the rest of the hold is still
  // shown.
  if (auto list = read_hold_seeds(seeds_text)) {
    for (const auto& seed : *list) {
      Json entry = Json::object();
      // A seed at 3 s in a member that starts at 60000 ms becomes 63 s.
      entry["tS"] = number_or_null(seed.t_s + offset_s);
      write_box_entry(entry, seed.box);
      seeds.push_back(std::move(entry));
    }
  }

  Json view = Json::object();
  view["holdId"] = hold_id;
  view["status"] = status;
  view["quality"] = quality ? Json(*quality) : Json(nullptr);
  view["detail"] = detail ? Json(*detail) : Json(nullptr);
  // A missing start stays null instead of turning into the bare offset. A stored 2500 ms with an
  // offset of 60 s gives 62.5.
  view["t0S"] = t0_ms ? number_or_null(static_cast<double>(*t0_ms) / 1000.0 + offset_s) : Json(nullptr);
  view["fps"] = number_or_null(fps);
  view["seeds"] = std::move(seeds);
  // Track and framing are passed on as stored; the reel offset is not applied to anything inside
  // them.
  view["track"] = json_or_null(track);
  view["framing"] = json_or_null(framing);
  return view;
}

}  // namespace orvy::cuts
