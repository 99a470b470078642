// The `process` verb's records: the run, its moments and stills (and reel)
// in the library, the words of its moments once all is heard, and the plan
// of a cut made ahead.
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "files.h"
#include "store/leftovers.h"
#include "store/library_db.h"
#include "store/statement.h"
#include "verbs/process_run.h"

namespace orvy::worker {

namespace {

// A transaction on the library: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(LibraryDb& db) : db_(db) {}
  // Covers every early return between begin and commit. The rollback's own result is dropped, as a
  // destructor has no way to report it.
  ~Transaction() {
    if (open_) (void)db_.exec("ROLLBACK");
  }
  Result<void> begin() {
    // IMMEDIATE takes SQLite's write lock at once, so a busy library is reported here and not
    // halfway through the inserts. open_ stays false on failure, so nothing is rolled back that
    // never began.
    if (auto r = db_.exec("BEGIN IMMEDIATE"); !r) return fail(written(r.error()));
    open_ = true;
    return {};
  }
  Result<void> commit() {
    // A failed commit leaves open_ true, and the destructor then rolls the transaction back.
    if (auto r = db_.exec("COMMIT"); !r) return fail(written(r.error()));
    open_ = false;
    return {};
  }
  static std::string written(const std::string& why) { return fmt::format("Orvy could not write to its library. ({})", why); }

 private:
  // Must outlive the transaction; callers declare the database first so that it is destroyed last.
  LibraryDb& db_;
  bool open_ = false;
};

Result<void> ran(Statement& st) {
  if (st.run()) return {};
  return fail(Transaction::written(st.error()));
}

// The run's settings as the library keeps them.
Json run_settings(const ProcessRun& run, sqlite3* h) {
  const CutOptions& o = run.o;
  Json settings = Json::object();
  settings["duration"] = o.duration;
  settings["target_s"] = run.target_s;
  settings["prefer"] = o.prefer;
  // An empty choice is stored as null, so readers can tell "not asked" from a value. The focus and
  // look_for settings follow the same rule.
  settings["pace"] = o.pace.empty() ? Json(nullptr) : Json(o.pace);
  settings["joins"] = join_style(o.joins);
  settings["stills_asked"] = o.stills;
  Json manual_times = Json::array();
  // The middle of each manual moment, in seconds on the timeline of all sources joined. With a
  // member offset of 60000 ms, a moment from 10000 to 14000 ms gives 72.0.
  for (const auto& c : run.list)
    if (c.manual) manual_times.push_back((run.members[c.member].offset_ms + (c.start_ms + c.end_ms) / 2) / 1000.0);
  settings["manual_times"] = manual_times;
  settings["only_manual"] = o.only_manual;
  settings["focus"] = o.focus.empty() ? Json(nullptr) : Json(o.focus);
  settings["look_for"] = o.look_for.empty() ? Json(nullptr) : Json(o.look_for);
  settings["format"] = o.format;
  settings["quality"] = o.quality;
  settings["size"] = o.size;
  settings["sound"] = o.sound;
  settings["no_cut"] = o.no_cut;
  settings["from_s"] = o.from_s ? Json(*o.from_s) : Json(nullptr);
  settings["to_s"] = o.to_s ? Json(*o.to_s) : Json(nullptr);
  settings["sources"] = o.paths;
  if (!o.targets.empty()) {
    Json picked_targets = Json::array();
    for (int64_t id : o.targets) {
      Statement q(h, "SELECT class FROM targets WHERE id = ?1");
      q.integer(1, id);
      // Stands when the target has no row in the library or its class is null.
      std::string cls = "person";
      if (q.row() && !q.column_null(0)) cls = q.column_text(0);
      picked_targets.push_back(Json{{"id", id}, {"class", cls}});
    }
    // Seconds of the cut in which the picked people are on screen.
    double on_screen_s = 0;
    // Weights each piece's length by its presence: 0.5 over a 4000 ms piece adds 2 seconds. A
    // piece with no measured presence adds nothing.
    for (size_t p : run.picked)
      on_screen_s += run.list[p].target_presence.value_or(0) * (run.list[p].cut_end_ms - run.list[p].cut_start_ms) / 1000.0;
    settings["targets"] =
        Json{{"mode", o.featuring}, {"picked", picked_targets}, {"on_screen_s", on_screen_s}, {"mark", o.mark}};
  }
  return settings;
}

// Has to run before the other inserts, which refer to the run_id it sets. The first source stands
// for the run, so the source list must not be empty.
Result<void> insert_run(ProcessRun& run, sqlite3* h, const std::string& now) {
  const std::string joins = join_style(run.o.joins);
  Statement st(h,
               "INSERT INTO runs (file_hash, source_file, created_at, duration_s, settings, cut_path, output_dir, joins, "
               "rendered_joins, rendered_holds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  st.text(1, run.run_hash).text(2, path_text(run.sources.front().path)).text(3, now).real(4, run.reel_s);
  st.text(5, run_settings(run, h).dump()).text(7, path_text(run.project_dir)).text(8, joins);
  // Without a cut these parameters stay unbound, and SQLite stores NULL for them.
  if (run.cut_path) st.text(6, path_text(*run.cut_path)).text(9, joins).text(10, "");
  if (auto r = ran(st); !r) return r;
  // Read straight after the insert, before another insert on this connection changes it.
  run.run_id = last_insert_id(h);
  return {};
}

// Writes one row per candidate, picked or not, and fills segment_ids in step with run.list.
// insert_stills and record_words rely on that shared indexing.
Result<void> insert_segments(ProcessRun& run, sqlite3* h, const std::string& now) {
  run.segment_ids.assign(run.list.size(), 0);
  for (size_t i = 0; i < run.list.size(); ++i) {
    const auto& c = run.list[i];
    const auto& src = run.sources[c.member];
    Statement seg(h,
                  "INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
                  "heuristic_score, auto_selected, shortlisted, residual_motion, global_motion, speech_density, "
                  "created_at, transcript, target_presence, target_facing) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    seg.integer(1, run.run_id).text(2, src.file_hash).text(3, path_text(src.path)).integer(4, c.start_ms).integer(5, c.end_ms);
    // Cut times exist only for picked moments and a score only for those not manual; the columns
    // stay NULL otherwise.
    if (c.picked) seg.integer(6, c.cut_start_ms).integer(7, c.cut_end_ms);
    if (!c.manual) seg.real(8, c.score);
    seg.integer(9, c.picked ? 1 : 0).integer(10, c.shortlisted ? 1 : 0);
    seg.real(11, c.motion).real(12, c.global_motion).real(13, c.voice).text(14, now);
    if (c.transcript) seg.text(15, *c.transcript);
    if (c.target_presence) seg.real(16, *c.target_presence);
    if (c.target_facing) seg.real(17, *c.target_facing);
    if (auto r = ran(seg); !r) return r;
    run.segment_ids[i] = last_insert_id(h);
  }
  if (!run.cut_path) return {};
  std::vector<int64_t> ids;
  for (size_t p : run.picked) ids.push_back(run.segment_ids[p]);
  // The signature lists the picked segments in id order, whatever order they play in. Sorting as
  // numbers before joining matters: ids 12 and 9 give "9,12", where sorting as text would put 12
  // first. It needs an update because the ids are unknown until the segments are inserted.
  std::sort(ids.begin(), ids.end());
  std::string signature;
  for (int64_t id : ids) signature += (signature.empty() ? "" : ",") + std::to_string(id);
  Statement up(h, "UPDATE runs SET cut_signature = ?1 WHERE id = ?2");
  up.text(1, signature).integer(2, run.run_id);
  return ran(up);
}

Result<void> insert_stills(const ProcessRun& run, sqlite3* h) {
  for (const auto& shot : run.shots) {
    Statement st(h,
                 "INSERT INTO stills (run_id, segment_id, file_hash, frame_ms, output_path, category, chosen) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, 'moment', 1)");
    // shot.cand indexes both run.list and run.segment_ids, so the segments must already be
    // inserted.
    st.integer(1, run.run_id).integer(2, run.segment_ids[shot.cand]).text(3, run.sources[run.list[shot.cand].member].file_hash);
    // Records the final name, though the file still sits under its part name until name_outputs
    // moves it.
    st.integer(4, shot.frame_ms).text(5, path_text(shot.out));
    if (auto r = ran(st); !r) return r;
  }
  return {};
}

// Keyed by the run's hash. When the reel is already known, only its duration is refreshed: the
// stored name and creation time stay, even if this run gives another project name.
Result<void> insert_reel(const ProcessRun& run, sqlite3* h, const std::string& now) {
  const std::string named = trim_ws(lossy_utf8(run.o.project_name));
  Statement reel(h,
                 "INSERT INTO reels (file_hash, name, duration_s, created_at) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT(file_hash) DO UPDATE SET duration_s = excluded.duration_s");
  reel.text(1, run.run_hash).text(2, named.empty() ? run.stem : named).real(3, run.reel_s).text(4, now);
  if (auto r = ran(reel); !r) return r;
  // The member list is rewritten whole, so no row from an earlier recording of this reel lingers.
  Statement clear(h, "DELETE FROM reel_members WHERE reel_hash = ?1");
  clear.text(1, run.run_hash);
  if (auto r = ran(clear); !r) return r;
  for (size_t i = 0; i < run.sources.size(); ++i) {
    Statement m(h,
                "INSERT INTO reel_members (reel_hash, position, file_hash, source_file, offset_ms, duration_ms) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // run.sources and run.members are parallel, and the position counts from 0.
    m.text(1, run.run_hash).integer(2, static_cast<int64_t>(i)).text(3, run.sources[i].file_hash);
    m.text(4, path_text(run.sources[i].path)).integer(5, run.members[i].offset_ms).integer(6, run.members[i].duration_ms);
    if (auto r = ran(m); !r) return r;
  }
  return {};
}

}  // namespace

// The counterpart of candidate_from: a key added or renamed here must change there as well. Unset
// optionals are written as null.
Json candidate_json(const Candidate& c) {
  return Json{{"member", c.member},       {"start_ms", c.start_ms},
              {"end_ms", c.end_ms},       {"score", c.score},
              {"manual", c.manual},       {"motion", c.motion},
              {"global_motion", c.global_motion}, {"voice", c.voice},
              {"picked", c.picked},       {"shortlisted", c.shortlisted},
              {"cut_start_ms", c.cut_start_ms},   {"cut_end_ms", c.cut_end_ms},
              {"transcript", c.transcript ? Json(*c.transcript) : Json(nullptr)},
              {"target_presence", c.target_presence ? Json(*c.target_presence) : Json(nullptr)},
              {"target_facing", c.target_facing ? Json(*c.target_facing) : Json(nullptr)}};
}

std::optional<Candidate> candidate_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  // at() throws for a missing key and get() for a wrong type, so one bad required field rejects
  // the whole candidate instead of returning it half filled.
  try {
    Candidate c;
    c.member = j.at("member").get<size_t>();
    c.start_ms = j.at("start_ms").get<int64_t>();
    c.end_ms = j.at("end_ms").get<int64_t>();
    c.score = j.at("score").get<double>();
    c.manual = j.at("manual").get<bool>();
    c.motion = j.at("motion").get<double>();
    c.global_motion = j.at("global_motion").get<double>();
    c.voice = j.at("voice").get<double>();
    c.picked = j.at("picked").get<bool>();
    c.shortlisted = j.at("shortlisted").get<bool>();
    c.cut_start_ms = j.at("cut_start_ms").get<int64_t>();
    c.cut_end_ms = j.at("cut_end_ms").get<int64_t>();
    // The three optional fields are lenient: an absent key, a null or another type just leaves
    // them unset.
    if (auto t = j.value("transcript", Json()); t.is_string()) c.transcript = t.get<std::string>();
    if (auto p = j.value("target_presence", Json()); p.is_number()) c.target_presence = p.get<double>();
    if (auto f = j.value("target_facing", Json()); f.is_number()) c.target_facing = f.get<double>();
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// picked holds indexes into candidates, so the candidates must be written in run.list order. Call
// this after render_run, which empties the premade folder when making a cut ahead and would delete
// the plan.
Result<void> keep_premade(ProcessRun& run) {
  Json plan = {{"complete", true}, {"candidates", Json::array()}, {"picked", run.picked}};
  for (const auto& c : run.list) plan["candidates"].push_back(candidate_json(c));
  // Written atomically so that a reader never meets half a plan.
  if (auto r = write_file_atomically(run.premade_dir / "plan.json", plan.dump()); !r)
    return fail(fmt::format("Orvy could not keep the made-ahead cut. ({})", r.error()));
  return {};
}

// The suffix is appended to the full name, so "a.mp4" becomes "a.mp4.orvy-part" in the same
// folder, and naming the file later is a move within that folder.
fs::path part_name(const fs::path& file) { return file.string() + ".orvy-part"; }

namespace {

// The run's outputs under their part names and the names they take.
std::vector<std::pair<fs::path, fs::path>> outputs_to_name(const ProcessRun& run) {
  std::vector<std::pair<fs::path, fs::path>> out;
  // Skipped when the run made no cut; the stills are listed either way.
  if (run.cut_path && !run.cut_part.empty()) out.emplace_back(run.cut_part, *run.cut_path);
  for (const auto& shot : run.shots) out.emplace_back(shot.part, shot.out);
  return out;
}

// Gives the outputs their names, none over a file that came there since the
// name was chosen; a failure puts back those already named.
Result<void> name_outputs(const std::vector<std::pair<fs::path, fs::path>>& outputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (auto ec = move_no_replace(outputs[i].first, outputs[i].second)) {
      // Undoes in reverse order: if the third move fails, the second and then the first go back to
      // their part names. The test before the decrement keeps the unsigned j from wrapping when
      // the very first move fails.
      for (size_t j = i; j-- > 0;) (void)move_no_replace(outputs[j].second, outputs[j].first);
      return fail(fmt::format("Orvy could not save {}. ({})", path_text(outputs[i].second), system_failure_sentence(ec.value())));
    }
  }
  return {};
}

}  // namespace

// Writes the rows, names the files, then commits, in that order. A failure at any step leaves
// neither rows nor named outputs: early returns roll back through tx, and the moves are undone
// here or in name_outputs.
Result<void> record_run(ProcessRun& run) {
  auto db = open_library_for_writing(run.work);
  if (!db) return fail(db.error());
  sqlite3* h = db->handle();
  // Taken once so that all rows of the run carry the same time.
  const std::string now = utc_timestamp(unix_now());
  Transaction tx(*db);
  if (auto r = tx.begin(); !r) return r;
  if (auto r = insert_run(run, h, now); !r) return r;
  if (auto r = insert_segments(run, h, now); !r) return r;
  if (auto r = insert_stills(run, h); !r) return r;
  if (run.is_reel)
    if (auto r = insert_reel(run, h, now); !r) return r;
  // The outputs take their names while the record is held open, so that a
  // named output is one the library names.
  const auto outputs = outputs_to_name(run);
  if (auto r = name_outputs(outputs); !r) return r;
  if (auto r = tx.commit(); !r) {
    // The rows are about to be rolled back, so the files give up their names too. The rollback
    // itself happens when tx is destroyed.
    for (const auto& [part, named] : outputs) (void)move_no_replace(named, part);
    return r;
  }
  // Reached only after the commit; on a failure above, this function leaves the parts marked
  // unfinished.
  for (const auto& [part, named] : outputs) finished_file(part);
  return {};
}

// Needs the segment_ids that record_run filled for this same run, with run.list unchanged in
// length and order since. All the updates land together or not at all.
Result<void> record_words(ProcessRun& run) {
  auto db = open_library_for_writing(run.work);
  if (!db) return fail(db.error());
  sqlite3* h = db->handle();
  Transaction tx(*db);
  if (auto r = tx.begin(); !r) return r;
  for (size_t i = 0; i < run.list.size(); ++i) {
    const auto& c = run.list[i];
    Statement up(h, "UPDATE segments SET transcript = ?1, speech_density = ?2 WHERE id = ?3");
    // A moment without a transcript leaves the parameter unbound, which sets the column to NULL
    // and clears any text stored before.
    if (c.transcript) up.text(1, *c.transcript);
    up.real(2, c.voice).integer(3, run.segment_ids[i]);
    if (auto r = ran(up); !r) return r;
  }
  return tx.commit();
}

}  // namespace orvy::worker
