// The words drawn over a render besides its captions: the hook line over
// its first seconds (dark text on a white box) and the end card's line. Both
// are wrapped inside the picture's side margins and, when a word alone is
// still wider than the room between them, drawn smaller, so that every glyph
// stays inside the picture. They are an ASS script that libass draws, as the
// captions are.
#pragma once
#include <string>

#include "render/render_options.h"

namespace orvy::worker {

// How long the hook line shows from the start of the cut, in seconds.
inline constexpr double kHookSeconds = 3.0;

// The side margin of words drawn over a `width` wide picture, in pixels:
// lines are wrapped and sized to stay this far in from both edges.
int text_margin(int width);

// The end card's line: its text as written (white space trimmed); a
// subscribe card's reads "Subscribe for more" when it is blank, a logo
// card's is then empty; empty without an end card. Never fails.
std::string end_card_line(const RenderOptions& o);

// The bottom row of the hook line's white box, as it is drawn over a
// `width`×`height` cut of `total_s` seconds, when the line stands in the
// middle; -1 when there is no hook line there. Captions in the middle keep
// below it while it shows. Never fails.
int middle_hook_bottom(const RenderOptions& o, int width, int height, double total_s);

// The ASS script of the hook line (`o.hook_text`, from 0 for kHookSeconds or
// the cut's `total_s`, whichever is shorter) and of the end card's line (for
// `card_s` after `total_s`; `card_logo`: a logo stands above it) on a
// `width`×`height` picture; empty when there is neither. Each is measured
// with libass and made smaller until its widest line fits between the side
// margins (when libass cannot be loaded, from a generous estimate of its
// letters' width). Never fails.
std::string overlay_script(const RenderOptions& o, int width, int height, double total_s, double card_s,
                           bool card_logo);

}  // namespace orvy::worker
