#include "cuts/rating.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

TEST(RateRun, StoresTheRatingWithTheKnownReasons) {
  CutWorld w;
  w.seed_run();
  struct Case {
    Json rating;
    Json reasons;
    std::string error, stored;
  } cases[] = {
      {4, {"found_good", "nice", "clean_cuts", "found_good"}, "", "4 found_good,clean_cuts,found_good"},
      {2, {"nice"}, "", "2 null"},
      {nullptr, {"short"}, "", "null null"},
      {6, {"short"}, "A rating runs from 1 to 5.", "null null"},
      {0, Json::array(), "A rating runs from 1 to 5.", "null null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(w.call("rate_run", {{"runId", 1}, {"rating", c.rating}, {"reasons", c.reasons}}).error_text(), c.error);
    EXPECT_EQ(w.scalar("SELECT COALESCE(user_rating, 'null') || ' ' || COALESCE(user_reasons, 'null') FROM runs"), c.stored);
  }
  EXPECT_TRUE(w.call("rate_run", {{"runId", 9}, {"rating", 3}, {"reasons", Json::array()}}).ok());  // no such run
  CutWorld none(std::nullopt);
  EXPECT_EQ(none.call("rate_run", {{"runId", 1}, {"reasons", Json::array()}}).error_text(), test::kNoLibrary);
  CutWorld old(Layout::BeforeUserWindow);
  EXPECT_EQ(old.call("rate_run", {{"runId", 1}, {"rating", 3}, {"reasons", Json::array()}}).error_text(),
            "Make a highlight once to bring Orvy up to date, then try again.");
}

}  // namespace
}  // namespace orvy::cuts
