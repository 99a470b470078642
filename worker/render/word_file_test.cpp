/*
 * Checks the cue text against exact expected strings, then checks the written file by handing it
 * to the real ffmpeg and ffprobe. The first test is a table of word timings that touches no files;
 * the second works in a scratch directory and fails when either tool cannot be found.
 */
#include "render/word_file.h"

#include <gtest/gtest.h>

#include <chrono>

#include "files.h"
#include "media_tools.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

TEST(WordFile, CuesBreakAtPausesSentencesAndLength) {
  struct Case {
    const char* why;
    std::vector<Word> words;
    std::string srt;
  };
  std::vector<Word> eight;
  // Each word lasts 0.25 s with 0.05 s before the next, and w7 ends at 2.35 s, so neither the
  // pause nor the 3.5 s limit can split these: only the count does.
  for (int i = 0; i < 8; ++i) eight.push_back({"w" + std::to_string(i), i * 0.3, i * 0.3 + 0.25});
  // In the last case the two words together span 3603.0 - 3599.0 = 4.0 s, so they part, and the
  // first cue's end is pulled back from 3601.0 to 3600.9, where the next starts.
  const std::vector<Case> cases = {
      {"nothing said: one cue of no length that shows nothing", {}, "1\n00:00:00,000 --> 00:00:00,000\n\n"},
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

// A video with nothing said still gets its words file, and players take it:
// ffmpeg reads it as SubRip with no cues, where an empty file is refused.
TEST(WordFile, NothingSaidIsAFilePlayersReadAsNoCues) {
  testing::ScratchDir dir;
  const fs::path video = dir.path() / "quiet.mp4";
  const fs::path words = dir.path() / "quiet.srt";
  // A real cue goes in first: if any of it outlived the second write, the "-->" check below would
  // find it.
  ASSERT_TRUE(write_file_atomically(words, "1\n00:00:01,000 --> 00:00:01,500\nonce said\n\n"));
  ASSERT_TRUE(write_words_beside(video, {}));  // made again, now with nothing said
  auto ffmpeg = find_media_tool("ffmpeg");
  auto ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffmpeg && ffprobe);
  auto kind = run_tool_output(*ffprobe, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", words.string()},
                              std::chrono::seconds(30));
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, "subrip\n");
  auto cues = run_tool_output(*ffmpeg, {"-v", "error", "-i", words.string(), "-f", "webvtt", "-"}, std::chrono::seconds(30));
  ASSERT_TRUE(cues) << cues.error();
  EXPECT_EQ(cues->find("-->"), std::string::npos) << *cues;
  EXPECT_EQ(cues->substr(0, 6), "WEBVTT");

  const fs::path empty = dir.path() / "empty.srt";
  ASSERT_TRUE(write_file_atomically(empty, ""));
  EXPECT_FALSE(run_tool_output(*ffprobe, {"-v", "error", empty.string()}, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace orvy::worker
