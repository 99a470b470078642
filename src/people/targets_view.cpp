/*
 * Builds the list of current picks of a video or reel, with where each one is on screen. For each
 * row it finds the picked box's tracklet in the member's cache, counts the pick's matches in the
 * library, and merges the time ranges of the pick with those of matches judged "yes". Times are
 * shifted by member offsets onto the reel clock before they are merged. Missing caches make an
 * entry poorer, but database errors fail the whole command.
 */
#include "people/targets_view.h"

#include "cuts/hold_support.h"
#include "people/gallery.h"
#include "people/on_screen.h"
#include "people/people_cache.h"
#include "people/targets.h"

namespace orvy::people {

namespace {

// The ranges of a target's matches judged to be them. Fails with the
// database's text.
Result<std::vector<BucketRange>> yes_match_ranges(const library::Db& db, int64_t target, const library::ReelMembers& members,
                                                  PeopleCacheMemo& memo) {
  auto stmt = db.prepare("SELECT member_hash, tracklet FROM target_matches WHERE target_id = ?1 AND verdict = 'yes'");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, target); !b) return fail(b.error());
  std::vector<BucketRange> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string hash;
    int64_t tracklet = 0;
    library::RowReader r;
    r.take(hash, stmt->text(0));
    r.take(tracklet, stmt->integer(1));
    if (!r.error.empty()) return fail(r.error);
    auto offset = members.offsets.find(hash);
    // A match in a video that is no longer a member has no place on the reel clock, so it adds no
    // range.
    if (offset == members.offsets.end()) continue;
    const CacheDb* cache = memo.get(hash);
    if (!cache) continue;
    auto ranges = tracklet_presence(*cache, tracklet, offset->second);
    out.insert(out.end(), ranges.begin(), ranges.end());
  }
  return out;
}

}  // namespace

Result<Json> targets(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto resolved = resolve_members(*hash);
  if (!resolved) return fail(resolved.error());
  // Nothing can have been picked without a library or its target tables, so the list is empty;
  // add_target answers the same two states with an error.
  if (!resolved->library || !targets_tables_present(*resolved->library)) return Json::array();
  const library::Db& db = *resolved->library;
  auto rows = current_targets(db, *hash);
  if (!rows) return fail(rows.error());
  // One memo is shared by the length, the picks and their matches.
  PeopleCacheMemo memo;
  const auto length = file_length_ms(*resolved, memo);
  const auto& offsets = resolved->members.offsets;

  Json out = Json::array();
  for (const auto& row : *rows) {
    auto offset_it = offsets.find(row.member_hash);
    // A pick whose member has left the reel is left out of the list, not reported as an error.
    if (offset_it == offsets.end()) continue;
    const int64_t offset = offset_it->second;
    const BoxCorners box = parse_box_text(row.box);
    const CacheDb* cache = memo.get(row.member_hash);
    std::optional<int64_t> tracklet;
    std::optional<std::string> thumb;
    if (cache) {
      tracklet = box_tracklet(*cache, row.box_id, row.t_ms, box, row.cls);
      if (tracklet) thumb = tracklet_thumb(*cache, *tracklet);
    }

    // The comparison counts 1 for "yes" and 0 for another verdict, and SUM skips NULL: verdicts
    // yes, no and NULL give 3 and 1. Over no rows at all SUM is NULL, not 0, hence the optional
    // read below.
    auto counts = db.prepare("SELECT COUNT(*), SUM(verdict = 'yes') FROM target_matches WHERE target_id = ?1");
    if (!counts) return fail(counts.error());
    if (auto b = counts->bind(1, row.id); !b) return fail(b.error());
    auto counted = counts->step();
    if (!counted) return fail(counted.error());
    int64_t shown = 0, matched = 0;
    if (*counted) {
      auto s = counts->integer(0);
      if (!s) return fail(s.error());
      shown = *s;
      auto m = counts->opt_integer(1);
      if (!m) return fail(m.error());
      matched = m->value_or(0);
    }

    std::vector<BucketRange> ranges;
    // `tracklet` is set only when there is a cache, so the dereference holds. Without a tracklet
    // the pick counts as seen just around its own time, using the box height y1 - y0, and may give
    // no range at all.
    if (tracklet) ranges = tracklet_presence(*cache, *tracklet, offset);
    else if (auto r = sample_range(row.t_ms, offset, box[3] - box[1])) ranges.push_back(*r);
    auto yes = yes_match_ranges(db, row.id, resolved->members, memo);
    if (!yes) return fail(yes.error());
    ranges.insert(ranges.end(), yes->begin(), yes->end());
    const OnScreen on = merge_presence(std::move(ranges), length);

    Json entry = Json::object();
    entry["id"] = row.id;
    entry["class"] = row.cls;
    // The row's time is on the member's clock: 100 ms in a member starting at 10,000 gives 10.1 s.
    entry["t_s"] = static_cast<double>(offset + row.t_ms) / 1000.0;
    cuts::write_box_entry(entry, {box[0], box[1], box[2], box[3]});
    entry["thumb"] = thumb ? Json(*thumb) : Json(nullptr);
    // False until the picked box can be tied to a tracklet; `thumb` is null then too.
    entry["ready"] = tracklet.has_value();
    // Clamped before the cast, because a larger or negative count would wrap in 32 bits.
    entry["shown"] = static_cast<uint32_t>(std::clamp<int64_t>(shown, 0, UINT32_MAX));
    entry["matched"] = static_cast<uint32_t>(std::clamp<int64_t>(matched, 0, UINT32_MAX));
    entry["on_screen_s"] = on.seconds;
    Json spans = Json::array();
    for (const auto& [a, b] : on.spans) spans.push_back(Json::array({a, b}));
    entry["spans"] = std::move(spans);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orvy::people
