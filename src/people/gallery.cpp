/*
 * Ranks the gallery rows of several per-member caches in one list and marks those that a current
 * target points at. people_gallery collects and sorts the rows, cuts them to the limit, resolves
 * targets to tracklets through box_tracklet, and loads pictures last, so image blobs are read just
 * for rows that made the cut. One PeopleCacheMemo serves these passes. A member without a usable
 * cache is passed over, while an error from the library's targets fails the command.
 */
#include "people/gallery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/strict_json.h"
#include "people/targets.h"

namespace orvy::people {

namespace {

// One gallery row with the member it came from. t_ms counts from the start of that member, and
// offset_ms moves it onto the timeline of the whole file or reel.
struct Entry {
  std::string member_hash;
  std::string cls;
  int64_t offset_ms = 0;
  int64_t tracklet = 0, box_id = 0, t_ms = 0;
  double seconds = 0, height = 0, key = 0;
};

}  // namespace

BoxCorners parse_box_text(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != 4) return {0, 0, 0, 0};
  BoxCorners out{};
  for (size_t i = 0; i < 4; ++i) {
    // A bad element returns fresh zeros, not the half-filled array, so a caller gets four good
    // corners or none.
    if (!parsed[i].is_number()) return {0, 0, 0, 0};
    out[i] = parsed[i].get<double>();
    if (!std::isfinite(out[i])) return {0, 0, 0, 0};
  }
  return out;
}

std::optional<int64_t> box_tracklet(const CacheDb& cache, std::optional<int64_t> box_id, int64_t t_ms,
                                    const BoxCorners& box, const std::string& cls) {
  if (box_id) {
    // The id must also match the frame. An id found on another frame, or one whose box has no
    // tracklet, falls through to the overlap search below.
    auto stmt = cache.prepare("SELECT tracklet FROM boxes WHERE id = ?1 AND t_ms = ?2 AND tracklet IS NOT NULL");
    if (stmt && stmt->bind(1, *box_id) && stmt->bind(2, t_ms)) {
      auto row = stmt->step();
      if (row && *row)
        if (auto t = stmt->integer(0)) return *t;
    }
  }
  auto stmt = cache.prepare("SELECT tracklet, x0, y0, x1, y1 FROM boxes WHERE t_ms = ?1 AND class = ?2 AND tracklet IS NOT NULL");
  if (!stmt || !stmt->bind(1, t_ms) || !stmt->bind(2, std::string_view(cls))) return std::nullopt;
  const auto [x0, y0, x1, y1] = box;
  const double area = std::max(x1 - x0, 0.0) * std::max(y1 - y0, 0.0);
  std::optional<int64_t> best;
  double best_iou = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto t = stmt->integer(0);
    auto rx0 = stmt->number(1), ry0 = stmt->number(2), rx1 = stmt->number(3), ry1 = stmt->number(4);
    if (!t || !rx0 || !ry0 || !rx1 || !ry1) continue;
    // Boxes that lie apart give a negative width or height. Without the clamp, two negatives would
    // multiply into a positive overlap.
    const double ow = std::max(std::min(x1, *rx1) - std::max(x0, *rx0), 0.0);
    const double oh = std::max(std::min(y1, *ry1) - std::max(y0, *ry0), 0.0);
    const double inter = ow * oh;
    const double uni = std::max(*rx1 - *rx0, 0.0) * std::max(*ry1 - *ry0, 0.0) + area - inter;
    // Two boxes without area have a union of 0, and the guard makes that IoU 0 instead of dividing
    // by zero.
    const double iou = uni > 0 ? inter / uni : 0;
    // The strict comparison lets the first row read keep a tie. A box of 0.25 by 0.5 inside one of
    // 0.5 by 0.5 gives 0.125 / 0.25 = 0.5, which is just enough.
    if (iou >= 0.5 && (!best || iou > best_iou)) {
      best = *t;
      best_iou = iou;
    }
  }
  return best;
}

Result<Json> people_gallery(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto limit = call.arg<uint32_t>("limit");
  if (!limit) return fail(limit.error());
  auto resolved = resolve_members(*hash);
  if (!resolved) return fail(resolved.error());
  PeopleCacheMemo memo;
  const auto& offsets = resolved->members.offsets;

  std::vector<Entry> entries;
  for (const auto& member : collect_member_hashes(resolved->members)) {
    auto offset = offsets.find(member);
    const CacheDb* cache = memo.get(member);
    if (!cache) continue;
    auto stmt = cache->prepare("SELECT tracklet, class, box_id, t_ms, seconds, height, key FROM gallery ORDER BY key DESC, rank");
    if (!stmt) continue;
    for (;;) {
      auto row = stmt->step();
      // A read error ends this member's rows but keeps those already collected.
      if (!row || !*row) break;
      Entry e;
      library::RowReader r;
      r.take(e.tracklet, stmt->integer(0));
      r.take(e.cls, stmt->text(1));
      r.take(e.box_id, stmt->integer(2));
      r.take(e.t_ms, stmt->integer(3));
      r.take(e.seconds, stmt->number(4));
      r.take(e.height, stmt->number(5));
      r.take(e.key, stmt->number(6));
      if (!r.error.empty()) continue;
      if (e.cls != "person" && e.cls != "dog") continue;
      // Infinite values must not reach the sort or the JSON, which has no spelling for them.
      if (!std::isfinite(e.seconds) || !std::isfinite(e.height) || !std::isfinite(e.key)) continue;
      e.member_hash = member;
      e.offset_ms = offset == offsets.end() ? 0 : offset->second;
      entries.push_back(std::move(e));
    }
  }
  // Stability matters: equal keys keep the rank order of the query within a member, and the member
  // order between members.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });
  if (entries.size() > *limit) entries.resize(*limit);

  // The key pairs the member with the tracklet because tracklet numbers are local to a cache and
  // can repeat between members.
  std::map<std::pair<std::string, int64_t>, int64_t> picked;
  if (resolved->library && targets_tables_present(*resolved->library)) {
    auto targets = current_targets(*resolved->library, *hash);
    if (!targets) return fail(targets.error());
    for (const auto& target : *targets) {
      if (!offsets.contains(target.member_hash)) continue;
      const CacheDb* cache = memo.get(target.member_hash);
      if (!cache) continue;
      auto tracklet = box_tracklet(*cache, target.box_id, target.t_ms, parse_box_text(target.box), target.cls);
      // emplace leaves an existing entry alone, so when two targets land on one tracklet the
      // earlier one in the list keeps it.
      if (tracklet) picked.emplace(std::pair{target.member_hash, *tracklet}, target.id);
    }
  }

  Json out = Json::array();
  for (const auto& e : entries) {
    std::optional<std::string> thumb;
    if (const CacheDb* cache = memo.get(e.member_hash)) {
      if (auto stmt = cache->prepare("SELECT thumb FROM gallery WHERE tracklet = ?1"); stmt && stmt->bind(1, e.tracklet)) {
        auto row = stmt->step();
        if (row && *row) thumb = thumb_data_url(stmt->blob(0));
      }
      // Reached when the gallery row gives no picture; the tracklet's own picture is tried before
      // settling for null.
      if (!thumb) thumb = tracklet_thumb(*cache, e.tracklet);
    }
    auto p = picked.find({e.member_hash, e.tracklet});
    Json entry = Json::object();
    entry["tracklet"] = e.tracklet;
    entry["member_hash"] = e.member_hash;
    entry["class"] = e.cls;
    entry["box_id"] = e.box_id;
    // Milliseconds are added as integers before the division: offset 10000 plus 300 gives 10.3 s.
    entry["t_s"] = static_cast<double>(e.offset_ms + e.t_ms) / 1000.0;
    entry["seconds"] = e.seconds;
    entry["height_px"] = e.height;
    entry["thumb"] = thumb ? Json(*thumb) : Json(nullptr);
    entry["picked"] = p == picked.end() ? Json(nullptr) : Json(p->second);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orvy::people
