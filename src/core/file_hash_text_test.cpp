#include "core/file_hash_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/hash.h"
#include "testing/harness.h"

namespace orvy {
namespace {

// One rule for every hash a command takes: the form Orvy makes, and nothing
// near it. The hashes Orvy makes itself (a video's fingerprint, a reel's
// identity) all pass.
TEST(FileHashText, OnlyTheFormOrvyMakesIsAFileHash) {
  const std::string real = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool hash;
  } cases[] = {
      {real, true},
      {"ffffffffffffffffffffffffffffffff", true},
      {"0123456789ABCDEF0123456789abcdef", false},  // an upper-case twin
      {real.substr(0, 31), false},
      {real + "0", false},
      {real + real, false},  // 64 characters
      {"ab12", false},
      {"", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"../../../../etc/passwd0123456789", false},
      {std::string("0123456789abcdef\0" "123456789abcde", 32), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_hash(c.text), c.hash) << c.text;

  testing::TempDir dir;
  const auto video = dir / "clip.mp4";
  std::ofstream(video) << std::string(100'000, 'v');
  auto fingerprint = fingerprint_file(video);
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  EXPECT_TRUE(is_file_hash(*fingerprint)) << *fingerprint;
  EXPECT_TRUE(is_file_hash(blake2b_hex("orvy-reel-1", 16)));
}

}  // namespace
}  // namespace orvy
