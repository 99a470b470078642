#include "people/featured.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_support.h"

namespace orvy::worker {
namespace {

// A people cache is a file another process may have written: times anywhere
// in the int64 range are read as they are. A featured subject seen at the two
// ends of that range is not "there" on every frame in between.
TEST(MomentPeople, TimesAtTheEndsOfTheRangeBridgeNothing) {
  testing::ScratchDir dir;
  const fs::path path = dir.path() / "cache.sqlite";
  ASSERT_TRUE(PeopleCache::create(path, 60'000, 640, 360, 120));
  {
    auto db = Connection::open(path, OpenMode::read_write);
    ASSERT_TRUE(db) << db.error();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
    for (int64_t t : {kMin, int64_t{0}, int64_t{250}, int64_t{500}, int64_t{10'000}, kMax})
      ASSERT_TRUE(Statement(db->handle(), "INSERT INTO frames (t_ms) VALUES (?1)").integer(1, t).run());
    // Tracklet 7 at both ends of the range; tracklet 8 at 0 and 500 ms.
    const std::pair<int64_t, int64_t> boxes[] = {{kMin, 7}, {kMax, 7}, {0, 8}, {500, 8}};
    int64_t id = 0;
    for (auto [t, tracklet] : boxes) {
      Statement q(db->handle(),
                  "INSERT INTO boxes (id, t_ms, x0, y0, x1, y1, class, score, facing, tracklet)"
                  " VALUES (?1, ?2, 0.1, 0.1, 0.5, 0.9, 'person', 0.9, 1, ?3)");
      ASSERT_TRUE(q.integer(1, ++id).integer(2, t).integer(3, tracklet).run()) << q.error();
    }
  }
  auto cache = PeopleCache::open(path);
  ASSERT_TRUE(cache) << cache.error();
  const MomentPeople seen = moment_people(*cache, {7, 8}, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max());
  // There at both ends, at 0 and 500 and across the 250 ms between them; not at 10 s.
  EXPECT_DOUBLE_EQ(seen.presence, 5.0 / 6.0);
  EXPECT_DOUBLE_EQ(seen.people, 4.0 / 6.0);
}

}  // namespace
}  // namespace orvy::worker
