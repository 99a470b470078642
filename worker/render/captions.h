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
  std::string place = "bottom";   // top, middle, bottom (a look's "lower" is bottom: the lower third)
  std::string highlight = "yellow";  // a named colour or #rrggbb
  // While a hook line stands in the middle (until `below_until_s`), middle
  // captions move under its box, whose bottom row is `below_px`; below 0:
  // nothing to keep clear of.
  int below_px = -1;
  double below_until_s = 0;
};

// Where and how big a caption is drawn on a `width`×`height` picture; the
// interface's preview draws with the same numbers.
struct CaptionDrawing {
  std::string style;   // the style drawn (unknown styles draw as bold)
  double em = 0;       // the font's size in pixels (its em), before any shrinking
  double outline = 0;  // black round the letters, in pixels; 0 for a caption on a block
  // "centre": the lines' middle stands `centre_y` of the height down;
  // "top" / "bottom": the lines stand `edge_px` in from that edge.
  std::string anchor;
  double centre_y = 0;
  int edge_px = 0;
  int margin_h = 0;       // lines stay this far in from either side
  std::string highlight;  // "#rrggbb"
  // The colours: the letters' "#rrggbb"; the block behind the lines
  // ("#rrggbb", the subtitle band's at 62 %; empty: none); and what of the
  // words said stands out in the highlight colour: "word" (the one being
  // said), "so far" (every word said) or "" (nothing).
  std::string letters, block, marks;
};

// The drawing of captions in `look` on a `width`×`height` picture: the
// display styles (bold, pop, one) in big capitals, the others at the plain
// caption size, all scaled by the caption size; the lower third centred at
// 0.68 of a tall picture's height and 0.82 of a wide one's, the middle at
// 0.5. White letters, but for the boxed style's dark ones on a block of the
// highlight colour. Never fails.
CaptionDrawing caption_drawing(const CaptionLook& look, int width, int height);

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
