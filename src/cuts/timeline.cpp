/*
 * Builds one JSON object for a video or reel out of several independent reads of the library. The
 * command opens the library and hands it to the view builder, which loads the reel members first
 * because their offsets place segments on the reel's clock. The newest visible run then supplies
 * the segments, while marks, pending proposals and the usable range are read whether or not a run
 * exists. A failed read ends the whole answer with its error, except for the pending count, which
 * falls back to 0.
 */
#include "cuts/timeline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cuts/cut_sql.h"
#include "library/naming.h"
#include "library/reel_members.h"
#include "library/unanswered.h"
#include "review/marks.h"
#include "review/reel_clock.h"

namespace orvy::cuts {

using library::Db;

namespace {

Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

struct RunRow {
  int64_t id = 0;
  std::string created_at, settings, source_file;
  double duration_s = 0;
};

// Newest means the highest id, not the latest created_at. Runs with ids up to the stored bound
// stay hidden: with runs 1 and 2 and a bound of 2, nothing is found. An empty optional means no
// visible run, which callers must keep apart from a failed read.
Result<std::optional<RunRow>> newest_run(const Db& db, std::string_view file_hash) {
  auto stmt = prepare_bound(db,
                            "SELECT id, created_at, duration_s, settings, source_file FROM runs WHERE file_hash = ?1 "
                            "AND id > ?2 ORDER BY id DESC LIMIT 1",
                            file_hash, library::runs_through_for(file_hash));
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<RunRow>{};
  RunRow run;
  // The reader gathers conversion errors across the columns, so one check after the last take
  // covers the row.
  library::RowReader r;
  r.take(run.id, stmt->integer(0));
  r.take(run.created_at, stmt->text(1));
  r.take(run.duration_s, stmt->number(2));
  r.take(run.settings, stmt->text(3));
  r.take(run.source_file, stmt->text(4));
  if (!r.error.empty()) return fail(r.error);
  return std::optional<RunRow>(std::move(run));
}

// Proposals of the member videos that still wait for a verdict; 0 when they
// cannot be counted (an older library has no proposals table).
int64_t pending_verdicts(const Db& db, const std::vector<std::string>& family) {
  auto stmt = db.prepare(fmt::format("SELECT COUNT(*) FROM proposals p WHERE p.file_hash IN ({}) AND {}",
                                     library::sql_placeholders(family.size()), library::kUnanswered));
  if (!stmt || !library::bind_list(*stmt, family)) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto n = stmt->integer(0);
  return n ? *n : 0;
}

// The start is kept beside the finished JSON so that sorting need not read it back out of the
// object.
struct Candidate {
  double start_s = 0;
  Json json;
};

Result<Json> candidates(const Db& db, int64_t run_id, const library::ReelMembers& members) {
  // This order decides which rows survive the cap, not how they are listed. Selected rows come
  // first, then the higher score, where llm_score replaces heuristic_score whenever it is present.
  // The cap is applied here, before the member check below.
  auto stmt = prepare_bound(db,
                            "SELECT id, file_hash, start_ms, end_ms, cut_start_ms, cut_end_ms, heuristic_score, "
                            "llm_score, auto_selected, shortlisted, residual_motion, global_motion, speech_density, "
                            "transcript FROM segments WHERE run_id = ?1 "
                            "ORDER BY auto_selected DESC, COALESCE(llm_score, heuristic_score) DESC LIMIT ?2",
                            run_id, kTimelineCandidateCap);
  if (!stmt) return fail(stmt.error());
  std::vector<Candidate> kept;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    int64_t id = 0, start = 0, end = 0;
    std::string hash;
    std::optional<int64_t> cut_start, cut_end, selected, shortlisted;
    std::optional<double> score, llm, residual, global, speech;
    std::optional<std::string> transcript;
    library::RowReader r;
    r.take(id, stmt->integer(0));
    r.take(hash, stmt->text(1));
    r.take(start, stmt->integer(2));
    r.take(end, stmt->integer(3));
    r.take(cut_start, stmt->opt_integer(4));
    r.take(cut_end, stmt->opt_integer(5));
    r.take(score, stmt->opt_number(6));
    r.take(llm, stmt->opt_number(7));
    r.take(selected, stmt->opt_integer(8));
    r.take(shortlisted, stmt->opt_integer(9));
    r.take(residual, stmt->opt_number(10));
    r.take(global, stmt->opt_number(11));
    r.take(speech, stmt->opt_number(12));
    r.take(transcript, stmt->opt_text(13));
    if (!r.error.empty()) return fail(r.error);
    auto offset = members.offsets.find(hash);
    // A segment of a video outside the reel has no offset, hence no place on the clock. It is left
    // out here but still counts in candidate_count.
    if (offset == members.offsets.end()) continue;
    // Offsets are milliseconds. A segment starting at 5000 in a member with offset 60000 appears
    // at 5.0 + 60.0 = 65.0 s.
    const double o = offset->second / 1000.0;
    // A missing cut point must stay null; adding the offset to a default of 0 would turn it into
    // the start of the member video.
    auto reel_s = [&](const std::optional<int64_t>& ms) {
      return ms ? Json(*ms / 1000.0 + o) : Json(nullptr);
    };
    Json c = Json::object();
    c["id"] = id;
    c["start_s"] = start / 1000.0 + o;
    c["end_s"] = end / 1000.0 + o;
    c["cut_start_s"] = reel_s(cut_start);
    c["cut_end_s"] = reel_s(cut_end);
    c["score"] = opt_json(score);
    c["llm_score"] = opt_json(llm);
    // A null flag reads as false, unlike the scores, which keep null to show that no value exists.
    c["selected"] = selected.value_or(0) != 0;
    c["shortlisted"] = shortlisted.value_or(0) != 0;
    c["residual_motion"] = opt_json(residual);
    c["global_motion"] = opt_json(global);
    c["speech_density"] = opt_json(speech);
    c["transcript"] = transcript ? Json(*transcript) : Json(nullptr);
    kept.push_back({start / 1000.0 + o, std::move(c)});
  }
  // Puts the rows that survived the cap into reel time. Being stable, the sort leaves rows with
  // equal starts in the query's ranking.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.start_s < b.start_s; });
  Json out = Json::array();
  for (auto& c : kept) out.push_back(std::move(c.json));
  return out;
}

// Carries the same keys in the same order as timeline_view, so a key added to one belongs in the
// other too. The duration is 0.0 rather than 0 so that it is written as a floating-point number.
Json empty_view(std::string_view file_hash) {
  Json v = Json::object();
  v["file_hash"] = file_hash;
  v["source_file"] = nullptr;
  v["duration_s"] = 0.0;
  v["run_id"] = nullptr;
  v["run_at"] = nullptr;
  v["settings"] = nullptr;
  v["segments"] = Json::array();
  v["labels"] = Json::array();
  v["candidate_count"] = 0;
  v["pending_verdicts"] = 0;
  v["range_start_s"] = nullptr;
  v["range_end_s"] = nullptr;
  return v;
}

}  // namespace

Result<Json> timeline_view(const Db& db, std::string_view file_hash) {
  auto members = library::load_reel_members(db, file_hash);
  if (!members) return fail(members.error());
  const std::vector<std::string> family = review::hash_family(*members);

  // Runs are looked up under the requested hash itself, so a reel shows its own runs and not those
  // of its members.
  auto run = newest_run(db, file_hash);
  if (!run) return fail(run.error());

  // Stays empty for a plain video or a library without reel tables; it is used only when there is
  // no visible run.
  std::optional<double> reel_duration;
  if (library::reels_tables_exist(db)) {
    auto stmt = prepare_bound(db, "SELECT duration_s FROM reels WHERE file_hash = ?1", file_hash);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto d = stmt->number(0);
      if (!d) return fail(d.error());
      reel_duration = *d;
    }
  }

  const int64_t pending = pending_verdicts(db, family);

  int64_t candidate_count = 0;
  Json segments = Json::array();
  if (*run) {
    // Counts every segment of the run, with neither the cap nor the member check, so it can exceed
    // the length of the list.
    auto count = query_integer(db, "SELECT COUNT(*) FROM segments WHERE run_id = ?1", (*run)->id);
    if (!count) return fail(count.error());
    candidate_count = count->value_or(0);
    auto listed = candidates(db, (*run)->id, *members);
    if (!listed) return fail(listed.error());
    segments = std::move(*listed);
  }

  // Passing false asks for negative marks as well as positive ones. The last argument hides labels
  // with ids up to the stored bound.
  auto marks = review::read_marks(db, *members, false, review::labels_through_for(file_hash));
  if (!marks) return fail(marks.error());

  std::optional<int64_t> range_start, range_end;
  if (library::table_exists(db, "source_ranges")) {
    auto stmt = prepare_bound(db, "SELECT start_ms, end_ms FROM source_ranges WHERE file_hash = ?1", file_hash);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      library::RowReader r;
      r.take(range_start, stmt->opt_integer(0));
      r.take(range_end, stmt->opt_integer(1));
      if (!r.error.empty()) return fail(r.error);
    }
  }
  // No offset is added, because the range is stored under the requested hash and is already on its
  // clock. Either end may be null on its own.
  auto seconds = [](const std::optional<int64_t>& ms) { return ms ? Json(*ms / 1000.0) : Json(nullptr); };

  Json v = Json::object();
  v["file_hash"] = file_hash;
  if (*run) {
    // The first star opens the Result, the second the optional inside it; both were checked above.
    const RunRow& r = **run;
    v["source_file"] = r.source_file;
    v["duration_s"] = r.duration_s;
    v["run_id"] = r.id;
    v["run_at"] = r.created_at;
    v["settings"] = r.settings;
  } else {
    v["source_file"] = nullptr;
    // Without a run the reel's own length stands in, and 0.0 when that is unknown too.
    v["duration_s"] = reel_duration.value_or(0.0);
    v["run_id"] = nullptr;
    v["run_at"] = nullptr;
    v["settings"] = nullptr;
  }
  v["segments"] = std::move(segments);
  v["labels"] = review::marks_json(*marks);
  v["candidate_count"] = candidate_count;
  v["pending_verdicts"] = pending;
  v["range_start_s"] = seconds(range_start);
  v["range_end_s"] = seconds(range_end);
  return v;
}

Result<Json> timeline(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());
  library::LibraryOpen opened = library::open_library_db();
  // Having no library yet is a normal state and gets an answer, while a library that cannot be
  // opened is an error. Both must be ruled out before db() is used.
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return empty_view(*file_hash);
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  return timeline_view(opened.db(), *file_hash);
}

}  // namespace orvy::cuts
