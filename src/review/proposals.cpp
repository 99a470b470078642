/*
 * Starts the worker that proposes moments, lists proposals still unanswered for one video or for
 * the whole library, records or withdraws verdicts, and counts verdicts by band. Both lists filter
 * with library::kUnanswered and build their JSON row by row. A verdict lives in two places, the
 * `proposals` row and a `labels` row tied to it by its note, so setting and clearing one both go
 * through lock_proposal and change the two in a single transaction. Work done after lock_proposal
 * counts only once the caller commits.
 */
#include "review/proposals.h"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/text.h"
#include "core/time.h"
#include "library/library_db.h"
#include "library/reel_members.h"
#include "library/unanswered.h"
#include "media/strip.h"
#include "review/reel_clock.h"
#include "run/launcher.h"

namespace orvy::review {

namespace fs = std::filesystem;
using library::Db;
using library::LibraryOpen;

namespace {

constexpr const char* kNoDatabase = "Make a highlight first \u2014 Orvy has nothing saved for this file yet.";
constexpr const char* kProposalGone = "That proposal is no longer there.";
// How many waiting proposals of one video are listed before the next video's turn.
constexpr size_t kTurn = 10;

// This text is the link from a label back to its proposal: batch `b` and ordinal 1 give "proposal
// b#1". Setting and clearing a verdict delete labels by comparing it whole, so a change of form
// would leave labels already stored behind.
std::string verdict_note(std::string_view batch, int64_t ordinal) { return fmt::format("proposal {}#{}", batch, ordinal); }

// An absent value is written as null, so the key is present in every row.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The proposal named by (one of the family's hashes, batch, ordinal).
struct FoundProposal {
  // The hash of the row itself, which may be a member's where the caller named the reel; later
  // writes must use this one.
  std::string file_hash;
  int64_t start_ms = 0, end_ms = 0;
  std::string source_file;
};

// Has three outcomes: an error when the database fails, an empty optional when no row matches, and
// otherwise the proposal. The hashes take parameters 1 to n, batch n + 1 and ordinal n + 2.
Result<std::optional<FoundProposal>> find_proposal(const Db& db, const std::vector<std::string>& family,
                                                   const std::string& batch, int64_t ordinal) {
  const int n = static_cast<int>(family.size());
  auto stmt = db.prepare(fmt::format(
      "SELECT file_hash, start_ms, end_ms, source_file FROM proposals WHERE file_hash IN ({}) AND batch = ?{} AND "
      "ordinal = ?{}",
      library::sql_placeholders(family.size()), n + 1, n + 2));
  if (!stmt) return fail(stmt.error());
  if (auto b = library::bind_list(*stmt, family); !b) return fail(b.error());
  if (auto b = stmt->bind(n + 1, batch); !b) return fail(b.error());
  if (auto b = stmt->bind(n + 2, ordinal); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<FoundProposal>();
  FoundProposal p;
  library::RowReader r;
  r.take(p.file_hash, stmt->text(0));
  r.take(p.start_ms, stmt->integer(1));
  r.take(p.end_ms, stmt->integer(2));
  r.take(p.source_file, stmt->text(3));
  if (!r.error.empty()) return fail(r.error);
  return std::optional<FoundProposal>(std::move(p));
}

// Runs one statement with its parameters bound in order.
template <class... Values>
Result<void> run_statement(const Db& db, std::string_view sql, const Values&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int index = 0;
  Result<void> bound;
  // The fold over the comma runs from left to right, so the first value goes to ?1, the second to
  // ?2 and so on. Once a bind fails the later ones are skipped, and that first error is the one
  // returned.
  auto bind_next = [&](const auto& value) {
    if (bound) bound = stmt->bind(++index, value);
  };
  (bind_next(values), ...);
  if (!bound) return bound;
  return stmt->run();
}

// The proposal as the caller names it; file_hash may be that of a reel and is not yet the hash of
// a row.
struct ProposalRef {
  std::string file_hash;
  std::string batch;
  int64_t ordinal = 0;
};

// Reads the arguments naming one proposal.
Result<ProposalRef> read_ref(const host::CommandCall& call) {
  ProposalRef ref;
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto batch = call.arg<std::string>("batch");
  if (!batch) return fail(batch.error());
  auto ordinal = call.arg<int64_t>("ordinal");
  if (!ordinal) return fail(ordinal.error());
  return ProposalRef{std::move(*hash), std::move(*batch), *ordinal};
}

// Places the known bands from high to low; any other text, "unbanded" included, comes after them.
int band_place(const std::string& band) {
  if (band == "high") return 0;
  if (band == "mid") return 1;
  if (band == "low") return 2;
  return 3;
}

// The query fills everything but `ready` and `present`, which are worked out from the file system
// afterwards.
struct Pending {
  std::string file_hash, source_file, batch;
  int64_t ordinal = 0, start_ms = 0, end_ms = 0;
  std::optional<double> score;
  std::optional<std::string> band;
  bool ready = false, present = false;
};

// The proxy of a video is looked for only under a hash that can name a
// media folder; anything else is never ready.
bool proxy_ready(const std::string& file_hash) {
  if (!is_media_hash(file_hash)) return false;
  // With an error code given, a folder that cannot be read counts as not ready instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(media::media_folder_for(file_hash) / "proxy.mp4", ec);
}

// A path that ends in a separator has an empty file name, so the whole path is shown instead. File
// names may hold bytes that are not UTF-8, which JSON text cannot carry, hence the conversion.
std::string name_of(const std::string& source_file) {
  fs::path name = fs::path(source_file).filename();
  return lossy_utf8(name.empty() ? source_file : name.string());
}

// Rows of one video stay in order; with more than one turn's worth in all,
// the videos take turns of kTurn rows.
std::vector<Pending> take_turns(std::vector<Pending> rows) {
  if (rows.size() <= kTurn) return rows;
  // Keeps the videos in the order they first appear. The map alone would go through them by hash
  // and lose the caller's sorting.
  std::vector<std::string> order;
  std::map<std::string, std::vector<size_t>> by_video;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& list = by_video[rows[i].file_hash];
    if (list.empty()) order.push_back(rows[i].file_hash);
    list.push_back(i);
  }
  std::vector<Pending> out;
  out.reserve(rows.size());
  std::map<std::string, size_t> taken;
  // With 25 rows of one video and 3 of another, the result is 10 of the first, 3 of the second,
  // then 10 and 5 of the first. Each round takes at least one row while some remain, so the loop
  // ends.
  while (out.size() < rows.size()) {
    for (const auto& hash : order) {
      const auto& list = by_video[hash];
      // A reference, so the place reached in this video carries over to its next turn.
      size_t& next = taken[hash];
      // `next` only moves forward and each index is listed once, so no row is read again after it
      // was moved from.
      for (size_t k = 0; k < kTurn && next < list.size(); ++k, ++next) out.push_back(std::move(rows[list[next]]));
    }
  }
  return out;
}

}  // namespace

Result<Json> propose_moments(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto count = call.arg<uint32_t>("count");
  if (!count) return fail(count.error());
  // Relative paths are refused before a worker starts. An absolute path also cannot begin with a
  // dash, so none can pass for an option on the command line below.
  if (auto ok = run::require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return fail("Nothing to propose on \u2014 no source was given.");

  run::WorkerRequest request{.args = {"propose"}, .replaceable = false, .background = false};
  // Two sources and a count of 5 give: propose, first path, second path, --count, 5.
  request.args.insert(request.args.end(), paths->begin(), paths->end());
  request.args.push_back("--count");
  request.args.push_back(std::to_string(*count));
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

Result<Json> proposals(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());

  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  auto members = library::load_reel_members(db, *hash);
  if (!members) return fail(members.error());
  const auto family = hash_family(*members);
  // The hashes are bound, while the unanswered condition is a constant of the library and part of
  // the SQL itself. Rows come by batch and ordinal, not by time.
  auto stmt = db.prepare(fmt::format(
      "SELECT p.file_hash, p.batch, p.ordinal, p.source_file, p.start_ms, p.end_ms, p.score, p.band FROM proposals p "
      "WHERE p.file_hash IN ({}) AND {} ORDER BY p.batch, p.ordinal",
      library::sql_placeholders(family.size()), library::kUnanswered));
  if (!stmt) return fail(stmt.error());
  if (auto b = library::bind_list(*stmt, family); !b) return fail(b.error());
  Json out = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string file_hash, batch, source;
    int64_t ordinal = 0, start = 0, end = 0;
    std::optional<double> score;
    std::optional<std::string> band;
    library::RowReader r;
    r.take(file_hash, stmt->text(0));
    r.take(batch, stmt->text(1));
    r.take(ordinal, stmt->integer(2));
    r.take(source, stmt->text(3));
    r.take(start, stmt->integer(4));
    r.take(end, stmt->integer(5));
    r.take(score, stmt->opt_number(6));
    r.take(band, stmt->opt_text(7));
    if (!r.error.empty()) return fail(r.error);
    // Stored times count from the start of the member: 2000 ms in a member that begins at 10 s is
    // reported as 12.0 s.
    const double offset_s = member_offset_ms(*members, file_hash) / 1000.0;
    out.push_back(Json{{"batch", batch},
                       {"ordinal", ordinal},
                       {"source_file", source},
                       {"start_s", start / 1000.0 + offset_s},
                       {"end_s", end / 1000.0 + offset_s},
                       {"score", optional_number(score)},
                       {"band", optional_text(band)}});
  }
  return out;
}

Result<Json> pending_proposals(host::CommandCall&) {
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  // Takes in every video, so no reel is involved: the times reported below stay on each video's
  // own clock, with no offset added.
  auto stmt = db.prepare(fmt::format(
      "SELECT p.file_hash, p.source_file, p.batch, p.ordinal, p.start_ms, p.end_ms, p.score, p.band FROM proposals p "
      "WHERE {} ORDER BY p.file_hash, p.batch, p.ordinal",
      library::kUnanswered));
  if (!stmt) return fail(stmt.error());
  std::vector<Pending> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Pending p;
    library::RowReader r;
    r.take(p.file_hash, stmt->text(0));
    r.take(p.source_file, stmt->text(1));
    r.take(p.batch, stmt->text(2));
    r.take(p.ordinal, stmt->integer(3));
    r.take(p.start_ms, stmt->integer(4));
    r.take(p.end_ms, stmt->integer(5));
    r.take(p.score, stmt->opt_number(6));
    r.take(p.band, stmt->opt_text(7));
    if (!r.error.empty()) return fail(r.error);
    rows.push_back(std::move(p));
  }
  // The file system is asked once per video, not once per row.
  std::map<std::string, bool> ready;
  std::map<std::string, bool> present;
  for (auto& p : rows) {
    // try_emplace adds an entry only for a hash not seen before and says so; the false put in is a
    // placeholder until the check on the next line.
    auto [rit, fresh_ready] = ready.try_emplace(p.file_hash, false);
    if (fresh_ready) rit->second = proxy_ready(p.file_hash);
    p.ready = rit->second;
    // Kept by path and not by hash, since the rows of one video may name different paths.
    auto [pit, fresh_present] = present.try_emplace(p.source_file, false);
    if (fresh_present) {
      std::error_code ec;
      // An empty path counts as not present without asking the file system.
      pit->second = !p.source_file.empty() && fs::exists(fs::path(p.source_file), ec);
    }
    p.present = pit->second;
  }
  // Videos with a proxy come first, then those whose source file is there, then by hash. The sort
  // is stable, so rows equal in all three keep the batch and ordinal order of the query.
  std::stable_sort(rows.begin(), rows.end(), [](const Pending& a, const Pending& b) {
    if (a.ready != b.ready) return a.ready;
    if (a.present != b.present) return a.present;
    return a.file_hash < b.file_hash;
  });
  Json out = Json::array();
  // Turns are taken after the sort, so the videos keep that order within each round.
  for (const auto& p : take_turns(std::move(rows)))
    out.push_back(Json{{"file_hash", p.file_hash},
                       {"source_file", p.source_file},
                       {"name", name_of(p.source_file)},
                       {"batch", p.batch},
                       {"ordinal", p.ordinal},
                       {"start_s", p.start_ms / 1000.0},
                       {"end_s", p.end_ms / 1000.0},
                       {"score", optional_number(p.score)},
                       {"band", optional_text(p.band)},
                       {"ready", p.ready},
                       {"present", p.present}});
  return out;
}

namespace {

// A proposal found under the write lock, for a verdict: everything from the
// look-up on is one change, so a failure part way leaves neither a verdict
// without its label nor a label without its verdict. Members are declared in
// the order they are taken, so the transaction ends before the connection.
struct LockedProposal {
  LibraryOpen opened;
  library::ReelMembers members;
  library::Transaction tx;
  FoundProposal proposal;
};
// On any failure the locals go out of scope uncommitted; on success the open library, the members,
// the lock and the proposal all pass to the caller, who must keep them together until the commit.
Result<LockedProposal> lock_proposal(const ProposalRef& ref) {
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return fail(kNoDatabase);
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();
  auto members = library::load_reel_members(db, ref.file_hash);
  if (!members) return fail(members.error());
  // An immediate transaction takes SQLite's write lock at once. Looking the proposal up only after
  // that means no other writer can remove or change it before the caller's update.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  auto found = find_proposal(db, hash_family(*members), ref.batch, ref.ordinal);
  if (!found) return fail(found.error());
  // The empty result becomes an error here, so a caller that gets a LockedProposal can rely on the
  // row being there.
  if (!*found) return fail(kProposalGone);
  return LockedProposal{std::move(opened), std::move(*members), std::move(*tx), std::move(**found)};
}

}  // namespace

Result<Json> set_verdict(host::CommandCall& call) {
  auto ref = read_ref(call);
  if (!ref) return fail(ref.error());
  auto verdict = call.arg<std::string>("verdict");
  if (!verdict) return fail(verdict.error());
  // Both times are optional; with either one missing, the proposal's own span is used.
  auto start_s = call.opt<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.opt<double>("endS");
  if (!end_s) return fail(end_s.error());
  // Checked before the library is opened, so a wrong word never takes the write lock.
  if (*verdict != "yes" && *verdict != "no") return fail(fmt::format("{} is not a verdict.", *verdict));

  auto locked = lock_proposal(*ref);
  if (!locked) return fail(locked.error());
  // Taken from the returned value, which now owns the connection and must outlive every statement
  // below.
  const Db& db = locked->opened.db();
  const library::ReelMembers& members = locked->members;
  const FoundProposal& p = locked->proposal;

  int64_t label_start = p.start_ms, label_end = p.end_ms;
  const bool yes = *verdict == "yes";
  // Only a yes can carry a changed span; a no labels the whole proposed span whatever times were
  // sent. Times in the wrong order, or equal, are passed over without an error.
  if (yes && *start_s && *end_s && **end_s > **start_s) {
    library::MemberSpan span = library::reel_time_to_member(members, clamped_seconds_to_ms(**start_s), clamped_seconds_to_ms(**end_s));
    // A span that lies past the video's end is no span: the proposal's own stands.
    if (span.end_ms > span.start_ms) {
      label_start = span.start_ms;
      label_end = span.end_ms;
    }
  }
  const std::string note = verdict_note(ref->batch, ref->ordinal);
  // Uses the hash of the found row: the one in `ref` may be the reel's and would match nothing
  // here.
  if (auto r = run_statement(db, "UPDATE proposals SET verdict = ?1 WHERE file_hash = ?2 AND batch = ?3 AND ordinal = ?4",
                             *verdict, p.file_hash, ref->batch, ref->ordinal);
      !r)
    return fail(r.error());
  // Removes the label of an earlier verdict before the new one is written, so changing a yes to a
  // no leaves one negative label and not two that disagree. On a first verdict it deletes nothing,
  // which is no error.
  if (auto r = run_statement(db, "DELETE FROM labels WHERE file_hash = ?1 AND note = ?2", p.file_hash, note); !r)
    return fail(r.error());
  if (auto r = run_statement(db,
                             "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, note, kind, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                             p.file_hash, p.source_file, label_start, label_end, note,
                             std::string(yes ? "positive" : "negative"), now_timestamp());
      !r)
    return fail(r.error());
  // Up to this point the three changes are undone together if one of them fails; a failed commit
  // is reported like any other error.
  if (auto c = locked->tx.commit(); !c) return fail(c.error());
  return Json(nullptr);
}

Result<Json> clear_verdict(host::CommandCall& call) {
  auto ref = read_ref(call);
  if (!ref) return fail(ref.error());

  auto locked = lock_proposal(*ref);
  if (!locked) return fail(locked.error());
  const Db& db = locked->opened.db();
  const std::string& file_hash = locked->proposal.file_hash;
  // Clearing a proposal without a verdict changes nothing and still succeeds; only a proposal that
  // does not exist is refused, by the look-up above.
  if (auto r = run_statement(db, "UPDATE proposals SET verdict = NULL WHERE file_hash = ?1 AND batch = ?2 AND ordinal = ?3",
                             file_hash, ref->batch, ref->ordinal);
      !r)
    return fail(r.error());
  // The note must be built just as set_verdict builds it, or the label would stay behind without
  // its verdict.
  if (auto r = run_statement(db, "DELETE FROM labels WHERE file_hash = ?1 AND note = ?2", file_hash,
                             verdict_note(ref->batch, ref->ordinal));
      !r)
    return fail(r.error());
  if (auto c = locked->tx.commit(); !c) return fail(c.error());
  return Json(nullptr);
}

Result<Json> agreement(host::CommandCall&) {
  LibraryOpen opened = library::open_library_db();
  // Gives the same shape as a library without verdicts, so a caller needs no separate case.
  if (opened.state() == LibraryOpen::State::NoDatabase)
    return Json{{"bands", Json::array()}, {"judged", 0}, {"kept", 0}};
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  // Proposals without a verdict are left out, and those without a band are counted under
  // "unbanded". The grouping repeats the whole expression because `band` alone is also the name of
  // the column.
  auto stmt = db.prepare(
      "SELECT COALESCE(band, 'unbanded') AS band, COUNT(*) AS judged, SUM(CASE WHEN verdict = 'yes' THEN 1 ELSE 0 END) "
      "AS kept FROM proposals WHERE verdict IS NOT NULL GROUP BY COALESCE(band, 'unbanded')");
  if (!stmt) return fail(stmt.error());
  struct Band {
    std::string band;
    int64_t judged = 0, kept = 0;
  };
  std::vector<Band> bands;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Band b;
    library::RowReader r;
    r.take(b.band, stmt->text(0));
    r.take(b.judged, stmt->integer(1));
    r.take(b.kept, stmt->integer(2));
    if (!r.error.empty()) return fail(r.error);
    bands.push_back(std::move(b));
  }
  // The query promises no order for its groups, so the bands are put in place here, with unknown
  // names and "unbanded" last.
  std::stable_sort(bands.begin(), bands.end(),
                   [](const Band& a, const Band& b) { return band_place(a.band) < band_place(b.band); });
  Json list = Json::array();
  // The totals are summed from the listed bands, so they agree with them: 8 judged and 6 kept in
  // one band, 2 and 1 in another, give 10 and 7.
  int64_t judged = 0, kept = 0;
  for (const auto& b : bands) {
    list.push_back(Json{{"band", b.band}, {"judged", b.judged}, {"kept", b.kept}});
    judged += b.judged;
    kept += b.kept;
  }
  return Json{{"bands", std::move(list)}, {"judged", judged}, {"kept", kept}};
}

}  // namespace orvy::review
