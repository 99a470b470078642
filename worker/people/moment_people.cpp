/*
 * Measures how much of each candidate moment shows people and the picked targets, then drops or
 * reweighs moments by those shares. look_at_people opens or scans one cache per source, resolves
 * the targets to tracklets across the sources, and measures a candidate against the cache its
 * member index points to. apply_featuring reads only what is left on the candidates, so it has to
 * run after that, and after scoring because it multiplies the score.
 */
#include "people/moment_people.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "store/library_db.h"
#include "people/featured.h"
#include "people/scan.h"

namespace orvy::worker {

namespace {

constexpr double kCrowded = 0.25;  // --no-people: more than this share with somebody on screen
constexpr double kMostlyThem = 0.5;

}  // namespace

Result<void> look_at_people(const fs::path& ffmpeg, const fs::path& work, const std::vector<Source>& sources,
                            const std::vector<int64_t>& targets, std::vector<Candidate>& list, Progress& progress) {
  std::vector<std::optional<PeopleCache>> caches;
  for (size_t i = 0; i < sources.size(); ++i) {
    const Source& s = sources[i];
    auto path = people_cache_path(work, s.file_hash);
    // The empty slot keeps caches in step with sources, as a candidate's member indexes both.
    if (!path) {
      caches.emplace_back();
      continue;
    }
    auto cache = PeopleCache::open(*path);
    // A cache not marked done is not resumed: it is created again and scanned from 0.
    if (!cache || cache->meta("state") != "done") {
      const int64_t duration_ms = std::llround(s.facts.picture_duration_s() * 1000);
      auto fresh = PeopleCache::create(*path, duration_ms, s.facts.display_width, s.facts.display_height,
                                       expected_scan_frames(duration_ms, 0));
      if (!fresh) return fail(fresh.error());
      const std::string name = lossy_utf8(s.path.filename().string());
      const int64_t expected = expected_scan_frames(duration_ms, 0);
      ScanRequest scan{ffmpeg, s.path, 0, duration_ms, s.facts.display_width, s.facts.display_height,
                       scan_lookers()};
      auto scanned = scan_people(scan, *fresh, [&](int64_t done) {
        // Sources share the bar equally: halfway through the second of four gives (1 + 0.5) / 4 =
        // 0.375.
        const double f = expected > 0 ? std::min(1.0, static_cast<double>(done) / expected) : 0.0;
        progress.report_often("detect", (i + f) / sources.size(), fmt::format("Looking for people in {}", name));
      });
      if (!scanned) return fail(fmt::format("Orvy could not look for people in {}. ({})", name, scanned.error()));
      cache = std::move(fresh);
    }
    caches.emplace_back(std::move(*cache));
  }

  // Comes after the scans, since lookalikes are searched for in the sources' caches.
  std::map<std::string, std::set<int64_t>> featured;
  if (!targets.empty()) {
    auto library = open_library_for_writing(work);
    if (!library) return fail(library.error());
    std::vector<std::string> hashes;
    for (const auto& s : sources) hashes.push_back(s.file_hash);
    featured = featured_tracklets(library->handle(), work, targets, hashes);
  }
  static const std::set<int64_t> kNobody;
  for (auto& c : list) {
    if (c.member >= caches.size() || !caches[c.member]) continue;
    auto it = featured.find(sources[c.member].file_hash);
    const auto seen = moment_people(*caches[c.member], it == featured.end() ? kNobody : it->second, c.start_ms, c.end_ms);
    c.people = seen.people;
    if (!targets.empty()) {
      c.target_presence = seen.presence;
      c.target_facing = seen.facing;
      c.target_box = seen.where;
    }
  }
  return {};
}

void apply_featuring(std::vector<Candidate>& list, bool has_targets, const std::string& featuring, bool no_people) {
  if (no_people) std::erase_if(list, [](const Candidate& c) { return !c.manual && c.people > kCrowded; });
  if (!has_targets) return;
  if (featuring == "only") {
    // Exactly half stays; a moment never measured counts as 0 and goes.
    std::erase_if(list, [](const Candidate& c) { return !c.manual && c.target_presence.value_or(0) < kMostlyThem; });
  } else if (featuring == "mostly") {
    // Presence 0.5 with facing 0 gives 0.8 * 0.5 = 0.4 of the score; the lowest factor is 0.3, so
    // no score is wiped out.
    for (auto& c : list)
      if (!c.manual) c.score *= (0.6 + 0.4 * c.target_presence.value_or(0)) * (0.5 + 0.5 * c.target_facing.value_or(1));
  }
}

}  // namespace orvy::worker
