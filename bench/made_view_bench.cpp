// The made view and the timeline of a run of 400 moments and 200 stills (in a
// library of 2,000 other runs), against the same queries in the sqlite3
// shell on the same file. Targets: each command well under 100 ms, and at
// most 1.5 times the shell's time.
//
//   build/bench/made_view_bench [--benchmark_repetitions=5]
#include <sqlite3.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/process.h"
#include "cuts/results.h"
#include "cuts/timeline.h"
#include "library/library_db.h"
#include "library_fixture.h"

namespace {

namespace fs = std::filesystem;
// The other runs take ids 2 to 2001 with ten moments each, so the queries must pick the 400 rows
// of run 1 out of 20,400 in segments.
constexpr int kOtherRuns = 2000;
// The last moment starts at 400 * 15 s = 6000 s, inside the run's 7200 s. The timeline query in
// the shell has LIMIT 400 written out, so a larger count here needs that limit looked at too.
constexpr int kMoments = 400;
// Still s points at segment s, so this must not exceed kMoments. The settings of run 1 repeat the
// number as stills_asked.
constexpr int kStills = 200;
// The other runs use their id as 32 hex digits with leading zeros (run 16 ends in 10), so none of
// them shares this hash.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef";

// orvy.db in the newest layout: run 1 of kHash with every moment and still
// state the view tells apart, current holds on a tenth of the moments, marks
// and proposals; then other runs of ten moments each.
const fs::path& work_dir() {
  // Built once, on the first call from whichever benchmark runs first, and shared by the rest.
  // Callers fetch the folder before their timed loop, so filling the library is not measured.
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "orvy-made-view-bench";
    sqlite3* db = bench_library::start_library(d);
    auto exec = [&](const std::string& sql) {
      bench_library::check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    };
    // The odd ids, "1,3,5,...,399", are the same moments that get auto_selected = 1 below. The
    // bare comma list matters: the shell's query puts brackets round it and reads it as a JSON
    // array.
    std::string signature;
    for (int i = 1; i <= kMoments; i += 2) signature += (signature.empty() ? "" : ",") + std::to_string(i);
    // Doubled braces come out of fmt as single ones, giving plain JSON. joins and rendered_joins
    // differ on purpose of the data, and rendered_holds names holds 5, 15 and 25, which the loop
    // below inserts.
    exec(fmt::format(
        "INSERT INTO runs (id, file_hash, source_file, created_at, duration_s, settings, cut_path, output_dir, "
        "cut_signature, joins, rendered_joins, rendered_holds) VALUES (1, '{}', '/v/long.mp4', "
        "'2026-01-01T00:00:00+00:00', 7200, '{{\"target_s\": 600, \"stills_asked\": 200, \"pace\": \"calm\"}}', "
        "'/out/Long/Highlight cut/Long.mp4', '/out/Long', '{}', 'fade', 'cut', '5,15,25')",
        kHash, signature));
    for (int i = 1; i <= kMoments; ++i) {
      const int start = i * 15000;
      // The remainders overlap so that states mix. Moment 7 runs 105000 to 113000 ms, is cut to
      // 105500 to 112500 and trimmed by the user to 106000 to 112000; moment 91 is trimmed as well
      // but has user_kept 0. NULL is passed as unquoted text so that SQL reads it as null, not as
      // a word.
      exec(fmt::format(
          "INSERT INTO segments (id, run_id, file_hash, source_file, start_ms, end_ms, cut_start_ms, cut_end_ms, "
          "user_start_ms, user_end_ms, heuristic_score, llm_score, auto_selected, shortlisted, user_added, user_kept, "
          "residual_motion, global_motion, speech_density, transcript, target_presence, created_at) VALUES "
          "({0}, 1, '{1}', '/v/long.mp4', {2}, {3}, {4}, {5}, {6}, {7}, {8}, NULL, {9}, {10}, {11}, {12}, 0.4, 0.1, "
          "0.6, 'words said in moment {0}', 0.7, 't')",
          i, kHash, start, start + 8000, start + 500, start + 7500, i % 7 == 0 ? std::to_string(start + 1000) : "NULL",
          i % 7 == 0 ? std::to_string(start + 7000) : "NULL", (i % 97) / 97.0, i % 2, i % 3 == 0 ? 1 : 0,
          i % 11 == 0 ? 1 : 0, i % 13 == 0 ? "0" : "NULL"));
      // Gives 40 holds, 5, 15, ..., 395, all on odd and so auto-selected moments. A hold takes its
      // segment's id, which is what makes the ids in rendered_holds valid.
      if (i % 10 == 5)
        exec(fmt::format("INSERT INTO holds (id, segment_id, run_id, file_hash, status, quality, current) VALUES "
                         "({0}, {0}, 1, '{1}', 'ready', 'held', 1)",
                         i, kHash));
    }
    // Every ninth still has user_kept 0, 22 of the 200; the rest stay null. The number in the file
    // name is padded to three digits.
    for (int s = 1; s <= kStills; ++s)
      exec(fmt::format("INSERT INTO stills (run_id, segment_id, file_hash, frame_ms, output_path, category, chosen, "
                       "user_kept, user_added) VALUES (1, {0}, '{1}', {2}, '/out/Long/Stills/Long_still_{0:03}.jpg', "
                       "'moment', 1, {3}, 0)",
                       s, kHash, s * 30000 + 4000, s % 9 == 0 ? "0" : "NULL"));
    for (int l = 0; l < 50; ++l)
      exec(fmt::format("INSERT INTO labels (file_hash, source_file, start_ms, end_ms, kind, created_at) VALUES "
                       "('{}', '/v/long.mp4', {}, {}, 'positive', 't')",
                       kHash, l * 100000, l * 100000 + 5000));
    // Proposals start every 70 s and labels every 100 s, so a label covers a proposal only where
    // both start together: p = 0, 10, ..., 70. The timeline's NOT EXISTS test therefore drops 8 of
    // the 100 and has to search the labels for the others.
    for (int p = 0; p < 100; ++p)
      exec(fmt::format("INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, created_at) "
                       "VALUES ('{}', '/v/long.mp4', 'b', {}, {}, {}, 't')",
                       kHash, p, p * 70000, p * 70000 + 4000));
    // Starts at 2 because run 1 is taken, hence the + 1 in the bound.
    for (int r = 2; r <= kOtherRuns + 1; ++r) {
      exec(fmt::format("INSERT INTO runs (id, file_hash, source_file, created_at, duration_s) VALUES ({0}, '{0:032x}', "
                       "'/v/{0}.mp4', 't', 600)",
                       r));
      // Three of the ten are auto-selected, so a query that filtered on that flag without the run
      // would meet 6,000 foreign rows.
      for (int s = 0; s < 10; ++s)
        exec(fmt::format("INSERT INTO segments (run_id, file_hash, source_file, start_ms, end_ms, auto_selected, "
                         "created_at) VALUES ({0}, '{0:032x}', '/v/{0}.mp4', {1}, {2}, {3}, 't')",
                         r, s * 20000, s * 20000 + 5000, s < 3 ? 1 : 0));
    }
    // Must come after the last insert and before any benchmark opens the file; db is not used
    // after it.
    bench_library::finish_library(db, d);
    // atexit takes a plain function, so the lambda cannot capture d and spells the path out again;
    // the two must stay equal. It cannot use dir either, which is destroyed before this handler
    // runs, being registered later.
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / "orvy-made-view-bench"); });
    return d;
  }();
  return dir;
}

// As the command does it: open, build the view, write the answer.
void BM_Results(benchmark::State& state) {
  const fs::path& dir = work_dir();
  size_t bytes = 0;
  // The database is opened afresh in each pass and closed at its end, so both are part of the
  // time, as is dump() below.
  for (auto _ : state) {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    std::vector<fs::path> grants;
    auto view = orvy::cuts::results_view(opened.db(), kHash, std::nullopt, grants);
    if (!view) {
      // SkipWithError only marks the benchmark as failed; the return is needed to leave the loop.
      state.SkipWithError(view.error().c_str());
      return;
    }
    bytes = view->dump().size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// Wall time, because the shell versions do their work in a child process, whose processor time
// would not show in this one's.
BENCHMARK(BM_Results)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same shape as BM_Results, so that the two differ only in the view they build.
void BM_Timeline(benchmark::State& state) {
  const fs::path& dir = work_dir();
  size_t bytes = 0;
  for (auto _ : state) {
    auto opened = orvy::library::open_library_db_at(dir / "orvy.db");
    auto view = orvy::cuts::timeline_view(opened.db(), kHash);
    if (!view) {
      state.SkipWithError(view.error().c_str());
      return;
    }
    bytes = view->dump().size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Timeline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole SQL text is one argument, which sqlite3 runs statement by statement before it exits.
// Calling work_dir() here also builds the library when a filter selects only a shell benchmark.
void shell(benchmark::State& state, const std::string& sql) {
  orvy::ProcessOptions options;
  options.argv = {"sqlite3", (work_dir() / "orvy.db").string(), sql};
  bench_library::time_shell(state, options);
}

// The made view's queries with the run's values written in.
void BM_ResultsInShell(benchmark::State& state) {
  // A null user_kept counts as kept and needs its own test, since NULL != 0 is not true in SQL. Of
  // the 218 moments selected or added, the 16 divisible by 13 fall out, leaving 202. The columns
  // are unqualified, so this also works in the join with holds only while that table has none of
  // these names.
  const std::string kept = "(auto_selected = 1 OR user_added = 1) AND (user_kept IS NULL OR user_kept != 0)";
  // COALESCE takes the user's bounds first, then the cut's, then the raw ones: moment 7 counts
  // 6000 ms, moment 1 counts 7000. Run id 1 and the hold ids are literals and must match the
  // library built above.
  shell(state,
        fmt::format(
            "SELECT id, created_at, cut_path, output_dir, user_rating, user_reasons FROM runs WHERE file_hash = '{0}' "
            "AND id > 0 ORDER BY id DESC LIMIT 1;"
            "SELECT cut_signature FROM runs WHERE id = 1;"
            "SELECT COUNT(*), SUM(COALESCE(cut_end_ms, end_ms) - COALESCE(cut_start_ms, start_ms)) FROM segments "
            "WHERE id IN (SELECT value FROM json_each('[' || (SELECT cut_signature FROM runs WHERE id = 1) || ']'));"
            "SELECT COALESCE(joins, 'cut'), COALESCE(rendered_joins, 'cut'), rendered_holds FROM runs WHERE id = 1;"
            "SELECT h.segment_id, h.id, h.status, h.quality FROM holds h JOIN segments s ON s.id = h.segment_id WHERE "
            "s.run_id = 1 AND h.current = 1 ORDER BY h.id;"
            "SELECT segment_id, id FROM holds WHERE id IN (5,15,25) ORDER BY id;"
            "SELECT COUNT(*), SUM(COALESCE(user_end_ms, cut_end_ms, end_ms) - COALESCE(user_start_ms, cut_start_ms, "
            "start_ms)) FROM segments WHERE run_id = 1 AND {1};"
            "SELECT id, file_hash, COALESCE(user_start_ms, cut_start_ms, start_ms) AS from_ms, COALESCE(user_end_ms, "
            "cut_end_ms, end_ms) AS to_ms, COALESCE(cut_start_ms, start_ms), COALESCE(cut_end_ms, end_ms), user_kept, "
            "user_added, target_presence, (user_added = 1 AND heuristic_score IS NULL) FROM segments WHERE run_id = 1 "
            "AND (auto_selected = 1 OR user_added = 1) ORDER BY from_ms;"
            "SELECT id, file_hash, frame_ms, output_path, category, user_kept, user_added FROM stills WHERE run_id = 1 "
            "AND (chosen = 1 OR user_added = 1) AND output_path IS NOT NULL ORDER BY frame_ms;"
            "SELECT json_extract(settings, '$.target_s'), COALESCE(json_array_length(settings, '$.manual_times'), 0) "
            "FROM runs WHERE id = 1;"
            "SELECT SUM(COALESCE(cut_end_ms, end_ms) - COALESCE(cut_start_ms, start_ms)) FROM segments WHERE run_id = 1 "
            "AND auto_selected = 1;"
            "SELECT json_extract(settings, '$.stills_asked'), json_extract(settings, '$.pace'), "
            "json_extract(settings, '$.targets.mode') FROM runs WHERE id = 1;"
            "SELECT id FROM segments WHERE run_id = 1 AND {1} ORDER BY id;"
            "SELECT COUNT(*) FROM segments WHERE run_id = 1 AND {1} AND user_start_ms IS NOT NULL AND user_end_ms IS "
            "NOT NULL AND (user_start_ms != COALESCE(cut_start_ms, start_ms) OR user_end_ms != COALESCE(cut_end_ms, "
            "end_ms));"
            "SELECT h.id FROM holds h JOIN segments s ON s.id = h.segment_id WHERE s.run_id = 1 AND {1} AND "
            "h.current = 1 AND h.status = 'ready' AND h.quality IN ('held','partly') ORDER BY h.id;",
            kHash, kept));
}
BENCHMARK(BM_ResultsInShell)->Unit(benchmark::kMillisecond)->UseRealTime();

// llm_score is null throughout run 1, so the order within each auto_selected group rests on
// heuristic_score. The limit equals kMoments, so all of the run's moments come back with their
// transcripts.
void BM_TimelineInShell(benchmark::State& state) {
  shell(state,
        fmt::format(
            "SELECT id, created_at, duration_s, settings, source_file FROM runs WHERE file_hash = '{0}' AND id > 0 "
            "ORDER BY id DESC LIMIT 1;"
            "SELECT COUNT(*) FROM proposals p WHERE p.file_hash IN ('{0}') AND p.verdict IS NULL AND NOT EXISTS "
            "(SELECT 1 FROM labels l WHERE l.file_hash = p.file_hash AND l.start_ms <= p.start_ms AND l.end_ms >= "
            "p.end_ms);"
            "SELECT COUNT(*) FROM segments WHERE run_id = 1;"
            "SELECT id, file_hash, start_ms, end_ms, cut_start_ms, cut_end_ms, heuristic_score, llm_score, "
            "auto_selected, shortlisted, residual_motion, global_motion, speech_density, transcript FROM segments "
            "WHERE run_id = 1 ORDER BY auto_selected DESC, COALESCE(llm_score, heuristic_score) DESC LIMIT 400;"
            "SELECT file_hash, start_ms, end_ms, kind, note FROM labels WHERE file_hash IN ('{0}') AND id > 0 ORDER BY "
            "start_ms;"
            "SELECT start_ms, end_ms FROM source_ranges WHERE file_hash = '{0}';",
            kHash));
}
BENCHMARK(BM_TimelineInShell)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
