/*
 * Builds the JSON that shows one run: what its cut is now, what it was when rendered, and what was
 * asked for. `results` opens the library, has `results_view` do the reading, and then grants the
 * files the view names. The SQL fragments are probed first because older libraries lack some
 * columns, and the run is chosen next because the later reads hang on its id. The rendered moment
 * ids and the holds must be read before the moment list, which compares each moment with them.
 * Reads of the current cut, moments and stills fail the whole view, while side facts mostly fall
 * back to null or zero.
 */
#include "cuts/results.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/text.h"
#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"
#include "cuts/recut_rule.h"
#include "cuts/render_state.h"
#include "library/naming.h"
#include "library/reel_members.h"
#include "library/made_grants.h"
#include "places/asset_grants.h"

namespace orvy::cuts {

namespace fs = std::filesystem;
using library::Db;

namespace {

// "30s", "1.5m": a length the user chose, as the worker reads one; "auto"
// and anything else leave the length to the worker.
bool names_a_length(const std::string& duration) {
  // "1.5m" passes. "auto" has no unit, "0s" is not above zero, and a lone "s" is too short to hold
  // a number.
  if (duration.size() < 2 || (duration.back() != 's' && duration.back() != 'm')) return false;
  const std::string number = duration.substr(0, duration.size() - 1);
  // Limiting the characters keeps out signs, exponents and words such as "inf", which `strtod`
  // would accept.
  if (number.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double n = std::strtod(number.c_str(), &end);
  // The whole text must be used up: for "1.2.3s" `strtod` stops after "1.2", so `end` falls short
  // and the length is refused.
  return end == number.c_str() + number.size() && n > 0;
}

// The fragments every query of the view is written with, chosen by probing.
struct ResultsForms {
  std::string_view kept;
  // Does not look at `user_kept`, so an automatic pick the user removed is still listed and the
  // page can show it as removed.
  std::string_view listed;
  std::string_view stills;
  std::string_view added;
  library::SegmentWindow window;
  // The column's name or the literal NULL. Either way the SELECT keeps its column positions, so
  // the readers need no second form.
  std::string_view presence;
  bool has_presence = false;
};

ResultsForms probe_forms(const Db& db) {
  library::CutForms cut = library::choose_cut_forms(db);
  ResultsForms f;
  f.kept = cut.kept;
  f.listed = cut.cut_edit ? "(auto_selected = 1 OR user_added = 1)" : "auto_selected = 1";
  f.stills = cut.written;
  f.added = cut.cut_edit ? "user_added" : "NULL";
  f.window = cut.window;
  // Preparing is enough of a test: a statement that names a missing column does not compile, and
  // LIMIT 0 means no row is wanted.
  f.has_presence = db.prepares("SELECT target_presence FROM segments LIMIT 0");
  f.presence = f.has_presence ? "target_presence" : "NULL";
  return f;
}

// Prepares `sql` with `ids` bound to ?1, ?2, … in order.
Result<library::Statement> prepare_with_ids(const Db& db, const std::string& sql, const std::vector<int64_t>& ids) {
  // `sql` must hold as many placeholders as there are ids, so callers build both from the same
  // vector.
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = library::bind_list(*stmt, ids); !b) return fail(b.error());
  return stmt;
}

// A number of the first column, for reads that degrade to nothing.
template <class... A>
std::optional<double> quiet_number(const Db& db, std::string_view sql, const A&... values) {
  // A failed prepare, a failed step, a missing row and a SQL null all come out as nothing. Use
  // this only where the caller has a sensible default, since an error cannot be told from an
  // absent value.
  auto stmt = prepare_bound(db, sql, values...);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto v = stmt->opt_number(0);
  return v ? *v : std::nullopt;
}

// The run chosen for the view.
struct RunFacts {
  int64_t id = 0;
  std::string created_at;
  std::optional<std::string> cut_path, output_dir, user_reasons;
  std::optional<int64_t> user_rating;
};

Result<std::optional<RunFacts>> choose_run(const Db& db, std::string_view file_hash, std::optional<int64_t> run_id) {
  const bool rating = db.prepares("SELECT user_rating, user_reasons FROM runs LIMIT 0");
  // A given id must belong to the file but skips the forgotten limit ?3; without one, only runs
  // above the limit count and the newest wins. With runs 3, 5 and 8 and a limit of 5, no id gives
  // 8, while asking for 3 gives 3.
  auto stmt = db.prepare(fmt::format(
      "SELECT {} FROM runs WHERE file_hash = ?1 AND (?2 IS NULL OR id = ?2) AND (?2 IS NOT NULL OR id > ?3) "
      "ORDER BY id DESC LIMIT 1",
      rating ? "id, created_at, cut_path, output_dir, user_rating, user_reasons"
             : "id, created_at, cut_path, output_dir, NULL, NULL"));
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, file_hash, run_id, library::runs_through_for(file_hash)); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // Having no run is an ordinary answer, not an error; the caller turns it into the empty view.
  if (!*row) return std::optional<RunFacts>{};
  RunFacts run;
  library::RowReader r;
  r.take(run.id, stmt->integer(0));
  r.take(run.created_at, stmt->text(1));
  r.take(run.cut_path, stmt->opt_text(2));
  r.take(run.output_dir, stmt->opt_text(3));
  r.take(run.user_rating, stmt->opt_integer(4));
  r.take(run.user_reasons, stmt->opt_text(5));
  if (!r.error.empty()) return fail(r.error);
  return std::optional<RunFacts>(std::move(run));
}

// The moments of the cut as it was rendered: the stored signature, else the
// worker's own choice. Never fails; a failed read gives none.
std::vector<int64_t> rendered_moment_ids(const Db& db, int64_t run_id) {
  // A null, empty or unreadable signature falls through to the automatic picks below.
  if (auto stmt = prepare_bound(db, "SELECT cut_signature FROM runs WHERE id = ?1", run_id)) {
    if (auto row = stmt->step(); row && *row)
      if (auto text = stmt->opt_text(0); text && *text && !(*text)->empty()) return parse_hold_ids(**text);
  }
  std::vector<int64_t> ids;
  auto stmt = prepare_bound(db, "SELECT id FROM segments WHERE run_id = ?1 AND auto_selected = 1", run_id);
  if (!stmt) return {};
  for (;;) {
    auto row = stmt->step();
    // A failure midway drops the ids read so far. A partial list would show the remaining moments
    // as not in the video.
    if (!row) return {};
    if (!*row) break;
    auto id = stmt->integer(0);
    if (!id) return {};
    ids.push_back(*id);
  }
  return ids;
}

struct CurrentHold {
  int64_t id = 0;
  std::string status;
  std::optional<std::string> quality;
};

struct HoldMaps {
  std::map<int64_t, CurrentHold> current;       // segment id -> its newest current hold
  std::set<int64_t> rendered_ids;               // holds the cut was rendered with
  std::map<int64_t, int64_t> rendered_by_segment;  // segment id -> a rendered hold of it
};

Result<HoldMaps> read_hold_maps(const Db& db, int64_t run_id, const RenderState& state) {
  HoldMaps maps;
  {
    auto stmt = prepare_bound(db,
                              "SELECT h.segment_id, h.id, h.status, h.quality FROM holds h JOIN segments s ON s.id = "
                              "h.segment_id WHERE s.run_id = ?1 AND h.current = 1 ORDER BY h.id",
                              run_id);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      int64_t segment = 0;
      CurrentHold hold;
      library::RowReader r;
      r.take(segment, stmt->integer(0));
      r.take(hold.id, stmt->integer(1));
      r.take(hold.status, stmt->text(2));
      r.take(hold.quality, stmt->opt_text(3));
      if (!r.error.empty()) return fail(r.error);
      // Rows come in rising id order and each overwrites the one before, so if holds 4 and 7 of a
      // segment are both current, 7 stays. Changing the ORDER BY would change which hold wins.
      maps.current[segment] = std::move(hold);
    }
  }
  maps.rendered_ids.insert(state.rendered_holds.begin(), state.rendered_holds.end());
  if (!state.rendered_holds.empty()) {
    // Does not ask for `current`: a hold the video was rendered with must be found even after a
    // newer one took its place.
    auto stmt = prepare_with_ids(
        db, fmt::format("SELECT segment_id, id FROM holds WHERE id IN ({}) ORDER BY id", library::sql_placeholders(state.rendered_holds.size())),
        state.rendered_holds);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      int64_t segment = 0, id = 0;
      library::RowReader r;
      r.take(segment, stmt->integer(0));
      r.take(id, stmt->integer(1));
      if (!r.error.empty()) return fail(r.error);
      maps.rendered_by_segment[segment] = id;
    }
  }
  return maps;
}

// Whatever is not named here ends as "failed", including a ready hold whose quality is null or an
// unknown word.
std::string_view hold_word(const CurrentHold& hold) {
  if (hold.status == "tracking") return "tracking";
  if (hold.status == "ready" && hold.quality == "held") return "held";
  if (hold.status == "ready" && hold.quality == "partly") return "partly";
  return "failed";
}

struct ListedMoment {
  double start_s = 0;
  Json json;
};

Result<Json> moment_list(const Db& db, int64_t run_id, const ResultsForms& f, const std::set<int64_t>& in_video,
                         const HoldMaps& holds, const library::ReelMembers& members) {
  // Reads two spans for each moment: `from_ms` to `to_ms` is the window in force now,
  // `video_from_ms` to `video_to_ms` the one without the user's trim. `marked` picks out moments
  // the user added that have no heuristic score. When the library has no `user_added`, the NULL in
  // its place makes both `added` and `marked` read as false.
  auto stmt = prepare_bound(
      db,
      fmt::format("SELECT id, file_hash, {0} AS from_ms, {1} AS to_ms, COALESCE(cut_start_ms, start_ms) AS "
                  "video_from_ms, COALESCE(cut_end_ms, end_ms) AS video_to_ms, user_kept, {2} AS added, {3} AS "
                  "presence, ({2} = 1 AND heuristic_score IS NULL) AS marked FROM segments WHERE run_id = ?1 AND {4} "
                  "ORDER BY from_ms",
                  f.window.start, f.window.end, f.added, f.presence, f.listed),
      run_id);
  if (!stmt) return fail(stmt.error());
  std::vector<ListedMoment> listed;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    int64_t id = 0, from = 0, to = 0, video_from = 0, video_to = 0;
    std::string hash;
    std::optional<int64_t> kept, added, marked;
    std::optional<double> presence;
    library::RowReader r;
    r.take(id, stmt->integer(0));
    r.take(hash, stmt->text(1));
    r.take(from, stmt->integer(2));
    r.take(to, stmt->integer(3));
    r.take(video_from, stmt->integer(4));
    r.take(video_to, stmt->integer(5));
    r.take(kept, stmt->opt_integer(6));
    r.take(added, stmt->opt_integer(7));
    r.take(presence, stmt->opt_number(8));
    r.take(marked, stmt->opt_integer(9));
    if (!r.error.empty()) return fail(r.error);
    auto offset = members.offsets.find(hash);
    // A moment whose video is not a member of the reel has no place on the reel's timeline, so it
    // is left out.
    if (offset == members.offsets.end()) continue;
    // Stored times count from the start of the moment's own video. With an offset of 60000 ms, a
    // start of 10000 ms becomes 70.0 s in the reel.
    const double o = offset->second / 1000.0;
    const bool is_in_video = in_video.contains(id);
    const bool trimmed = from != video_from || to != video_to;
    // The old span only means something if the moment is in the rendered video. One rendered at 10
    // to 20 s and now starting at 12 s is trimmed, with a saved start of 10 s plus the offset.
    const bool saved = trimmed && is_in_video;

    Json m = Json::object();
    m["id"] = id;
    m["start_s"] = from / 1000.0 + o;
    m["end_s"] = to / 1000.0 + o;
    m["trimmed"] = trimmed;
    m["saved_start_s"] = saved ? Json(video_from / 1000.0 + o) : Json(nullptr);
    m["saved_end_s"] = saved ? Json(video_to / 1000.0 + o) : Json(nullptr);
    // Three answers: null while the user has not decided, false once removed, true when kept.
    // Folding null into false would show untouched moments as removed.
    m["kept"] = kept ? Json(*kept != 0) : Json(nullptr);
    m["added"] = added.value_or(0) != 0;
    m["marked"] = marked.value_or(0) != 0;
    m["in_video"] = is_in_video;
    if (auto h = holds.current.find(id); h != holds.current.end()) {
      m["hold"] = hold_word(h->second);
      m["hold_id"] = h->second.id;
      // True only if the current hold itself was rendered. If hold 7 replaced the rendered hold 4,
      // this is false while `rendered_hold_id` below still says 4.
      m["held_in_video"] = holds.rendered_ids.contains(h->second.id);
    } else {
      m["hold"] = "none";
      m["hold_id"] = nullptr;
      m["held_in_video"] = false;
    }
    auto rendered = holds.rendered_by_segment.find(id);
    m["rendered_hold_id"] = rendered == holds.rendered_by_segment.end() ? Json(nullptr) : Json(rendered->second);
    m["presence"] = presence ? Json(*presence) : Json(nullptr);
    listed.push_back({from / 1000.0 + o, std::move(m)});
  }
  // The SQL order is by time within each video, which is wrong across a reel. A moment at 5 s of a
  // member that starts at 60 s comes first from the query, yet belongs at 65 s, after one at 50 s
  // of the first member. Ties keep the query's order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedMoment& a, const ListedMoment& b) { return a.start_s < b.start_s; });
  Json out = Json::array();
  for (auto& m : listed) out.push_back(std::move(m.json));
  return out;
}

Result<Json> still_list(const Db& db, int64_t run_id, const ResultsForms& f, const library::ReelMembers& members,
                        std::vector<fs::path>& grants) {
  auto stmt = prepare_bound(db,
                            fmt::format("SELECT id, file_hash, frame_ms, output_path, category, user_kept, {} AS added "
                                        "FROM stills WHERE run_id = ?1 AND {} ORDER BY frame_ms",
                                        f.added, f.stills),
                            run_id);
  if (!stmt) return fail(stmt.error());
  std::vector<ListedMoment> listed;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    int64_t id = 0, frame = 0;
    std::string hash;
    std::optional<std::string> path, category;
    std::optional<int64_t> kept, added;
    library::RowReader r;
    r.take(id, stmt->integer(0));
    r.take(hash, stmt->text(1));
    r.take(frame, stmt->integer(2));
    r.take(path, stmt->opt_text(3));
    r.take(category, stmt->opt_text(4));
    r.take(kept, stmt->opt_integer(5));
    r.take(added, stmt->opt_integer(6));
    if (!r.error.empty()) return fail(r.error);
    auto offset = members.offsets.find(hash);
    if (offset == members.offsets.end()) continue;
    const double time_s = frame / 1000.0 + offset->second / 1000.0;
    Json s = Json::object();
    s["id"] = id;
    s["time_s"] = time_s;
    s["path"] = path ? Json(*path) : Json(nullptr);
    s["category"] = category ? Json(*category) : Json(nullptr);
    s["kept"] = kept ? Json(*kept != 0) : Json(nullptr);
    s["added"] = added.value_or(0) != 0;
    // Reuses `ListedMoment`, with the still's single time in the place of the start.
    listed.push_back({time_s, std::move(s)});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const ListedMoment& a, const ListedMoment& b) { return a.start_s < b.start_s; });
  Json out = Json::array();
  for (auto& s : listed) {
    // The path has to be copied out before the next line moves the JSON away. A still without a
    // path is listed but adds nothing to grant.
    if (s.json["path"].is_string()) grants.emplace_back(s.json["path"].get<std::string>());
    out.push_back(std::move(s.json));
  }
  return out;
}

// How much the featured people appear in the cut, or null when the run's
// targets mode does not narrow the cut to them. Only the count is fatal.
Result<Json> featuring_summary(const Db& db, int64_t run_id, std::string_view kept, int64_t clips) {
  std::string mode;
  {
    auto stmt = prepare_bound(db, "SELECT json_extract(settings, '$.targets.mode') FROM runs WHERE id = ?1", run_id);
    if (!stmt) return Json(nullptr);
    auto row = stmt->step();
    if (!row || !*row) return Json(nullptr);
    auto text = stmt->opt_text(0);
    // Any other mode, a missing one and a failed read all mean there is nothing to say about
    // featuring.
    if (!text || !*text || (**text != "mostly" && **text != "only")) return Json(nullptr);
    mode = **text;
  }
  int64_t targets = 0;
  // The length is null when the settings hold no such array, which leaves `targets` at 0.
  if (auto n = query_integer(db, "SELECT json_array_length(settings, '$.targets.picked') FROM runs WHERE id = ?1", run_id);
      n && *n)
    targets = std::clamp<int64_t>(**n, 0, std::numeric_limits<uint32_t>::max());
  // A clip counts from a presence of 0.5 upwards, and an unknown presence counts as 0. So of 0.4,
  // 0.5 and null, only the second is counted.
  auto with_them = query_integer(
      db, fmt::format("SELECT COUNT(*) FROM segments WHERE run_id = ?1 AND {} AND COALESCE(target_presence, 0) >= {}", kept, "0.5"),
      run_id);
  if (!with_them) return fail(with_them.error());
  Json classes = Json::array();
  // `json_each` gives one row for each picked entry, and ordering by its key keeps the array's
  // order. Entries without a class are skipped, so `classes` can be shorter than `targets`;
  // repeated classes stay.
  if (auto stmt = prepare_bound(db,
                                "SELECT json_extract(picked.value, '$.class') FROM runs, json_each(runs.settings, "
                                "'$.targets.picked') AS picked WHERE runs.id = ?1 ORDER BY picked.key",
                                run_id)) {
    for (;;) {
      auto row = stmt->step();
      if (!row || !*row) break;
      if (auto cls = stmt->opt_text(0); cls && *cls) classes.push_back(**cls);
    }
  }
  const double on_screen =
      quiet_number(db, "SELECT json_extract(settings, '$.targets.on_screen_s') FROM runs WHERE id = ?1", run_id).value_or(0.0);
  Json out = Json::object();
  out["mode"] = mode;
  out["targets"] = targets;
  out["classes"] = std::move(classes);
  out["with_them"] = std::clamp<int64_t>(with_them->value_or(0), 0, std::numeric_limits<uint32_t>::max());
  out["clips"] = std::clamp<int64_t>(clips, 0, std::numeric_limits<uint32_t>::max());
  out["on_screen_s"] = on_screen;
  return out;
}

// The reasons of a rating: pieces between commas, trimmed, empty ones dropped.
Json split_reasons(const std::optional<std::string>& text) {
  Json out = Json::array();
  if (!text) return out;
  std::string_view rest = *text;
  for (;;) {
    size_t comma = rest.find(',');
    // Without a further comma `comma` is `npos` and the piece is all that remains, so the last
    // reason is taken before the loop ends. "dull,, too long " gives "dull" and "too long".
    std::string piece = trim_ws(rest.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// When the cut file was last written, in ms since 1970; nothing before 1970
// or when the file cannot be looked at.
std::optional<int64_t> written_ms(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  // Widened to 64 bits before multiplying, so the milliseconds cannot overflow a narrower
  // `time_t`. 5 s and 250000000 ns give 5250.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Must carry the same keys as the object at the end of `results_view`, with lists as empty arrays
// rather than null, so the page can read both alike. A key added to one belongs in the other.
Json empty_view() {
  Json v = Json::object();
  v["run_id"] = nullptr;
  v["user_rating"] = nullptr;
  v["user_reasons"] = Json::array();
  v["run_at"] = nullptr;
  v["cut_path"] = nullptr;
  v["cut_written_ms"] = nullptr;
  v["output_dir"] = nullptr;
  v["cut_seconds"] = 0.0;
  v["clips"] = 0;
  v["stills"] = Json::array();
  v["needs_recut"] = false;
  v["was_clips"] = 0;
  v["was_seconds"] = 0.0;
  v["cut_clips"] = Json::array();
  v["joins"] = nullptr;
  v["featuring"] = nullptr;
  v["asked_seconds"] = nullptr;
  v["chose_seconds"] = 0.0;
  v["stills_asked"] = nullptr;
  return v;
}

}  // namespace

Result<Json> results_view(const Db& db, std::string_view file_hash, std::optional<int64_t> run_id,
                          std::vector<fs::path>& grants) {
  const ResultsForms forms = probe_forms(db);
  auto chosen = choose_run(db, file_hash, run_id);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return empty_view();
  // Refers into `chosen`, which therefore has to stay alive and unmoved until the view is built.
  const RunFacts& run = **chosen;
  const int64_t id = run.id;

  // The cut as rendered.
  const std::vector<int64_t> rendered = rendered_moment_ids(db, id);
  int64_t was_clips = 0;
  double was_seconds = 0;
  if (!rendered.empty()) {
    // Counts the rows that still exist, not the ids: a signature of three moments, one since
    // deleted, gives two clips. If this read fails, both totals stay zero and the view goes on.
    auto stmt = prepare_with_ids(db,
                                 fmt::format("SELECT COUNT(*), SUM(COALESCE(cut_end_ms, end_ms) - COALESCE(cut_start_ms, "
                                             "start_ms)) FROM segments WHERE id IN ({})",
                                             library::sql_placeholders(rendered.size())),
                                 rendered);
    if (stmt) {
      auto row = stmt->step();
      // The empty failures stand for "no row", so that one test below covers a failed step, a
      // missing row and a failed column.
      auto count = row && *row ? stmt->integer(0) : Result<int64_t>(fail(""));
      auto sum = row && *row ? stmt->opt_integer(1) : Result<std::optional<int64_t>>(fail(""));
      if (count && sum) {
        was_clips = *count;
        was_seconds = sum->value_or(0) / 1000.0;
      }
    }
  }
  const std::set<int64_t> in_video(rendered.begin(), rendered.end());

  // Joins and the holds the cut was rendered with.
  std::optional<RenderState> render;
  // Without hold support `render` stays empty, so `joins` is null and each moment's hold reads
  // "none".
  if (holds_supported(db)) render = read_render_state(db, id);
  HoldMaps holds;
  if (render) {
    auto maps = read_hold_maps(db, id, *render);
    if (!maps) return fail(maps.error());
    holds = std::move(*maps);
  }

  // The cut now.
  int64_t clips = 0;
  double cut_seconds = 0;
  {
    // Uses the window with the user's trims and the `kept` condition, unlike the rendered totals
    // above. SUM over no rows is null, so an emptied cut gives 0 seconds.
    auto stmt = prepare_bound(db,
                              fmt::format("SELECT COUNT(*), SUM({} - {}) FROM segments WHERE run_id = ?1 AND {}",
                                          forms.window.end, forms.window.start, forms.kept),
                              id);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      library::RowReader r;
      std::optional<int64_t> sum;
      r.take(clips, stmt->integer(0));
      r.take(sum, stmt->opt_integer(1));
      if (!r.error.empty()) return fail(r.error);
      cut_seconds = sum.value_or(0) / 1000.0;
    }
  }

  auto members = library::load_reel_members(db, file_hash);
  if (!members) return fail(members.error());
  auto moments = moment_list(db, id, forms, in_video, holds, *members);
  if (!moments) return fail(moments.error());
  // Kept apart from `grants` until the last read that can fail is over, so a failed view adds
  // nothing to the caller's list.
  std::vector<fs::path> still_paths;
  auto stills = still_list(db, id, forms, *members, still_paths);
  if (!stills) return fail(stills.error());

  // What the user asked for, and the worker's own choice. A run of Auto
  // length asked for none: its target is the worker's own.
  std::optional<double> asked;
  if (auto stmt = prepare_bound(db,
                                "SELECT json_extract(settings, '$.target_s'), "
                                "COALESCE(json_array_length(settings, '$.manual_times'), 0), "
                                "json_extract(settings, '$.duration') FROM runs WHERE id = ?1",
                                id)) {
    if (auto row = stmt->step(); row && *row) {
      auto target = stmt->opt_number(0);
      auto manual = stmt->integer(1);
      auto duration = stmt->opt_text(2);
      // Only a duration that is present and not a length counts as the worker's choice. With a
      // target of 45, "auto" leaves `asked` null, while "45s" or no duration at all gives 45.
      // Manual times also leave it null.
      const bool chosen_by_worker = duration && *duration && !names_a_length(**duration);
      if (target && *target && manual && *manual <= 0 && !chosen_by_worker) asked = **target;
    }
  }
  // Sums the automatic picks whether or not the user removed them since, and without user trims,
  // so edits to the cut do not move this number.
  const double chose =
      quiet_number(db,
                   "SELECT SUM(COALESCE(cut_end_ms, end_ms) - COALESCE(cut_start_ms, start_ms)) FROM segments "
                   "WHERE run_id = ?1 AND auto_selected = 1",
                   id)
          .value_or(0.0) /
      1000.0;
  std::optional<int64_t> stills_asked;
  // A negative count, or one too big for 32 unsigned bits, is treated as not asked.
  if (auto n = query_integer(db, "SELECT json_extract(settings, '$.stills_asked') FROM runs WHERE id = ?1", id);
      n && *n && **n >= 0 && **n <= std::numeric_limits<uint32_t>::max())
    stills_asked = **n;

  const std::optional<int64_t> cut_written = run.cut_path ? written_ms(*run.cut_path) : std::nullopt;
  const bool recut = needs_recut(db, id);

  Json joins = nullptr;
  if (render) {
    // Dips are the default: only a pace of "snappy" turns them off, and a missing or unreadable
    // pace leaves them on.
    bool dips = true;
    if (auto stmt = prepare_bound(db, "SELECT json_extract(settings, '$.pace') FROM runs WHERE id = ?1", id))
      if (auto row = stmt->step(); row && *row)
        if (auto pace = stmt->opt_text(0); pace && *pace && **pace == "snappy") dips = false;
    joins = Json::object();
    joins["wanted"] = render->joins;
    joins["rendered"] = render->rendered_joins;
    joins["dips"] = dips;
  }

  Json featuring = nullptr;
  // Without the presence column there is nothing to count the featured people by, so the whole
  // summary stays null.
  if (forms.has_presence) {
    auto summary = featuring_summary(db, id, forms.kept, clips);
    if (!summary) return fail(summary.error());
    featuring = std::move(*summary);
  }

  // The last read that can fail is behind us, so from here on the caller's list may be added to.
  if (run.cut_path) grants.emplace_back(*run.cut_path);
  grants.insert(grants.end(), still_paths.begin(), still_paths.end());

  Json v = Json::object();
  v["run_id"] = id;
  v["user_rating"] = run.user_rating ? Json(*run.user_rating) : Json(nullptr);
  v["user_reasons"] = split_reasons(run.user_reasons);
  v["run_at"] = run.created_at;
  v["cut_path"] = run.cut_path ? Json(*run.cut_path) : Json(nullptr);
  v["cut_written_ms"] = cut_written ? Json(*cut_written) : Json(nullptr);
  v["output_dir"] = run.output_dir ? Json(*run.output_dir) : Json(nullptr);
  v["cut_seconds"] = cut_seconds;
  v["clips"] = clips;
  v["stills"] = std::move(*stills);
  v["needs_recut"] = recut;
  v["was_clips"] = was_clips;
  v["was_seconds"] = was_seconds;
  v["cut_clips"] = std::move(*moments);
  v["joins"] = std::move(joins);
  v["featuring"] = std::move(featuring);
  v["asked_seconds"] = asked ? Json(*asked) : Json(nullptr);
  v["chose_seconds"] = chose;
  v["stills_asked"] = stills_asked ? Json(*stills_asked) : Json(nullptr);
  return v;
}

Result<Json> results(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());
  auto run_id = call.opt<int64_t>("runId");
  // Leaving `runId` out is fine and gives an empty optional; this catches only an argument that
  // could not be read.
  if (!run_id) return fail(run_id.error());

  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  std::vector<fs::path> grants;
  auto view = results_view(opened->db(), *file_hash, *run_id, grants);
  if (!view) return fail(view.error());
  // Paths read from the library: only made files in Orvy's folders go in.
  const auto& output_dir = (*view)["output_dir"];
  // The run's folder comes from the finished view, so granting has to wait until the view is
  // built. A run without one passes nothing.
  const library::MadeFileFolders folders = library::MadeFileFolders().for_run(
      output_dir.is_string() ? std::optional<std::string>(output_dir.get<std::string>()) : std::nullopt);
  // No answer from `grant` is looked at, so a path left out does not fail the command and still
  // appears in the view.
  for (const auto& path : grants) folders.grant(call.app(), path);
  return view;
}

}  // namespace orvy::cuts
