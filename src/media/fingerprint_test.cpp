// The file fingerprint keys everything the worker writes about a video, so
// its exact values matter as much as its error texts.
#include <fstream>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "testing/harness.h"

namespace orvy {
namespace {

namespace fs = std::filesystem;
constexpr size_t kMiB = 1 << 20;

// A file of `size` bytes whose every byte depends on its offset, so any
// stretch of it that wrongly counts (or wrongly does not) changes the hash.
std::string patterned(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

TEST(Fingerprint, KnownValues) {
  testing::TempDir tmp;
  testing::write_file(tmp / "empty", "");
  testing::write_file(tmp / "abc", "abc");
  EXPECT_EQ(fingerprint_file(tmp / "empty"), "1240a4684403b160e6597a653a88f56c");
  EXPECT_EQ(fingerprint_file(tmp / "abc"), "96741e48cacc03c3e0254518e6e12118");
  EXPECT_EQ(blake2b_hex("3abc", 16), "96741e48cacc03c3e0254518e6e12118");
}

TEST(Fingerprint, ReadsSizeHeadAndTailOnly) {
  testing::TempDir tmp;
  struct Case {
    size_t size;
    std::string counted;  // the bytes after the size text that the hash covers
  };
  std::string data = patterned(16 * kMiB + 1);
  std::string_view all = data;
  std::vector<Case> cases = {
      {8 * kMiB, std::string(all.substr(0, 8 * kMiB))},
      {8 * kMiB + 1, std::string(all.substr(0, 8 * kMiB))},  // the ninth MiB's byte does not count
      {16 * kMiB, std::string(all.substr(0, 8 * kMiB))},
      {16 * kMiB + 1, std::string(all.substr(0, 8 * kMiB)) + std::string(all.substr(8 * kMiB + 1, 8 * kMiB))},
  };
  for (const auto& c : cases) {
    fs::path file = tmp / ("f" + std::to_string(c.size));
    testing::write_file(file, all.substr(0, c.size));
    EXPECT_EQ(fingerprint_file(file), blake2b_hex(std::to_string(c.size) + c.counted, 16)) << c.size;
  }
  // Same size, head and tail: same fingerprint, whatever lies between.
  std::string changed = data;
  changed[8 * kMiB] ^= 0x55;  // the one byte between head and tail
  testing::write_file(tmp / "changed", changed);
  testing::write_file(tmp / "orig", data);
  EXPECT_EQ(fingerprint_file(tmp / "changed"), fingerprint_file(tmp / "orig"));
}

TEST(Fingerprint, ErrorTexts) {
  testing::TempDir tmp;
  fs::path missing = tmp / "missing.mp4";
  EXPECT_EQ(fingerprint_file(missing).error(),
            "cannot stat " + missing.string() + ": No such file or directory (os error 2)");
  auto dir = fingerprint_file(tmp.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), "cannot read " + tmp.path().string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvy
