/*
 * Turns spans given in seconds on the clock of a video or reel into `labels` rows of one member
 * video in milliseconds, and back again for listing. Each command reads its arguments first, then
 * opens the library, loads the members, maps the times and runs one statement. Writers map through
 * library::reel_time_to_member, and the reader adds the member's offset back. Moving and removing
 * find rows by hash and exact milliseconds, not by id, so their times must land on the very values
 * stored.
 */
#include "review/marks.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/time.h"
#include "review/reel_clock.h"

namespace orvy::review {

using library::Db;
using library::LibraryOpen;

namespace {

// Only add_mark and move_mark fail without a library, each with its own text; marks answers an
// empty list and remove_mark answers 0.
constexpr const char* kNoDatabaseForMarks =
    "Marks are saved once the first cut is made. Make a cut first, then mark away.";
constexpr const char* kNoDatabase = "Make a highlight first \u2014 Orvy has nothing saved for this file yet.";
constexpr const char* kStartBeforeEnd = "A mark needs a start before its end.";
constexpr const char* kTooShort = "That would leave the mark too short to be a moment.";

}  // namespace

Result<std::vector<MarkView>> read_marks(const Db& db, const library::ReelMembers& members, bool positive_only,
                                         int64_t labels_through) {
  const auto family = hash_family(members);
  // The hashes take the first n parameters, so the threshold is parameter n + 1: with three hashes
  // it is ?4.
  auto stmt = db.prepare(fmt::format(
      "SELECT file_hash, start_ms, end_ms, kind, note FROM labels WHERE file_hash IN ({}){} AND id > ?{} ORDER BY start_ms",
      library::sql_placeholders(family.size()), positive_only ? " AND kind = 'positive'" : "", family.size() + 1));
  if (!stmt) return fail(stmt.error());
  // The threshold comes from the settings file: bound, never spliced.
  if (auto b = library::bind_list(*stmt, family); !b) return fail(b.error());
  if (auto b = stmt->bind(static_cast<int>(family.size()) + 1, labels_through); !b) return fail(b.error());
  std::vector<MarkView> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string hash;
    int64_t start = 0, end = 0;
    std::optional<std::string> kind;
    MarkView view;
    // The reads run on without a check between them; r.error is looked at once, before any value
    // is used.
    library::RowReader r;
    r.take(hash, stmt->text(0));
    r.take(start, stmt->integer(1));
    r.take(end, stmt->integer(2));
    r.take(kind, stmt->opt_text(3));
    r.take(view.note, stmt->opt_text(4));
    if (!r.error.empty()) return fail(r.error);
    auto offset = members.offsets.find(hash);
    // A hash without an offset has no place on the asked clock, so its row is left out rather than
    // shown at a wrong time.
    if (offset == members.offsets.end()) continue;
    // With a member that begins 10 s into the reel, a row of 1000–2500 ms becomes 11.0–12.5 s.
    view.start_s = offset->second / 1000.0 + start / 1000.0;
    view.end_s = offset->second / 1000.0 + end / 1000.0;
    view.kind = kind.value_or("positive");  // the layout's default for a kind never written
    out.push_back(std::move(view));
  }
  // The query sorted by each member's own milliseconds, which is not the reel's order: 1000 ms in
  // a second member that begins at 10 s comes before 4000 ms in the first, yet lies at 11 s
  // against 4 s.
  std::stable_sort(out.begin(), out.end(), [](const MarkView& a, const MarkView& b) { return a.start_s < b.start_s; });
  return out;
}

Json marks_json(const std::vector<MarkView>& marks) {
  Json out = Json::array();
  // A missing note becomes null and an empty one stays "", which is what add_mark stores.
  for (const auto& m : marks)
    out.push_back(Json{{"start_s", m.start_s},
                       {"end_s", m.end_s},
                       {"kind", m.kind},
                       {"note", m.note ? Json(*m.note) : Json(nullptr)}});
  return out;
}

Result<Json> add_mark(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto source = call.arg<std::string>("sourceFile");
  if (!source) return fail(source.error());
  auto start_s = call.arg<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.arg<double>("endS");
  if (!end_s) return fail(end_s.error());

  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return fail(kNoDatabaseForMarks);
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  const int64_t start = clamped_seconds_to_ms(*start_s), end = clamped_seconds_to_ms(*end_s);
  // Checked before the members are loaded, on the span as asked. After clamping, a span wholly
  // before zero is empty as well and ends here.
  if (end <= start) return fail(kStartBeforeEnd);
  auto members = library::load_reel_members(db, *hash);
  if (!members) return fail(members.error());
  library::MemberSpan span = library::reel_time_to_member(*members, start, end);
  // A plain video keeps the path the interface knows it by.
  std::string_view row_source = members->members.size() == 1 ? std::string_view(*source) : span.source_file;
  // Checked again because the mapping holds the span inside one member: on a video of 30 s, 31–40
  // s passes the first check but has nothing left here.
  if (span.end_ms <= span.start_ms) return fail(kStartBeforeEnd);

  // Nothing looks for an equal row, so adding the same span twice stores two. The empty note sets
  // these rows apart from verdict labels, whose note names their proposal.
  auto stmt = db.prepare(
      "INSERT INTO labels (file_hash, source_file, start_ms, end_ms, note, kind, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'positive', ?6)");
  if (!stmt) return fail(stmt.error());
  const std::string now = now_timestamp();
  for (auto b : {stmt->bind(1, span.file_hash), stmt->bind(2, row_source), stmt->bind(3, span.start_ms),
                 stmt->bind(4, span.end_ms), stmt->bind(5, std::string_view("")), stmt->bind(6, now)})
    if (!b) return fail(b.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return Json(nullptr);
}

Result<Json> move_mark(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto old_start_s = call.arg<double>("oldStartS");
  if (!old_start_s) return fail(old_start_s.error());
  auto old_end_s = call.arg<double>("oldEndS");
  if (!old_end_s) return fail(old_end_s.error());
  auto start_s = call.arg<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.arg<double>("endS");
  if (!end_s) return fail(end_s.error());

  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return fail(kNoDatabase);
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  // This judges the length as asked, and the check after the mapping judges what is left of it. In
  // a video of 30 s, 29.5 s to 1e9 s passes both with 500 ms; 31–40 s passes only this one.
  if (*end_s - *start_s < 0.4) return fail(kTooShort);
  auto members = library::load_reel_members(db, *hash);
  if (!members) return fail(members.error());
  // `from` only finds the row, and `to` holds its new times; both go through the same mapping so
  // that they can be compared.
  library::MemberSpan from = library::reel_time_to_member(*members, clamped_seconds_to_ms(*old_start_s), clamped_seconds_to_ms(*old_end_s));
  library::MemberSpan to = library::reel_time_to_member(*members, clamped_seconds_to_ms(*start_s), clamped_seconds_to_ms(*end_s));
  // The update below rewrites the times alone, so a row cannot follow a span that begins in
  // another member.
  if (from.file_hash != to.file_hash) return fail("A mark cannot be moved into a different video.");
  // Held inside its video the span may come out shorter than was asked for:
  // a mark past the video's end would be no moment at all.
  if (to.end_ms - to.start_ms < 400) return fail(kTooShort);

  // Kind and note are not part of the match: every label of exactly this span moves, those of
  // verdicts included.
  auto stmt = db.prepare(
      "UPDATE labels SET start_ms = ?1, end_ms = ?2 WHERE file_hash = ?3 AND start_ms = ?4 AND end_ms = ?5");
  if (!stmt) return fail(stmt.error());
  for (auto b : {stmt->bind(1, to.start_ms), stmt->bind(2, to.end_ms), stmt->bind(3, from.file_hash),
                 stmt->bind(4, from.start_ms), stmt->bind(5, from.end_ms)})
    if (!b) return fail(b.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // No row had exactly these milliseconds, as when 12.001 s is given for a mark that ends at 12000
  // ms. Moving a mark onto its own span still succeeds, because SQLite counts the rows matched,
  // not the values changed.
  if (db.changes() == 0) return fail("That mark is no longer there.");
  return Json(nullptr);
}

Result<Json> remove_mark(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto start_s = call.arg<double>("startS");
  if (!start_s) return fail(start_s.error());
  auto end_s = call.arg<double>("endS");
  if (!end_s) return fail(end_s.error());

  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json(0);
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  auto members = library::load_reel_members(db, *hash);
  if (!members) return fail(members.error());
  // Not clamped: the mapping clamps a negative start into the member.
  library::MemberSpan span = library::reel_time_to_member(*members, seconds_to_ms(*start_s), seconds_to_ms(*end_s));
  // Matches like move_mark, by exact span and whatever the kind, so a verdict's label goes too
  // while the proposal's own row is not touched.
  auto stmt = db.prepare("DELETE FROM labels WHERE file_hash = ?1 AND start_ms = ?2 AND end_ms = ?3");
  if (!stmt) return fail(stmt.error());
  for (auto b : {stmt->bind(1, span.file_hash), stmt->bind(2, span.start_ms), stmt->bind(3, span.end_ms)})
    if (!b) return fail(b.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  // Equal rows go together, so the count can be above one; 0 means no such span and is not an
  // error.
  return Json(db.changes());
}

Result<Json> marks(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());

  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  auto members = library::load_reel_members(db, *hash);
  if (!members) return fail(members.error());
  // The threshold is looked up under the asked hash, so labels of a forgotten project stay hidden
  // while later ones show.
  auto list = read_marks(db, *members, /*positive_only=*/true, labels_through_for(*hash));
  if (!list) return fail(list.error());
  return marks_json(*list);
}

}  // namespace orvy::review
