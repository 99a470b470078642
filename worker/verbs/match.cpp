// match <targetId> --count N: ranks the tracklets of every member video of the
// target's file by how much they look like the target, and adds the best N not
// yet shown as one new round of `target_matches`, each with a first verdict.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/time.h"
#include "folders.h"
#include "store/library_db.h"
#include "people/featured.h"
#include "progress.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

struct MatchArgs {
  int64_t target = 0;
  int64_t count = 0;
};

// The whole text must be a number: "12x" stops at the x and is refused, as are an empty text, a
// leading space or plus sign, and a value too large for 64 bits. `out` may already be changed when
// this returns false, as "12x" leaves 12 in it.
bool read_int(const std::string& text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The target comes first and only `--count` pairs may follow. When `--count` is repeated the last
// one wins: "5 --count 3 --count 8" gives target 5 and count 8.
Result<MatchArgs> read_match_args(const VerbArgs& args) {
  MatchArgs out;
  if (args.empty()) return fail("Tell Orvy whose other appearances to find: match <targetId> --count N.");
  if (!read_int(args[0], out.target)) return fail(fmt::format("\"{}\" is not a pick Orvy knows.", args[0]));
  bool counted = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--count") return fail(fmt::format("match does not know \"{}\".", args[i]));
    if (i + 1 >= args.size() || !read_int(args[i + 1], out.count) || out.count < 0)
      return fail("--count needs a number of matches.");
    ++i;
    counted = true;
  }
  // A count of 0 is accepted, so the number alone can't tell whether `--count` was given.
  if (!counted) return fail("--count needs a number of matches.");
  return out;
}

// The stored form of a box: four numbers rounded to 4 decimals.
std::string box_text(const FrameBox& box) {
  // For example, 0.123456 becomes 1234.56, rounds to 1235 and is stored as 0.1235.
  Json list = Json::array();
  for (double v : box) list.push_back(std::round(v * 10000.0) / 10000.0);
  return list.dump();
}

}  // namespace

// Exit code 2 means the command line was wrong, 1 that the work could not be done, and 0 covers
// finding nothing new.
int match_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto request = read_match_args(args);
  if (!request) return progress.error(request.error()), 2;
  const fs::path work = resolve_work_dir();
  auto library = open_library_for_writing(work);
  if (!library) return progress.error(library.error()), 1;
  sqlite3* db = library->handle();

  progress.report("match", 0.0, "Looking for them in the other shots");
  auto target = locate_target(db, work, request->target);
  if (!target) return progress.error(target.error()), 1;
  if (!target->tracklet || target->look.empty())
    return progress.error("Orvy has not followed them through the video yet. Let the look for people finish, then try again."), 1;

  // A tracklet is told apart by its video's hash together with its number. The new round is one
  // above the highest stored: rows of rounds 1, 1 and 2 give 3, and a target without rows starts
  // at 1.
  std::set<std::pair<std::string, int64_t>> shown;
  int64_t round = 1;
  {
    Statement q(db, "SELECT member_hash, tracklet, round FROM target_matches WHERE target_id = ?1");
    q.integer(1, target->id);
    while (q.row()) {
      shown.insert({q.column_text(0), q.column_integer(1)});
      round = std::max<int64_t>(round, q.column_integer(2) + 1);
    }
  }
  auto ranked = rank_candidates(*target, work, member_hashes(db, target->file_hash), shown);
  // The order of `ranked` decides who stays, and the position in it is stored as the rank. `count`
  // was refused when negative, so the cast to an unsigned size keeps its value.
  if (static_cast<int64_t>(ranked.size()) > request->count) ranked.resize(static_cast<size_t>(request->count));

  // With nothing to add no transaction is opened, and the round number stays free for the next
  // run.
  if (!ranked.empty()) {
    // IMMEDIATE takes the write lock at once, so a library held by another writer shows up here
    // and not halfway through the rows.
    if (auto r = library->exec("BEGIN IMMEDIATE"); !r)
      return progress.error(fmt::format("Orvy could not write to its library. ({})", r.error())), 1;
    bool written = false;
    std::string why;
    {
      Statement add(db,
                    "INSERT INTO target_matches (target_id, member_hash, tracklet, box_id, t_ms, box, round, rank, "
                    "score, verdict, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
      const std::string now = utc_timestamp(unix_now());
      // If the statement could not be prepared the loop is skipped and the rollback below reports
      // why.
      written = add.prepared();
      for (size_t k = 0; written && k < ranked.size(); ++k) {
        const auto& c = ranked[k];
        const char* verdict = c.likeness >= kSameLikeness ? "yes" : "no";
        // One statement serves every row, so it is reset before new values are bound.
        add.reset().integer(1, target->id).text(2, c.member_hash).integer(3, c.tracklet.id);
        add.integer(4, c.tracklet.box_id).integer(5, c.tracklet.t_ms).text(6, box_text(c.tracklet.box));
        add.integer(7, round).integer(8, static_cast<int64_t>(k)).real(9, c.likeness).text(10, verdict);
        written = add.text(11, now).run();
      }
      // The error text is copied out because `add` ends with this block, before the ROLLBACK or
      // COMMIT runs.
      why = add.error();
    }
    // A round is stored whole or not at all: the first row that fails stops the loop and undoes
    // those before it.
    if (!written) {
      (void)library->exec("ROLLBACK");
      return progress.error(fmt::format("Orvy could not write to its library. ({})", why)), 1;
    }
    // A COMMIT that fails can leave the transaction open, hence the explicit ROLLBACK.
    if (auto r = library->exec("COMMIT"); !r) {
      (void)library->exec("ROLLBACK");
      return progress.error(fmt::format("Orvy could not write to its library. ({})", r.error())), 1;
    }
  }
  progress.report("match", 1.0, fmt::format("{} more found", ranked.size()),
                  Json{{"target_id", target->id}, {"added", ranked.size()}});
  progress.report("done", 1.0);
  return 0;
}

}  // namespace orvy::worker
