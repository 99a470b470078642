#include "cuts/rating.h"

#include "cuts/cut_sql.h"

namespace orvy::cuts {

namespace {

constexpr std::string_view kRatingReasons[] = {"short",        "long",       "missed",     "padded",       "bounds",
                                               "right_length", "found_good", "clean_cuts", "stills_usable"};

bool is_rating_reason(std::string_view word) {
  for (auto r : kRatingReasons)
    if (r == word) return true;
  return false;
}

bool has_rating_columns(const library::Db& db) { return db.prepares("SELECT user_rating, user_reasons FROM runs LIMIT 0"); }

}  // namespace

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
  std::optional<int64_t> stored_rating;
  std::optional<std::string> stored_reasons;
  if (*rating) {
    if (**rating < 1 || **rating > 5) return fail("A rating runs from 1 to 5.");
    stored_rating = **rating;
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
  auto r = run_sql(db, "UPDATE runs SET user_rating = ?1, user_reasons = ?2 WHERE id = ?3", stored_rating, stored_reasons,
                   *run_id);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace orvy::cuts
