// Test support shared by the application's and the worker's tests: small
// videos made by ffmpeg from its generated sources (lavfi), and speech said
// by espeak-ng, for tests that run the real thing on real media.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvy::testing {

// What a test video is made of. The pictures are encoded as H.264 (yuv420p),
// the sound, when there is some, as AAC.
struct VideoRecipe {
  std::string pictures{};                  // a lavfi source or graph
  std::string sound{};                     // a lavfi source; "" for none (or a sound file below)
  std::filesystem::path sound_file{};      // a sound file to use instead of a generated sound
  std::vector<std::string> sound_input{};  // input options for the sound file (e.g. -stream_loop -1)
  std::vector<std::string> options{};      // more output options (-t, -af, …)
  std::string preset = "ultrafast";        // x264's preset; "" for its own default
  bool shortest = true;                    // end with the shorter stream when there is sound
};

// Makes the video of `recipe` at `where` (its folder is made when missing).
// Fails with ffmpeg's words.
Result<void> make_test_video(const std::filesystem::path& where, const VideoRecipe& recipe);

// The text the talking videos say, a few sentences of plain English.
extern const char* const kTalkingText;

// Says `text` with espeak-ng at 150 words a minute into the WAV file `where`.
// Fails with espeak-ng's words.
Result<void> say(const std::string& text, const std::filesystem::path& where);

// A moving test picture of `size` ("WxH") for `seconds`, under kTalkingText
// said again and again with a short break after each time. The speech is
// kept beside the video as speech.wav. Fails with the tools' words.
Result<void> make_talking_video(const std::filesystem::path& where, int seconds, const std::string& size);

}  // namespace orvy::testing
