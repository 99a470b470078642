// The sound a long video's analysis keeps on disk, read back a stretch at a
// time by the engines.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "analysis/video_signals.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

TEST(KeptSoundFile, StretchesAreTheSamplesThereCutToWhatTheFileHolds) {
  testing::ScratchDir dir;
  const fs::path file = dir.path() / "sound.s16";
  std::vector<int16_t> all(1000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(static_cast<int>(i) * 37 - 18000);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(2 * all.size()));
    out.put('\x7f');  // half a sample left over at the end
  }
  const struct {
    size_t from, to, first, count;
  } cases[] = {
      {0, 10, 0, 10},         // the start
      {250, 750, 250, 500},   // the middle
      {990, 2000, 990, 10},   // past the end: what there is
      {1200, 1300, 0, 0},     // wholly past it: none
      {500, 400, 0, 0},       // backwards: none
  };
  for (const auto& c : cases) {
    auto got = kept_samples_from(file, c.from, c.to);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), c.count) << c.from << " " << c.to;
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ((*got)[i], all[c.first + i]) << c.from << " + " << i;
  }
  EXPECT_FALSE(kept_samples_from(dir.path() / "gone.s16", 0, 10));
}

}  // namespace
}  // namespace orvy::worker
