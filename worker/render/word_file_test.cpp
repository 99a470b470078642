#include "render/word_file.h"

#include <gtest/gtest.h>

namespace orvy::worker {
namespace {

TEST(WordFile, CuesBreakAtPausesSentencesAndLength) {
  struct Case {
    const char* why;
    std::vector<Word> words;
    std::string srt;
  };
  std::vector<Word> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({"w" + std::to_string(i), i * 0.3, i * 0.3 + 0.25});
  const std::vector<Case> cases = {
      {"nothing said", {}, ""},
      {"a pause of half a second starts a new cue",
       {{"so", 0.0, 0.2}, {"then", 0.25, 0.5}, {"later", 1.0, 1.4}},
       "1\n00:00:00,000 --> 00:00:00,500\nso then\n\n2\n00:00:01,000 --> 00:00:01,400\nlater\n\n"},
      {"seven words at most", eight,
       "1\n00:00:00,000 --> 00:00:02,050\nw0 w1 w2 w3 w4 w5 w6\n\n2\n00:00:02,100 --> 00:00:02,350\nw7\n\n"},
      {"no cue spans more than 3.5 s, and none runs over the next",
       {{"slowly", 3599.0, 3601.0}, {"said", 3600.9, 3603.0}},
       "1\n00:59:59,000 --> 01:00:00,900\nslowly\n\n2\n01:00:00,900 --> 01:00:03,000\nsaid\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(srt_text(c.words), c.srt) << c.why;
}

}  // namespace
}  // namespace orvy::worker
