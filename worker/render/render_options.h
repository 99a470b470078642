// How a cut is rendered: its picture, sound and joins, and what is drawn over
// it. Every verb that renders fills one of these from its own arguments.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvy::worker {

struct RenderOptions {
  std::string format = "source";  // source, 16:9, 9:16 or 1:1
  std::string size = "source";    // source, 1080 or 720
  std::string quality = "high";
  std::string sound = "keep";     // keep, mute or even
  std::string joins;              // fade, or anything else for cuts
  std::optional<double> fade_length;
  bool fast = false;
  bool progress_bar = false;
  std::string logo, logo_corner, logo_size;  // an absolute picture path, its corner ("off": none) and size
  // A subscribe card, or a logo card with a logo or words, is held after the
  // last piece; the card's words (a subscribe card's, blank: "Subscribe for more").
  std::string end_card, end_text;
  // The music track's absolute path, its level and the cut sound's level (1 = as is).
  std::string music_path;
  // The cut sound's level applies with no music too.
  double music_level = 0.35, voice_level = 1.0;
  // Where the music plays, in the cut's seconds, fading in and out over a
  // third of each stretch (0.05 to 0.6 s); empty: under all of it, fading
  // out over its last second.
  std::vector<std::array<double, 2>> music_spans;
  // Where someone speaks: the music is at half its level there.
  std::vector<std::array<double, 2>> music_ducked;
  // Where the picture zooms in on its centre, in the cut's seconds (see
  // render/clip_motion.h); empty: none.
  std::vector<double> punch_ins;
  std::string highlight = "yellow";  // the look's highlight colour (a name or #rrggbb): the progress bar's
  std::string captions_path;  // an ASS script of the cut's captions to burn in; empty: none
  std::string hook_text;      // a line drawn over the cut's first seconds; empty: none
  std::string hook_place = "top";  // top, middle or bottom
};

// "fade" or "cut" (anything else).
std::string join_style(const std::string& joins);

// Output picture size for a shape ("source", "16:9", "9:16", "1:1") and size
// ("source", "1080", "720") from the first source's display size. Even numbers.
std::pair<int, int> output_size(const std::string& format, const std::string& size, int src_w, int src_h);

}  // namespace orvy::worker
