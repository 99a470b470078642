// Captions drawn once for each stretch over which they stay the same, rather
// than on every frame of the video: libass draws the caption script's picture
// of each stretch, and the render lays those pictures over the video at
// their times. ffmpeg lays one picture over another quickly; its subtitle
// filter blending every glyph onto every frame was the slowest filter of a
// clip's render.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "files.h"

namespace orvy::worker {

// Pictures of a render's captions: an ffconcat list of QOI pictures (RGBA,
// straight alpha), all of one size, timed from the start of the render's
// pictures, to lay at (x, y). The list sets each picture's clock, which
// ffmpeg reads only outside its safe mode (-safe 0).
struct CaptionPictures {
  fs::path list;
  int x = 0, y = 0;
};

// Draws the captions of the ASS script `script` on a `width`×`height` picture
// for the stretch of the cut's clock from `from_s` on, `length_s` long, into
// `folder` (which must exist; its files are this call's own). Nothing when
// the script's pictures change within an event (karaoke fills them as words
// are said), when the stretch has no caption to draw, or when libass cannot
// be loaded: the render then draws the script itself. Fails when the script
// cannot be read or a picture cannot be written.
Result<std::optional<CaptionPictures>> draw_caption_pictures(const fs::path& script, int width, int height,
                                                             double from_s, double length_s, const fs::path& folder);

// Where a picture has ink, [x0, x1) × [y0, y1); all zero for none.
struct InkBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Where libass draws the ASS script text `script` on a `width`×`height`
// picture at each of the times `at_ms` (the script's clock, milliseconds):
// how text is measured before it is placed. Nothing when libass cannot be
// loaded or the script cannot be read.
std::optional<std::vector<InkBox>> script_ink(const std::string& script, int width, int height,
                                              const std::vector<long long>& at_ms);

}  // namespace orvy::worker
