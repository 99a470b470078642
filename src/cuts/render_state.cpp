/*
 * Reads a run's wanted and rendered settings in one query and turns the stored hold list into
 * integers. Unreadable pieces of that list are dropped, while an unreadable column gives no state
 * at all.
 */
#include "cuts/render_state.h"

#include <charconv>

#include "core/text.h"

namespace orvy::cuts {

std::vector<int64_t> parse_hold_ids(std::string_view text) {
  std::vector<int64_t> ids;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = trim_ws(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string_view digits = piece;
    bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    int64_t value = 0;
    // from_chars takes a leading minus but no plus, so one plus is removed first. "+7" gives 7,
    // while "+-7" and "++7" are refused here.
    if (!digits.empty() && !(plus && (digits.front() == '-' || digits.front() == '+'))) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole piece must be consumed, so "12x" is dropped, as is a number too large for 64
      // bits.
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
  // A NULL column leaves the list empty.
  if (*holds) state.rendered_holds = parse_hold_ids(**holds);
  return state;
}

}  // namespace orvy::cuts
