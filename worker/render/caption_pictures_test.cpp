#include "render/caption_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/files.h"
#include "core/process.h"
#include "files.h"
#include "media_tools.h"
#include "render/captions.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;

constexpr int kW = 320, kH = 568;

// One picture of the list: its file and when it starts (ms from the stretch's start).
struct Listed {
  std::string file;
  long long start_ms;
};

// The list read back as ffmpeg reads it: each picture starts where the ones
// before it end.
std::vector<Listed> read_list(const fs::path& list) {
  std::ifstream in(list);
  std::vector<Listed> out;
  long long at_us = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("file ")) out.push_back({line.substr(5), at_us / 1000});
    if (line.starts_with("duration ")) at_us += std::llround(std::stod(line.substr(9)) * 1e6);
  }
  return out;
}

fs::path write_script(const fs::path& dir, const std::string& style) {
  const std::vector<Word> words = {
      {"one", 0.50, 0.80}, {"two", 0.80, 1.10}, {"three", 1.10, 1.40}, {"four", 2.50, 2.90}};
  const fs::path path = dir / (style + ".ass");
  EXPECT_TRUE(write_file_atomically(path, caption_script(words, CaptionLook{.style = style}, kW, kH)));
  return path;
}

// The list's pictures as ffmpeg reads them, one RGBA string each, and their
// size (from the first picture's header).
std::tuple<int, int, std::vector<std::string>> decoded(const fs::path& list, const fs::path& first) {
  auto header = read_whole_file(first);
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!header || header->size() < 14 || header->substr(0, 4) != "qoif" || !ffmpeg) return {0, 0, {}};
  auto be32 = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>((*header)[at + i]);
    return v;
  };
  const int w = be32(4), h = be32(8);
  ProcessOptions grab;
  grab.argv = {ffmpeg->string(), "-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(),
               "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"};
  auto r = run_captured(grab);
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  std::vector<std::string> frames;
  const size_t size = static_cast<size_t>(w) * h * 4;
  for (size_t at = 0; r && size > 0 && at + size <= r->out.size(); at += size)
    frames.push_back(r->out.substr(at, size));
  return {w, h, frames};
}

// Word pop marks the word being said: a picture for each word, a blank
// one between lines and after the last, each starting when its words do,
// counted from the stretch's start; ffmpeg reads the list and every picture
// in it, the words' in white and the highlight's yellow on a clear ground.
TEST(CaptionPictures, EachChangeOfTheCaptionsIsOnePictureAtItsTime) {
  ScratchDir dir;
  const fs::path script = write_script(dir.path(), "pop");
  struct Case {
    double from_s, length_s;
    std::vector<long long> starts;
    std::vector<bool> blank;
  };
  // Captions: "one two three" from 0.5 s until its last word ends at
  // 1.4 s, "four" from 2.5 s for half a second (its word ends sooner).
  const Case cases[] = {
      {0.0, 4.0, {0, 500, 800, 1100, 1400, 2500, 3000, 4000}, {true, false, false, false, true, false, true, true}},
      {1.0, 2.0, {0, 100, 400, 1500, 2000}, {false, false, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from_s);
    const fs::path folder = dir.path() / ("at" + std::to_string(c.from_s));
    fs::create_directory(folder);
    auto drawn = draw_caption_pictures(script, kW, kH, c.from_s, c.length_s, folder);
    ASSERT_TRUE(drawn) << drawn.error();
    ASSERT_TRUE(drawn->has_value());
    const auto& pictures = **drawn;
    EXPECT_EQ(pictures.x % 2, 0);
    EXPECT_EQ(pictures.y % 2, 0);
    EXPECT_GT(pictures.y, kH / 2);  // the captions' place: low in the picture
    const auto listed = read_list(pictures.list);
    std::vector<long long> starts;
    for (const auto& l : listed) starts.push_back(l.start_ms);
    EXPECT_EQ(starts, c.starts);
    ASSERT_EQ(listed.size(), c.blank.size());
    std::vector<std::string> words;
    auto [w, h, frames] = decoded(pictures.list, pictures.list.parent_path() / listed.front().file);
    EXPECT_LE(pictures.x + w, kW);
    EXPECT_LE(pictures.y + h, kH);
    ASSERT_EQ(frames.size(), listed.size());
    for (size_t k = 0; k < listed.size(); ++k) {
      SCOPED_TRACE(listed[k].file);
      EXPECT_EQ(listed[k].file == "blank.qoi", c.blank[k]);
      const std::string& rgba = frames[k];
      size_t white = 0, yellow = 0, clear = 0;
      for (size_t i = 0; i < rgba.size(); i += 4) {
        const auto r = static_cast<unsigned char>(rgba[i]), g = static_cast<unsigned char>(rgba[i + 1]),
                   b = static_cast<unsigned char>(rgba[i + 2]), a = static_cast<unsigned char>(rgba[i + 3]);
        clear += a == 0;
        white += a == 255 && r > 240 && g > 240 && b > 240;
        yellow += a == 255 && r > 230 && g > 190 && b < 110;  // #f2d14b
      }
      if (c.blank[k]) {
        EXPECT_EQ(clear * 4, rgba.size());
        continue;
      }
      words.push_back(listed[k].file);
      EXPECT_GT(yellow, 30u);
      EXPECT_GT(clear * 4, rgba.size() / 4);
      // The line of three words shows white ones beside the yellow.
      if (listed[k].start_ms + c.from_s * 1000 < 1800) {
        EXPECT_GT(white, 30u);
      }
    }
    std::sort(words.begin(), words.end());
    EXPECT_EQ(std::unique(words.begin(), words.end()), words.end()) << "a picture listed twice";
  }
}

// Karaoke fills its words as they are said, within one event: it is left to
// the subtitle filter, and so is a stretch with nothing to draw. A script
// that is not there is an error.
TEST(CaptionPictures, WhatCannotOrNeedNotBeDrawnAhead) {
  ScratchDir dir;
  auto karaoke = draw_caption_pictures(write_script(dir.path(), "karaoke"), kW, kH, 0, 4, dir.path());
  ASSERT_TRUE(karaoke) << karaoke.error();
  EXPECT_FALSE(karaoke->has_value());
  auto quiet = draw_caption_pictures(write_script(dir.path(), "bold"), kW, kH, 3.5, 2, dir.path());
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_FALSE(quiet->has_value());
  EXPECT_FALSE(draw_caption_pictures(dir.path() / "gone.ass", kW, kH, 0, 4, dir.path()));
}

}  // namespace
}  // namespace orvy::worker
