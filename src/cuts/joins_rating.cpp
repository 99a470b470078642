/*
 * Changes the stored settings of a run's cut and reads back what its last render used. The
 * commands read their arguments first, then open the library and check that it has the columns
 * they need before writing. set_joins and rate_run fail when the library is absent or too old,
 * while undo_finish and unhold then answer null. read_render_state passes the stored hold ids
 * through parse_hold_ids, and undo_finish switches the resulting holds back on.
 */
#include "cuts/joins_rating.h"

#include <charconv>

#include <fmt/format.h>

#include "core/text.h"
#include "cuts/cut_sql.h"
#include "cuts/hold_support.h"

namespace orvy::cuts {

namespace {

// Words are matched exactly; rate_run drops others without an error.
constexpr std::string_view kRatingReasons[] = {"short",        "long",       "missed",     "padded",       "bounds",
                                               "right_length", "found_good", "clean_cuts", "stills_usable"};

bool is_rating_reason(std::string_view word) {
  for (auto r : kRatingReasons)
    if (r == word) return true;
  return false;
}

// SQLite refuses to prepare a statement that names an unknown column, so this tests for both
// columns without reading a row.
bool has_rating_columns(const library::Db& db) { return db.prepares("SELECT user_rating, user_reasons FROM runs LIMIT 0"); }

// The library, or nothing (no file) for the commands that then quietly do nothing.
Result<std::optional<library::LibraryOpen>> open_or_nothing() {
  library::LibraryOpen opened = library::open_library_db();
  // A missing file is a success holding an empty optional, so callers check the result for failure
  // and then the optional for absence.
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return std::optional<library::LibraryOpen>{};
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  return std::optional<library::LibraryOpen>(std::move(opened));
}

}  // namespace

// A piece counts only if from_chars consumes all of it: "9x", an empty piece and the out-of-range
// 99999999999999999999 are skipped, and the pieces after them are still read.
std::vector<int64_t> parse_hold_ids(std::string_view text) {
  std::vector<int64_t> ids;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = trim_ws(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string_view digits = piece;
    // from_chars takes a minus but no plus, so one plus is removed first. A second sign after it
    // is refused, or "+-3" would be read as -3.
    bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    int64_t value = 0;
    if (!digits.empty() && !(plus && (digits.front() == '-' || digits.front() == '+'))) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (ec == std::errc() && end == digits.data() + digits.size()) ids.push_back(value);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

std::optional<RenderState> read_render_state(const library::Db& db, int64_t run_id) {
  auto stmt = prepare_bound(
      db, "SELECT COALESCE(joins, 'cut'), COALESCE(rendered_joins, 'cut'), rendered_holds FROM runs WHERE id = ?1",
      run_id);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  RenderState state;
  auto joins = stmt->text(0);
  auto rendered = stmt->text(1);
  auto holds = stmt->opt_text(2);
  if (!joins || !rendered || !holds) return std::nullopt;
  state.joins = std::move(*joins);
  state.rendered_joins = std::move(*rendered);
  // NULL leaves the list empty, which is different from a missing run: that returned nothing
  // above.
  if (*holds) state.rendered_holds = parse_hold_ids(**holds);
  return state;
}

Result<Json> set_joins(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto style = call.arg<std::string>("style");
  if (!style) return fail(style.error());
  // Checked before the library is opened, so a wrong style gets its own message even without a
  // library.
  if (*style != "cut" && *style != "fade")
    return fail(fmt::format("{} is not a way Orvy joins moments. It can use straight cuts or quick fades.", *style));
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  const library::Db& db = opened->db();
  if (!holds_supported(db)) return fail(std::string(kOutOfDateText));
  auto changed = run_sql(db, "UPDATE runs SET joins = ?1 WHERE id = ?2", *style, *run_id);
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(std::string(kNoRunText));
  return Json(nullptr);
}

Result<Json> undo_finish(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto opened = open_or_nothing();
  if (!opened) return fail(opened.error());
  if (!*opened) return Json(nullptr);
  const library::Db& db = (*opened)->db();
  if (!holds_supported(db)) return Json(nullptr);

  // The write lock is taken before the state is read, so no other writer can change the run
  // between this read and the updates, which take effect together at the commit.
  auto tx = library::Transaction::begin_immediate(db);
  if (!tx) return fail(tx.error());
  auto state = read_render_state(db, *run_id);
  if (!state) return fail(std::string(kNoRunText));
  // Copies the column itself and not state->rendered_joins, so an unset value stays NULL instead
  // of becoming "cut".
  if (auto r = run_sql(db, "UPDATE runs SET joins = rendered_joins WHERE id = ?1", *run_id); !r) return fail(r.error());
  // Everything goes off first, then the rendered holds go on. With an empty rendered list the run
  // ends with no current hold.
  if (auto r = run_sql(db, "UPDATE holds SET current = 0 WHERE run_id = ?1", *run_id); !r) return fail(r.error());
  if (!state->rendered_holds.empty()) {
    std::string marks;
    // One placeholder for each id: three ids give "?,?,?".
    for (size_t i = 0; i < state->rendered_holds.size(); ++i) marks += i ? ",?" : "?";
    auto stmt = db.prepare(fmt::format("UPDATE holds SET current = 1 WHERE run_id = ? AND id IN ({})", marks));
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, *run_id); !b) return fail(b.error());
    // Parameter 1 is the run id, so the hold ids start at parameter 2. The run condition keeps a
    // listed id from switching on another run's hold.
    for (size_t i = 0; i < state->rendered_holds.size(); ++i)
      if (auto b = stmt->bind(static_cast<int>(i) + 2, state->rendered_holds[i]); !b) return fail(b.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
  }
  if (auto c = tx->commit(); !c) return fail(c.error());
  return Json(nullptr);
}

Result<Json> unhold(host::CommandCall& call) {
  auto segment_id = call.arg<int64_t>("segmentId");
  if (!segment_id) return fail(segment_id.error());
  auto opened = open_or_nothing();
  if (!opened) return fail(opened.error());
  if (!*opened) return Json(nullptr);
  const library::Db& db = (*opened)->db();
  if (!holds_supported(db)) return Json(nullptr);
  // The rows stay, so undo_finish can switch them on again. A moment without holds is no error.
  auto r = run_sql(db, "UPDATE holds SET current = 0 WHERE segment_id = ?1", *segment_id);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> rate_run(host::CommandCall& call) {
  auto run_id = call.arg<int64_t>("runId");
  if (!run_id) return fail(run_id.error());
  auto rating = call.opt<int64_t>("rating");
  if (!rating) return fail(rating.error());
  auto reasons = call.arg<std::vector<std::string>>("reasons");
  if (!reasons) return fail(reasons.error());

  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  const library::Db& db = opened->db();
  // Both stay empty when no rating is given, so the UPDATE writes NULL to both columns and the
  // reasons passed in are ignored.
  std::optional<int64_t> stored_rating;
  std::optional<std::string> stored_reasons;
  if (*rating) {
    if (**rating < 1 || **rating > 5) return fail("A rating runs from 1 to 5.");
    stored_rating = **rating;
    // Known words keep their order and repeats: found_good, nice, clean_cuts, found_good is stored
    // as "found_good,clean_cuts,found_good". If no word is known, NULL is stored and not an empty
    // text.
    std::string joined;
    for (const auto& word : *reasons) {
      if (!is_rating_reason(word)) continue;
      if (!joined.empty()) joined += ",";
      joined += word;
    }
    if (!joined.empty()) stored_reasons = std::move(joined);
  }
  // A library from before ratings has nowhere to keep one.
  if (!has_rating_columns(db)) return fail(std::string(kOutOfDateText));
  // The change count is not checked, so an unknown run id also answers null.
  auto r = run_sql(db, "UPDATE runs SET user_rating = ?1, user_reasons = ?2 WHERE id = ?3", stored_rating, stored_reasons,
                   *run_id);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace orvy::cuts
