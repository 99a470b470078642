// Burned captions: the words said in a cut, drawn on its pictures in the
// look's caption style, size, place and highlight colour. The drawing is an
// ASS script that libass renders: ahead, as pictures the render lays over the
// video (render/caption_pictures.h), or frame by frame in ffmpeg's filter.
#pragma once
#include <string>
#include <vector>

#include "speech/transcriber.h"

namespace orvy::worker {

// How captions look. Unknown values fall back to the defaults.
struct CaptionLook {
  std::string style = "bold";     // bold, pop, plain, subtitle, box, karaoke, one
  std::string size = "m";         // s, m, l, xl
  std::string place = "bottom";   // top, middle, bottom (a look's "lower" is bottom)
  std::string highlight = "yellow";  // a named colour or #rrggbb
};

// True for the caption styles Orvy can draw.
bool is_caption_style(const std::string& style);

// "#rrggbb" (lower case) for a named highlight colour or a hex colour; the
// yellow highlight for anything else.
std::string highlight_rgb(const std::string& colour);

// The ASS script that draws `words` (times in the cut's own seconds) on a
// `width` x `height` picture. Words are grouped into captions of up to the
// style's count of words, a new one after a pause or a sentence's end; the
// style decides how the word being said stands out. A caption whose widest
// word would reach past the side margins (measured with libass) is drawn
// smaller. Never fails; no words give a script with no lines.
std::string caption_script(const std::vector<Word>& words, const CaptionLook& look, int width, int height);

}  // namespace orvy::worker
