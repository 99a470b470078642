/*
 * Builds command lines for ffmpeg and espeak-ng and runs them, handing a failure back as a Result.
 * make_talking_video first has say write the speech file, then describes the video as a
 * VideoRecipe and leaves the encoding to make_test_video.
 */
#include "testing/test_video.h"

#include <fmt/format.h>

#include "core/process.h"

namespace orvy::testing {

namespace fs = std::filesystem;

namespace {

Result<void> run_tool(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  auto ran = run_captured(std::move(options));
  // Two kinds of failure: the tool could not be run, or it ran and exited with an error, in which
  // case its stderr is the message.
  if (!ran) return fail(ran.error());
  if (!ran->status.success()) return fail(ran->err);
  return {};
}

}  // namespace

const char* const kTalkingText =
    "Hello there. Today we walk along the river and look at the boats in the harbour. "
    "Then we stop for coffee, and talk about the weather, the trains and the long way home.";

Result<void> make_test_video(const fs::path& where, const VideoRecipe& recipe) {
  std::error_code ec;
  if (where.has_parent_path()) fs::create_directories(where.parent_path(), ec);
  // ffmpeg applies options to the next file named, so the order of the arguments matters: input
  // options come before their -i, and the output path goes last. -y overwrites an existing file
  // without asking.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", recipe.pictures};
  const bool sound = !recipe.sound.empty() || !recipe.sound_file.empty();
  // A generated sound wins when the recipe names both kinds.
  if (!recipe.sound.empty()) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", recipe.sound});
  } else if (!recipe.sound_file.empty()) {
    argv.insert(argv.end(), recipe.sound_input.begin(), recipe.sound_input.end());
    argv.insert(argv.end(), {"-i", recipe.sound_file.string()});
  }
  argv.insert(argv.end(), {"-c:v", "libx264"});
  if (!recipe.preset.empty()) argv.insert(argv.end(), {"-preset", recipe.preset});
  argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
  if (sound) argv.insert(argv.end(), {"-c:a", "aac"});
  if (sound && recipe.shortest) argv.push_back("-shortest");
  argv.insert(argv.end(), recipe.options.begin(), recipe.options.end());
  argv.push_back(where.string());
  return run_tool(std::move(argv));
}

Result<void> say(const std::string& text, const fs::path& where) {
  return run_tool({"espeak-ng", "-s", "150", "-w", where.string(), text});
}

Result<void> make_talking_video(const fs::path& where, int seconds, const std::string& size) {
  const fs::path wav = where.parent_path() / "speech.wav";
  if (auto r = say(kTalkingText, wav); !r) return r;
  VideoRecipe recipe;
  // Size "320x240" and 3 seconds give "testsrc2=s=320x240:r=25:d=3".
  recipe.pictures = fmt::format("testsrc2=s={}:r=25:d={}", size, seconds);
  recipe.sound_file = wav;
  recipe.sound_input = {"-stream_loop", "-1"};
  recipe.shortest = false;
  // The looped speech has no end of its own, so -t is what sets the length.
  recipe.options = {"-af", "apad=pad_dur=1.5", "-t", std::to_string(seconds)};
  return make_test_video(where, recipe);
}

}  // namespace orvy::testing
