/*
 * Turns render options into a join style and an even picture size, fixing the shorter side first
 * and deriving the other from the shape.
 */
#include "render/render_options.h"

#include <algorithm>
#include <cmath>

namespace orvy::worker {

std::string join_style(const std::string& joins) { return joins == "fade" ? "fade" : "cut"; }

std::pair<int, int> output_size(const std::string& format, const std::string& size, int src_w, int src_h) {
  // Halving before rounding gives the nearest even number: 853.33 becomes 854.
  auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); };
  src_w = std::max(2, src_w);
  src_h = std::max(2, src_h);
  int short_side = std::min(src_w, src_h);
  int base = size == "1080" ? 1080 : size == "720" ? 720 : std::min(short_side, 2160);
  if (format == "16:9") return {even(base * 16.0 / 9.0), even(base)};
  if (format == "9:16") return {even(base), even(base * 16.0 / 9.0)};
  if (format == "1:1") return {even(base), even(base)};
  // The clamps above keep this divisor nonzero; 1920×1080 at "720" gives 2/3, so 1280×720.
  double k = static_cast<double>(base) / short_side;
  return {even(src_w * k), even(src_h * k)};
}

}  // namespace orvy::worker
