/*
 * Checks that set_joins stores a known style, and that it names the right problem when the style,
 * the run or the library is wrong.
 */
#include "cuts/joins.h"

#include <gtest/gtest.h>

#include "cuts/cut_test_world.h"

namespace orvy::cuts {
namespace {

using test::CutWorld;
using testing::Layout;

TEST(SetJoins, StoresAKnownStyle) {
  CutWorld w;
  w.seed_run();
  // The cases run in order on one library, so the "fade" stored first must survive the two
  // refusals. Styles are case-sensitive, which is why "Fade" fails.
  struct Case {
    int64_t run;
    std::string style, expect;
  } cases[] = {
      {1, "fade", ""},
      {1, "Fade", "Fade is not a way Orvy joins moments. It can use straight cuts or quick fades."},
      {9, "cut", "Orvy has no record of that highlight."},
  };
  for (const auto& c : cases) EXPECT_EQ(w.call("set_joins", {{"runId", c.run}, {"style", c.style}}).error_text(), c.expect);
  EXPECT_EQ(w.scalar("SELECT joins FROM runs WHERE id = 1"), "fade");

  CutWorld none(std::nullopt);
  EXPECT_EQ(none.call("set_joins", {{"runId", 1}, {"style", "Fade"}}).error_text(),
            "Fade is not a way Orvy joins moments. It can use straight cuts or quick fades.");  // before the library
  EXPECT_EQ(none.call("set_joins", {{"runId", 1}, {"style", "cut"}}).error_text(), test::kNoLibrary);
  // The style is valid here, so the refusal comes from the old table layout.
  CutWorld old(Layout::WithoutHoldsOrReels);
  EXPECT_EQ(old.call("set_joins", {{"runId", 1}, {"style", "cut"}}).error_text(),
            "Make a highlight once to bring Orvy up to date, then try again.");
}

}  // namespace
}  // namespace orvy::cuts
