/*
 * Starts a worker run that looks for matches of a target, lists the stored matches on the target's
 * timeline, and records a yes or no on one of them. Listing finds the target's file first, because
 * the file decides the members and their offsets, then reads the rows, then adds times and
 * pictures from the caches. Library errors fail a command, while a gap in a cache costs a row no
 * more than its span or picture.
 */
#include "people/matches.h"

#include <fmt/format.h>

#include "core/text.h"
#include "cuts/hold_support.h"
#include "library/reel_members.h"
#include "people/gallery.h"
#include "people/people_cache.h"
#include "people/targets.h"
#include "run/launcher.h"

namespace orvy::people {

using library::LibraryOpen;

namespace {

// One answer for three cases: no database, no targets tables, and no row with that id.
constexpr const char* kNoSuchMatch = "Orvy has no record of that match.";

// Keeps a row's values after the statement has moved on. t_ms is still on the member's own clock.
struct MatchRow {
  int64_t id = 0, round = 0, rank = 0, tracklet = 0, t_ms = 0;
  std::string member_hash, box, verdict;
};

}  // namespace

Result<Json> find_matches(host::CommandCall& call) {
  auto target = call.arg<int64_t>("targetId");
  if (!target) return fail(target.error());
  auto count = call.arg<uint32_t>("count");
  if (!count) return fail(count.error());
  // Target 3 with a count of 5 becomes the arguments match 3 --count 5.
  run::WorkerRequest request{
      .args = {"match", std::to_string(*target), "--count", std::to_string(*count)}, .replaceable = false, .background = false};
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

Result<Json> target_matches(host::CommandCall& call) {
  auto target = call.arg<int64_t>("targetId");
  if (!target) return fail(target.error());
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  // A library that does not exist yet has no matches, so the answer is an empty list and not an
  // error.
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  const library::Db& db = opened.db();
  if (!targets_tables_present(db)) return Json::array();

  auto file = db.prepare("SELECT file_hash FROM targets WHERE id = ?1");
  if (!file) return fail(file.error());
  if (auto b = file->bind(1, *target); !b) return fail(b.error());
  auto found = file->step();
  if (!found) return fail(found.error());
  // An unknown target id also gives an empty list.
  if (!*found || file->is_null(0)) return Json::array();
  auto file_hash = file->text(0);
  if (!file_hash) return Json::array();
  auto members = library::load_reel_members(db, *file_hash);
  if (!members) return fail(members.error());

  // The reads below go by column position, so a change to this list must be carried into the
  // indexes.
  auto stmt = db.prepare(
      "SELECT id, round, rank, member_hash, tracklet, t_ms, box, verdict FROM target_matches WHERE target_id = ?1 "
      "ORDER BY round, rank");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, *target); !b) return fail(b.error());
  std::vector<MatchRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    MatchRow m;
    library::RowReader r;
    r.take(m.id, stmt->integer(0));
    r.take(m.round, stmt->integer(1));
    r.take(m.rank, stmt->integer(2));
    r.take(m.member_hash, stmt->text(3));
    r.take(m.tracklet, stmt->integer(4));
    r.take(m.t_ms, stmt->integer(5));
    r.take(m.box, stmt->text(6));
    r.take(m.verdict, stmt->text(7));
    // Stricter than the gallery: one unreadable column fails the whole command instead of dropping
    // the row.
    if (!r.error.empty()) return fail(r.error);
    rows.push_back(std::move(m));
  }

  PeopleCacheMemo memo;
  Json out = Json::array();
  for (const auto& m : rows) {
    auto offset = members->offsets.find(m.member_hash);
    // A match in a file that has left the reel has no offset, hence no place on the timeline, and
    // is left out.
    if (offset == members->offsets.end()) continue;
    const CacheDb* cache = memo.get(m.member_hash);
    // Both ends start at the match's own frame and move together, just when the tracklet gives
    // both a start and an end.
    int64_t start = m.t_ms, end = m.t_ms;
    std::optional<std::string> thumb;
    if (cache) {
      if (auto q = cache->prepare("SELECT start_ms, end_ms FROM tracklets WHERE id = ?1"); q && q->bind(1, m.tracklet)) {
        auto row = q->step();
        if (row && *row) {
          auto s = q->integer(0), e = q->integer(1);
          if (s && e) start = *s, end = *e;
        }
      }
      thumb = tracklet_thumb(*cache, m.tracklet);
    }
    const double o = static_cast<double>(offset->second);
    Json entry = Json::object();
    entry["id"] = m.id;
    entry["round"] = m.round;
    entry["rank"] = m.rank;
    entry["t_s"] = (o + m.t_ms) / 1000.0;
    entry["start_s"] = (o + start) / 1000.0;
    // Half a second is added to the end, so a match without a tracklet span still has length: at
    // 3000 ms with no offset it runs from 3.0 to 3.5 s.
    entry["end_s"] = (o + end + 500) / 1000.0;
    // Unreadable box text turns into four zeros, so the match stays in the list.
    const BoxCorners box = parse_box_text(m.box);
    cuts::write_box_entry(entry, {box[0], box[1], box[2], box[3]});
    entry["thumb"] = thumb ? Json(*thumb) : Json(nullptr);
    entry["verdict"] = m.verdict;
    out.push_back(std::move(entry));
  }
  return out;
}

Result<Json> set_match_verdict(host::CommandCall& call) {
  auto match = call.arg<int64_t>("matchId");
  if (!match) return fail(match.error());
  auto verdict = call.arg<std::string>("verdict");
  if (!verdict) return fail(verdict.error());
  // Checked before the library is opened, so a wrong answer gets its own message even when there
  // is no database.
  if (*verdict != "yes" && *verdict != "no") {
    // Shown back as the user would recognise it, never at any length.
    const std::string shown = count_scalars(*verdict) > 20 ? cut_scalars(*verdict, 20) + "\u2026" : *verdict;
    // A text of exactly 20 scalars is shown whole; the 21st brings the cut and the ellipsis.
    return fail(fmt::format("{} is not an answer Orvy knows. A match is either them or not.", shown));
  }
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  if (opened.state() == LibraryOpen::State::NoDatabase) return fail(kNoSuchMatch);
  const library::Db& db = opened.db();
  // A layout that cannot be read stops the command before it writes.
  if (auto read = library::read_layout(db); !read) return fail(read.error());
  if (!targets_tables_present(db)) return fail(kNoSuchMatch);
  // The change and its count belong together: one transaction.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  auto stmt = db.prepare("UPDATE target_matches SET verdict = ?1 WHERE id = ?2");
  if (!stmt) return fail(stmt.error());
  for (auto b : {stmt->bind(1, std::string_view(*verdict)), stmt->bind(2, *match)})
    if (!b) return fail(b.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // SQLite counts a row that matched even if its value stays the same, so repeating an answer
  // succeeds. Zero means that the id does not exist, and the return leaves the transaction
  // uncommitted.
  if (db.changes() == 0) return fail(kNoSuchMatch);
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(nullptr);
}

}  // namespace orvy::people
