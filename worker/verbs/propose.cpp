// propose <path>… --count N: the same analysis, candidates and scores as
// `process`, then a batch of moments for the user to judge, spread over the
// score bands, written into the library's `proposals` table.
#include "verbs/propose.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "verbs/process_options.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "folders.h"
#include "store/library_db.h"
#include "media_tools.h"
#include "progress.h"
#include "store/statement.h"

namespace orvy::worker {

namespace {


// The batch name: the UTC time to the second, with "-2", "-3"… when a batch of
// that name is already stored.
Result<std::string> free_batch_name(sqlite3* db, int64_t unix_seconds) {
  // Keeps the first 19 characters, which cuts off the "+00:00", then drops the dashes and colons.
  // What is left is 15 characters: eight digits, the "T" and six digits.
  std::string stamp = utc_timestamp(unix_seconds);  // YYYY-MM-DDTHH:MM:SS+00:00
  std::string base;
  for (char c : stamp.substr(0, 19))
    if (c != '-' && c != ':') base += c;
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    // run_propose calls this inside its write transaction, so no other writer can take the name
    // between this check and the inserts.
    Statement q(db, "SELECT 1 FROM proposals WHERE batch = ?1 LIMIT 1");
    q.text(1, name);
    bool taken = q.row();
    // row() is false both for "no such batch" and for a failed query, so the failure is ruled out
    // before the name counts as free.
    if (q.failed()) return fail(q.error());
    if (!taken) return name;
  }
}

// True when the span overlaps a moment already proposed for that video.
Result<bool> proposed_before(sqlite3* db, const std::string& file_hash, int64_t start_ms, int64_t end_ms) {
  // Both comparisons are strict, so spans that only touch do not overlap. With 1000–5000 stored, a
  // candidate at 5000–9000 passes because 5000 > 5000 is false, while one at 4999–9000 is found.
  Statement q(db, "SELECT 1 FROM proposals WHERE file_hash = ?1 AND start_ms < ?3 AND end_ms > ?2 LIMIT 1");
  q.text(1, file_hash).integer(2, start_ms).integer(3, end_ms);
  bool found = q.row();
  if (q.failed()) return fail(q.error());
  return found;
}

int run_propose(const ProposeOptions& o, Progress& progress) {
  // Each failing step reports its own sentence and ends with 1. Nothing is written before the
  // transaction further down, so these early returns have nothing to undo.
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;

  auto opened = open_sources(*ffprobe, o.paths, progress);
  if (!opened) return progress.error(opened.error()), 1;
  std::vector<Source> sources = std::move(*opened);

  // analyse, as `process` does
  auto analysed = analyse_sources(*ffmpeg, sources, progress);
  if (!analysed) return progress.error(analysed.error()), 1;
  std::vector<Signals> signals = std::move(*analysed);
  std::vector<Candidate> list;
  const double moment_s = moment_seconds("");
  for (size_t i = 0; i < sources.size(); ++i) {
    // The index passed here comes back as `member` and is used to look up `sources` later, so
    // `sources` and `signals` must keep the same order.
    auto c = candidates_of(i, signals[i], moment_s);
    list.insert(list.end(), c.begin(), c.end());
  }
  // Scores are given over the full list, before moments proposed earlier are dropped.
  score_candidates(list, signals, "");
  progress.report("candidates", 1.0, fmt::format("{} possible moments", list.size()));

  // The library is opened only after the analysis, so a long run does not hold its write lock, and
  // a source that cannot be opened never gets this far.
  auto db = open_library_for_writing(resolve_work_dir());
  if (!db) return progress.error(db.error()), 1;
  sqlite3* h = db->handle();
  // The one way out once the library is open: it undoes the whole batch, so a failure halfway
  // leaves no partial set of rows. The result of ROLLBACK is ignored because it may run when BEGIN
  // itself failed and there is nothing to roll back.
  auto refuse = [&](const std::string& why) {
    (void)db->exec("ROLLBACK");
    progress.error(fmt::format("Orvy could not write to its library. ({})", why));
    return 1;
  };
  // IMMEDIATE takes the write lock now, before the reads. The overlap checks, the batch name and
  // the inserts then all see the same state, and two runs cannot propose the same moment at once.
  if (auto r = db->exec("BEGIN IMMEDIATE"); !r) return refuse(r.error());

  // A moment already put to the user is not asked about again.
  std::vector<Candidate> fresh;
  for (const auto& c : list) {
    auto before = proposed_before(h, sources[c.member].file_hash, c.start_ms, c.end_ms);
    if (!before) return refuse(before.error());
    if (!*before) fresh.push_back(c);
  }
  // The indices point into `fresh`, not `list`; everything below must look candidates up there.
  std::vector<size_t> chosen = choose_proposals(fresh, o.count);
  // Numbered in the order of the videos and their time, so the bands do not show in the order.
  std::sort(chosen.begin(), chosen.end(), [&](size_t a, size_t b) {
    return std::tie(fresh[a].member, fresh[a].start_ms) < std::tie(fresh[b].member, fresh[b].start_ms);
  });
  // Read once, so the batch name and `created_at` come from the same second.
  const int64_t now = unix_now();
  auto batch = free_batch_name(h, now);
  if (!batch) return refuse(batch.error());
  const std::string created_at = utc_timestamp(now);
  int64_t ordinal = 0;
  for (size_t k : chosen) {
    const Candidate& c = fresh[k];
    Statement insert(h,
                     "INSERT INTO proposals (file_hash, source_file, batch, ordinal, start_ms, end_ms, score, band, "
                     "verdict, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9)");
    insert.text(1, sources[c.member].file_hash).text(2, path_text(sources[c.member].path)).text(3, *batch);
    // Incremented before binding, so ordinals run from 1 to the number chosen.
    insert.integer(4, ++ordinal).integer(5, c.start_ms).integer(6, c.end_ms).real(7, c.score);
    insert.text(8, score_band(c.score)).text(9, created_at);
    if (!insert.run()) return refuse(insert.error());
    progress.report_often("propose", static_cast<double>(ordinal) / chosen.size());
  }
  if (auto r = db->exec("COMMIT"); !r) return refuse(r.error());
  // An empty choice still commits and reports success; `proposed` is then 0 and the batch name has
  // no rows behind it.
  std::string said = !chosen.empty() ? fmt::format("{} moment{} to judge", chosen.size(), chosen.size() == 1 ? "" : "s")
                     : o.count == 0 ? "No moments were asked for."
                                    : "Nothing new to propose: every moment here was asked about before.";
  progress.report("done", 1.0, said, Json{{"batch", *batch}, {"proposed", chosen.size()}});
  return 0;
}

}  // namespace

Result<ProposeOptions> parse_propose_args(const VerbArgs& args) {
  ProposeOptions o;
  bool counted = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Whatever does not begin with two dashes is a path, including "-x" and an empty argument. A
    // bare "--" goes on to be refused as an unknown option.
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.paths.push_back(a);
      continue;
    }
    if (a != "--count") return fail(fmt::format("Orvy does not know the option {}.", lossy_utf8(a)));
    if (i + 1 >= args.size()) return fail(fmt::format("The option {} needs a value.", a));
    // The value is taken whatever it looks like, so "--count --count" fails as a bad number, not
    // as a missing value.
    const std::string& v = args[++i];
    uint32_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // from_chars stops at the first character it cannot use, so "3x" parses as 3 and is caught
    // only by the end check. "-1" fails because n is unsigned, and 4294967296 because it overflows
    // 32 bits.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty())
      return fail(fmt::format("The option {} takes a whole number from 0 to 4294967295, not \"{}\".", a, lossy_utf8(v)));
    // When --count is given twice, the last one wins.
    o.count = n;
    counted = true;
  }
  if (o.paths.empty()) return fail("Nothing to propose on \u2014 no source was given.");
  // A separate flag is needed because 0 is a valid count and also the default.
  if (!counted) return fail("Say how many moments to propose with --count.");
  return o;
}

std::string score_band(double score) {
  // Tested from the top down with inclusive bounds, so a score on a boundary goes to the higher
  // band. choose_proposals matches these exact words.
  if (score >= 2.0 / 3.0) return "high";
  if (score >= 1.0 / 3.0) return "mid";
  return "low";
}

std::vector<size_t> choose_proposals(const std::vector<Candidate>& list, size_t count) {
  const char* bands[] = {"high", "mid", "low"};
  std::vector<std::vector<size_t>> by_band(3);
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps candidates of equal score in list order, so the same input gives the
  // same choice. Filling the bands in this order leaves each one sorted best first.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].score > list[b].score; });
  for (size_t i : order) {
    const std::string band = score_band(list[i].score);
    for (size_t b = 0; b < 3; ++b)
      if (band == bands[b]) by_band[b].push_back(i);
  }
  std::vector<size_t> chosen;
  // One cursor per band, at its next unused candidate. With three high, one mid, no low and a
  // count of 4, the picks are high, mid, high, high: a band that has run out is skipped and the
  // others fill its turns.
  std::vector<size_t> next(3, 0);
  while (chosen.size() < count) {
    bool any = false;
    // The count is tested here too, so a round can stop partway, after high or mid.
    for (size_t b = 0; b < 3 && chosen.size() < count; ++b) {
      if (next[b] >= by_band[b].size()) continue;
      chosen.push_back(by_band[b][next[b]++]);
      any = true;
    }
    // A round that adds nothing means the bands are used up; without this a count above the list
    // size would loop forever.
    if (!any) break;
  }
  return chosen;
}

int propose_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto options = parse_propose_args(args);
  // A bad command line ends with 2, while failures inside run_propose end with 1, so a caller can
  // tell them apart.
  if (!options) {
    progress.error(options.error());
    return 2;
  }
  return run_propose(*options, progress);
}

}  // namespace orvy::worker
