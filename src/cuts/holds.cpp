/*
 * Starts following a subject in a moment and switches it off again. Starting checks the drawn
 * boxes, finds the moment's video in the reel, turns reel seconds into seconds of that video and
 * hands them to a worker, whose outcome is the answer. When that outcome is not a success, holds
 * of the moment still in 'tracking' are repaired before returning. Switching off only clears flags
 * and needs no worker.
 */
#include "cuts/holds.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "cuts/hold_recovery.h"
#include "library/library_db.h"
#include "library/reel_members.h"
#include "run/launcher.h"

namespace orvy::cuts {

namespace {

// The `seeds` argument: each element {tS, box} (other keys ignored) or
// [tS, box], the box exactly four numbers. Fails with the framework's text.
Result<std::vector<HoldSeed>> read_seed_args(const host::CommandCall& call) {
  auto raw = call.arg<Json>("seeds");
  if (!raw) return fail(raw.error());
  // Ties a reason to the `seeds` argument. Malformed input is refused this way, while boxes that
  // are well formed but unusable get the plain sentences of check_seeds.
  auto refuse = [&](std::string_view why) { return fail(call.refuse("seeds", why)); };
  if (!raw->is_array()) return refuse("invalid type: " + host::describe_json(*raw) + ", expected a sequence");
  std::vector<HoldSeed> seeds;
  for (const auto& item : *raw) {
    const Json* t = nullptr;
    const Json* box = nullptr;
    if (item.is_object()) {
      // The interface's key is `tS`, while stored seeds use `t_s`, so this reader and
      // read_hold_seeds do not accept each other's objects.
      auto ti = item.find("tS");
      auto bi = item.find("box");
      if (ti == item.end()) return refuse("missing field `tS`");
      if (bi == item.end()) return refuse("missing field `box`");
      t = &*ti;
      box = &*bi;
    } else if (item.is_array()) {
      if (item.size() != 2) return refuse(fmt::format("invalid length {}, expected struct SeedArg with 2 elements", item.size()));
      t = &item[0];
      box = &item[1];
    } else {
      return refuse("invalid type: " + host::describe_json(item) + ", expected struct SeedArg");
    }
    if (!t->is_number()) return refuse("invalid type: " + host::describe_json(*t) + ", expected f64");
    if (!box->is_array()) return refuse("invalid type: " + host::describe_json(*box) + ", expected an array of length 4");
    if (box->size() != 4) return refuse(fmt::format("invalid length {}, expected an array of length 4", box->size()));
    HoldSeed seed;
    seed.t_s = t->get<double>();
    for (size_t i = 0; i < 4; ++i) {
      const Json& v = (*box)[i];
      if (!v.is_number()) return refuse("invalid type: " + host::describe_json(v) + ", expected f64");
      seed.box[i] = v.get<double>();
    }
    seeds.push_back(seed);
  }
  return seeds;
}

// The first problem of the drawn boxes, in the order the user should hear it.
Result<void> check_seeds(const std::vector<HoldSeed>& seeds) {
  if (seeds.empty()) return fail("Draw a box around who to follow first.");
  for (const auto& seed : seeds) {
    // This test must come first: every comparison with NaN is false, so a NaN would slip through
    // the range and size checks below.
    bool finite = std::isfinite(seed.t_s);
    for (double v : seed.box) finite = finite && std::isfinite(v);
    if (!finite) return fail("One of those boxes could not be read. Draw it again.");
    for (double v : seed.box)
      if (v < 0 || v > 1) return fail("A box has to sit inside the picture. Draw it again.");
    // Equal edges are refused too: [0.2, 0.1, 0.2, 0.5] has height but no width.
    if (seed.box[0] >= seed.box[2] || seed.box[1] >= seed.box[3])
      return fail("A box needs some width and height. Draw it again.");
  }
  return {};
}

// Shortest text that reads back to the same value, never with an exponent.
std::string plain_number(double v) {
  // Without an exponent a double can be long: the largest has 309 digits before the point, and the
  // smallest takes 326 characters with its leading "0.".
  char buf[400];
  // to_chars ignores the locale, so the decimal sign is always a point and cannot be confused with
  // the commas that separate a seed's numbers.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace

// Each seed becomes one `--seed` option holding the time and the four box numbers. For moment 5, a
// seed at 63 s with box 0.1, 0.2, 0.3, 0.4 and an offset of 60 s gives: hold 5 --seed
// 3,0.1,0.2,0.3,0.4. The numbers must be finite, as check_seeds ensures for hold_clip, because
// plain_number would write others as words.
std::vector<std::string> hold_worker_args(int64_t segment_id, const std::vector<HoldSeed>& seeds, double offset_s) {
  std::vector<std::string> args = {"hold", std::to_string(segment_id)};
  for (const auto& seed : seeds) {
    args.push_back("--seed");
    args.push_back(fmt::format("{},{},{},{},{}", plain_number(seed.t_s - offset_s), plain_number(seed.box[0]),
                               plain_number(seed.box[1]), plain_number(seed.box[2]), plain_number(seed.box[3])));
  }
  return args;
}

// Arguments and boxes are checked before the library is opened, so a bad box is reported even when
// there is no library.
Result<Json> hold_clip(host::CommandCall& call) {
  auto segment_id = call.arg<int64_t>("segmentId");
  if (!segment_id) return fail(segment_id.error());
  auto seeds = read_seed_args(call);
  if (!seeds) return fail(seeds.error());
  if (auto ok = check_seeds(*seeds); !ok) return fail(ok.error());

  double offset_s = 0;
  // Stays 0 if no member matches below, and then only a seed exactly at the member's start is
  // accepted.
  int64_t member_duration_ms = 0;
  {
    // Opened in a block of its own, so that the connection and the statement are gone before the
    // worker runs.
    library::LibraryOpen opened = library::open_library_db();
    if (opened.state() == library::LibraryOpen::State::NoDatabase)
      return fail("Make a highlight first — Orvy has nothing saved for this file yet.");
    if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
    const library::Db& db = opened.db();
    auto stmt = db.prepare("SELECT s.file_hash, r.file_hash FROM segments s JOIN runs r ON r.id = s.run_id WHERE s.id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, *segment_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("Orvy has no record of that moment.");
    library::RowReader r;
    std::string moment_hash, run_hash;
    r.take(moment_hash, stmt->text(0));
    r.take(run_hash, stmt->text(1));
    if (!r.error.empty()) return fail(r.error);
    auto members = library::load_reel_members(db, run_hash);
    if (!members) return fail(members.error());
    auto offset = members->offsets.find(moment_hash);
    if (offset == members->offsets.end()) return fail("That moment is no longer part of this video.");
    offset_s = static_cast<double>(offset->second) / 1000.0;
    // Hash and offset must both match, so that if a file occurs twice in the reel, the duration
    // belongs to the occurrence whose offset is used.
    for (const auto& m : members->members)
      if (m.file_hash == moment_hash && m.offset_ms == offset->second) member_duration_ms = m.duration_ms;
  }
  // A seed must fall inside the moment's own video, or the worker would be
  // asked to look at frames that are not there.
  for (const auto& seed : *seeds) {
    // Both ends count as inside: a member starting at 60 s and lasting 9000 ms takes seeds from 60
    // s to 69 s of the reel.
    double local = seed.t_s - offset_s;
    if (local < 0 || local * 1000.0 > static_cast<double>(member_duration_ms))
      return fail("A box has to be drawn on this moment's own video. Draw it again.");
  }

  run::WorkerRequest request{.args = hold_worker_args(*segment_id, *seeds, offset_s)};
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  // The repair is limited to this moment, so holds still tracking for others are left alone. Its
  // own result is dropped on purpose: the caller gets the worker's outcome whether or not the
  // library could be opened and repaired. The support check comes first because the repair
  // requires it.
  if (!outcome->ok) {
    library::LibraryOpen opened = library::open_library_db();
    if (opened.state() == library::LibraryOpen::State::Connected && holds_supported(opened.db()))
      (void)recover_interrupted_holds(opened.db(), *segment_id);
  }
  return run::worker_outcome_to_json(*outcome);
}

Result<Json> unhold(host::CommandCall& call) {
  auto segment_id = call.arg<int64_t>("segmentId");
  if (!segment_id) return fail(segment_id.error());
  auto opened = open_or_nothing();
  if (!opened) return fail(opened.error());
  // The outer result holds an opener failure, the inner optional a missing file. With no file
  // there is nothing to switch off, which counts as success.
  if (!*opened) return Json(nullptr);
  const library::Db& db = (*opened)->db();
  if (!holds_supported(db)) return Json(nullptr);
  // Clears the flag on every hold of the moment, not just the newest; otherwise hold_track would
  // fall back to an older one that is still switched on. The rows themselves stay, and a moment
  // without holds is no error.
  auto r = run_sql(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1", *segment_id);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace orvy::cuts
