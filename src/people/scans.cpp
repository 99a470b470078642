/*
 * Answers the commands that start a people scan, report its progress and list the boxes nearest a
 * moment. Starting one hands cleaned-up paths and a start time to the worker; the other two
 * resolve a hash into member videos and read their caches. people_at gets candidate members from
 * members_near_time, picks the closest frame among them, and converts between the reel's time and
 * each member's own time by the member's offset. The scan state is computed anew on each call, so
 * repeated calls can follow a scan as it grows.
 */
#include "people/scans.h"

#include <array>
#include <set>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/saturating.h"
#include "cuts/hold_support.h"
#include "people/people_cache.h"
#include "review/reel_clock.h"
#include "run/launcher.h"

namespace orvy::people {

namespace {

// MAX and MIN over no matching rows still give one row, holding NULL, so the value is read as
// optional and "no such frame" comes out as nothing.
std::optional<int64_t> frame_query(const CacheDb& cache, const char* sql, int64_t local) {
  auto stmt = cache.prepare(sql);
  if (!stmt || !stmt->bind(1, local)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto v = stmt->opt_integer(0);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

// Near a cut between members, the closest frame may belong to the neighbour. With a cut at 10,000
// ms and t_ms at 10,100, the probes 9,840, 10,100 and 10,360 find both members, the earlier first.
// Away from cuts, the probes land in the same member and it is listed once.
std::vector<NearbyMember> members_near_time(const library::ReelMembers& members, int64_t t_ms) {
  std::vector<NearbyMember> out;
  for (int64_t t : {saturating_sub(t_ms, 260), t_ms, saturating_add(t_ms, 260)}) {
    t = std::max<int64_t>(t, 0);
    auto span = library::reel_time_to_member(members, t, t);
    const std::string hash(span.file_hash);
    bool seen = false;
    for (const auto& m : out) seen = seen || m.file_hash == hash;
    if (seen) continue;
    auto offset = members.offsets.find(hash);
    if (offset == members.offsets.end()) continue;
    out.push_back({hash, offset->second});
  }
  return out;
}

// Gives the shortest digits that read back as the same double, never in exponent form: 1e-7
// becomes "0.0000001". The buffer has room for the largest double, which has 309 digits before the
// point.
std::string plain_seconds(double seconds) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

Result<Json> detect_people(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto from_s = call.arg<double>("fromS");
  if (!from_s) return fail(from_s.error());
  if (auto ok = run::require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return fail("Nothing to look through \u2014 no source was given.");
  // Each video is looked through once, however often it is named.
  std::set<std::string> named;
  std::erase_if(*paths, [&](const std::string& p) { return !named.insert(p).second; });
  // A negative, infinite or NaN start means the beginning, so -3 is passed on as 0.
  const double from = std::isfinite(*from_s) && *from_s > 0 ? *from_s : 0.0;
  run::WorkerRequest request{.args = {"detect"}, .replaceable = true, .background = false};
  request.args.insert(request.args.end(), paths->begin(), paths->end());
  request.args.push_back("--from");
  request.args.push_back(plain_seconds(from));
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

Result<Json> people_scan(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto resolved = resolve_members(*hash);
  if (!resolved) return fail(resolved.error());
  return scan_state_json(people_scan_state(*resolved));
}

Result<Json> people_at(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto t_s = call.arg<double>("tS");
  if (!t_s) return fail(t_s.error());
  auto resolved = resolve_members(*hash);
  if (!resolved) return fail(resolved.error());
  const PeopleScanState scan = people_scan_state(*resolved);
  if (!std::isfinite(*t_s)) return fail("That time could not be read.");
  const int64_t t = review::clamped_seconds_to_ms(*t_s);

  struct Best {
    // Holds the connection itself, moved in from the loop, so the winning cache stays open for the
    // box query after the loop ends.
    CacheDb cache;
    int64_t offset = 0, frame = 0, distance = 0;
  };
  std::optional<Best> best;
  std::optional<std::pair<uint32_t, uint32_t>> fallback_size;
  for (const auto& member : members_near_time(resolved->members, t)) {
    auto cache = open_people_cache(member.file_hash);
    if (!cache) continue;
    // Taken from the first cache that opens, so the answer can give a frame size even when no
    // frame is close enough.
    if (!fallback_size) fallback_size = read_cache_dimensions(*cache);
    const int64_t local = saturating_sub(t, member.offset_ms);
    auto before = frame_query(*cache, "SELECT MAX(t_ms) FROM frames WHERE t_ms <= ?1", local);
    auto after = frame_query(*cache, "SELECT MIN(t_ms) FROM frames WHERE t_ms > ?1", local);
    std::optional<int64_t> frame;
    // A tie goes to the earlier frame: between frames at 1,000 and 1,500, a local time of 1,250
    // picks 1,000 and 1,300 picks 1,500.
    if (before && after) frame = (*after - local) < (local - *before) ? *after : *before;
    else if (before) frame = before;
    else if (after) frame = after;
    if (!frame) continue;
    const int64_t distance = std::llabs(saturating_sub(saturating_add(member.offset_ms, *frame), t));
    // At most 260 ms away, the same reach as the probes in members_near_time. The strict
    // comparison between members keeps the earlier one on a tie.
    if (distance < 261 && (!best || distance < best->distance))
      best = Best{std::move(*cache), member.offset_ms, *frame, distance};
  }

  Json out = Json::object();
  if (!best) {
    auto [w, h] = fallback_size.value_or(std::pair<uint32_t, uint32_t>{0, 0});
    // A null time tells the caller that no frame lies near, as distinct from a frame that was
    // looked at and has no boxes.
    out["t_s"] = nullptr;
    out["width"] = w;
    out["height"] = h;
    out["boxes"] = Json::array();
    out["scan"] = scan_state_json(scan);
    return out;
  }
  auto [w, h] = read_cache_dimensions(best->cache);
  // Matches the frame's exact time, which came from the same cache. Ending the sort on id keeps
  // the order the same from call to call.
  auto stmt = best->cache.prepare(
      "SELECT id, class, x0, y0, x1, y1, score FROM boxes WHERE t_ms = ?1 AND self = 0 ORDER BY x0, y0, id");
  if (!stmt) return fail(cache_failure_text(stmt.error()));
  if (auto b = stmt->bind(1, best->frame); !b) return fail(b.error());
  Json boxes = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->integer(0);
    auto cls = stmt->text(1);
    auto x0 = stmt->number(2), y0 = stmt->number(3), x1 = stmt->number(4), y1 = stmt->number(5);
    auto score = stmt->number(6);
    // A row with a column that can't be read is left out, and the other boxes are still returned.
    if (!id || !cls || !x0 || !y0 || !x1 || !y1 || !score) continue;
    if (*cls != "person" && *cls != "dog") continue;
    Json entry = Json::object();
    entry["id"] = *id;
    entry["class"] = *cls;
    cuts::write_box_entry(entry, {*x0, *y0, *x1, *y1});
    entry["score"] = *score;
    boxes.push_back(std::move(entry));
  }
  // The time of the frame found, not the time asked for, on the reel's timeline: a member at
  // 10,000 ms with a frame at 1,500 ms gives 11.5.
  out["t_s"] = static_cast<double>(saturating_add(best->offset, best->frame)) / 1000.0;
  out["width"] = w;
  out["height"] = h;
  out["boxes"] = std::move(boxes);
  out["scan"] = scan_state_json(scan);
  return out;
}

}  // namespace orvy::people
