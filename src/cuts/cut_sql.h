// Small helpers the cut-editing commands share: opening the library for an
// edit, binding a row of parameters, and the few shapes of query they run.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "library/library_db.h"

namespace orvy::cuts {

inline constexpr std::string_view kNoLibraryText =
    "Make a highlight first — Orvy has nothing saved for this file yet.";
inline constexpr std::string_view kOutOfDateText = "Make a highlight once to bring Orvy up to date, then try again.";
inline constexpr std::string_view kNoRunText = "Orvy has no record of that highlight.";
inline constexpr std::string_view kNoMomentText = "Orvy has no record of that moment.";

// The library for an edit; no file fails with kNoLibraryText, an opener
// failure with its own text.
Result<library::LibraryOpen> open_for_edit();

// Rows changed by the connection's last statement.
int64_t changes(const library::Db& db);
// The id of the connection's last inserted row.
int64_t last_insert_id(const library::Db& db);

// Binds `values` to ?1, ?2, … in order.
template <class... A>
Result<void> bind_all(library::Statement& stmt, const A&... values) {
  int index = 0;
  Result<void> out;
  auto one = [&](const auto& v) {
    ++index;
    if (!out) return;
    out = stmt.bind(index, v);
  };
  (one(values), ...);
  return out;
}

// Prepares `sql` and binds `values`.
template <class... A>
Result<library::Statement> prepare_bound(const library::Db& db, std::string_view sql, const A&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = bind_all(*stmt, values...); !b) return fail(b.error());
  return stmt;
}

// Runs a statement that answers no rows; answers how many rows it changed.
template <class... A>
Result<int64_t> run_sql(const library::Db& db, std::string_view sql, const A&... values) {
  auto stmt = prepare_bound(db, sql, values...);
  if (!stmt) return fail(stmt.error());
  if (auto r = stmt->run(); !r) return fail(r.error());
  return changes(db);
}

// The integer in the first column of the first row; nothing for no row or NULL.
template <class... A>
Result<std::optional<int64_t>> query_integer(const library::Db& db, std::string_view sql, const A&... values) {
  auto stmt = prepare_bound(db, sql, values...);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<int64_t>{};
  return stmt->opt_integer(0);
}

// Seconds from the interface to milliseconds: negative and NaN give 0, halves
// round away from zero, values beyond the range give the largest integer.
int64_t seconds_to_ms(double seconds);

}  // namespace orvy::cuts
