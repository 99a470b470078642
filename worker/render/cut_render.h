// Rendering a cut: pieces of source videos, one after another, shaped to the
// output picture, with the look's captions, hook text, end card, logo,
// progress bar and music, through ffmpeg. Highlight cuts, saved clips and
// recuts all go through here.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/video_signals.h"
#include "core/result.h"
#include "render/render_options.h"

namespace orvy::worker {

// How long the end card is held after the last piece, in seconds.
inline constexpr double kEndCardSeconds = 2.0;

// The look's measures, which the interface's preview draws with too. A
// `fit` picture stands over a copy of itself that is this much larger than
// covering the frame, blurred by this share of the frame's width and
// darkened to this brightness. The logo in its corner is this opaque; the
// end card is a veil this dark over the last picture, its logo this share of
// the width wide with its middle this far down.
inline constexpr double kFillScale = 1.1, kFillBlurShare = 0.05, kFillBrightness = 0.7;
inline constexpr double kLogoOpacity = 0.9;
inline constexpr double kCardVeil = 0.62, kCardLogoShare = 0.32, kCardLogoY = 0.42;

// One stretch of a source.
struct RenderPiece {
  const Source* src;
  double start_s, length_s;
  // Where the picture is aimed when it is cropped to the output shape: the
  // horizontal and vertical centre as fractions of the picture, sampled
  // `aim_fps` times a second from the piece's start (a held subject). Empty:
  // the centre.
  std::vector<std::array<double, 2>> aim = {};
  double aim_fps = 0;
  // An arrow drawn over this box (fractions of the picture): the featured
  // person, when the look asks for a mark.
  std::optional<std::array<double, 4>> mark = {};
};

// The look's logo can be drawn: an absolute path to a file, in a corner
// other than "off". Never fails.
bool has_logo(const RenderOptions& o);

// The cut ends on a card: a subscribe card, or a logo card with a logo or
// a line of text to show. Never fails.
bool ends_on_card(const RenderOptions& o);

// The largest side of a logo picture Orvy draws: at a fifth of a 4K frame's
// width a logo needs well under this, and a picture decoded whole costs four
// bytes a pixel.
inline constexpr uint32_t kMaxLogoSide = 4096;

// The logo picture at `path` may be handed to ffmpeg: a PNG, JPEG or WebP
// file whose header states a size of at most kMaxLogoSide a side. Fails
// with a sentence otherwise; reads only the file's first bytes.
Result<void> check_logo_picture(const std::string& path);

// `text` as one option value inside a filter graph: escaped for the option
// parser, then again for the graph parser, so that any text reaches the
// filter as it is (white space at its ends included), but for NUL bytes,
// which are left out. Never fails.
std::string filter_value(const std::string& text);

// Renders the pieces one after another into `out` (an mp4 written whole by
// ffmpeg; the caller renames it into place). `frame` "fit" shows the whole
// picture over a blurred copy filling the output shape, anything else fills
// it with the picture. `on_time` gets the seconds
// written so far. `alongside`: how many renders run side by side, this one
// among them. Fails with check_logo_picture's sentence for a logo it would
// draw, or with ffmpeg's words.
// REQUIRES: pieces is not empty.
Result<void> render_cut(const fs::path& ffmpeg, const std::vector<RenderPiece>& pieces, const RenderOptions& o,
                        const std::string& frame, const fs::path& out, const std::function<void(double)>& on_time,
                        int alongside = 1);

}  // namespace orvy::worker
