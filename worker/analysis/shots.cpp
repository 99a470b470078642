/*
 * Turns each small RGB picture into HSV, sums it up as a colour histogram, and calls a new shot
 * when it departs sharply from the recent frames of the current one. Two measures feed that
 * decision: distance from the shot's average histogram, and pixel change from the frame before.
 * Both are weighed against their own recent means, which start afresh at each cut. Frames must
 * arrive in order, since every accepted one becomes the reference for the next.
 */
#include "analysis/shots.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace orvy::worker {

namespace {

// RGB24 to HSV, each 0..255 (hue wraps around at 256).
void to_hsv(std::string_view rgb, std::vector<unsigned char>& hsv) {
  const size_t n = rgb.size() / 3;
  hsv.resize(n * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(rgb.data());
  for (size_t i = 0; i < n; ++i) {
    int r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
    int mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    int h = 0;
    if (d > 0) {
      // Six sectors of 256/6 each.
      double sector = mx == r ? static_cast<double>(g - b) / d : mx == g ? 2.0 + static_cast<double>(b - r) / d
                                                                       : 4.0 + static_cast<double>(r - g) / d;
      // The mask wraps negative sectors: pure magenta gives -1, so -43, which becomes 213.
      h = static_cast<int>(std::lround(sector * 256.0 / 6.0)) & 255;
    }
    hsv[3 * i] = static_cast<unsigned char>(h);
    hsv[3 * i + 1] = static_cast<unsigned char>(mx ? d * 255 / mx : 0);
    hsv[3 * i + 2] = static_cast<unsigned char>(mx);
  }
}

double mean_of(const std::deque<double>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

}  // namespace

ShotDetector::ShotDetector(int width, int height, double fps)
    : width_(std::max(1, width)), height_(std::max(1, height)), fps_(fps > 0 ? fps : 25.0) {
  // At 25 fps the window is 13 frames and the shortest shot 10; the floor of 3 holds at very low
  // rates.
  window_ = std::max<size_t>(3, static_cast<size_t>(std::lround(fps_ * 0.5)));
  min_shot_ = std::max<size_t>(3, static_cast<size_t>(std::lround(fps_ * 0.4)));
}

ShotDetector::Histogram ShotDetector::histogram_of(const std::vector<unsigned char>& hsv) const {
  // Colour part: hue of the coloured pixels, brightness of the grey ones;
  // brightness part: every pixel. Each part sums to 1.
  Histogram h(kBins, 0.0);
  const size_t n = hsv.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    int hue = hsv[3 * i], sat = hsv[3 * i + 1], val = hsv[3 * i + 2];
    // Hue is unstable in dark or pale pixels, so those count by brightness instead.
    if (sat >= 50 && val >= 40) h[hue * kHueBins / 256] += 1;
    else h[kHueBins + val * kGreyBins / 256] += 1;
    h[kHueBins + kGreyBins + val * kValueBins / 256] += 1;
  }
  if (n > 0)
    for (double& v : h) v /= static_cast<double>(n);
  return h;
}

void ShotDetector::start_shot(const Histogram& h) {
  // Seeding with the opening frame keeps recent_ from being empty, which the division in feed
  // relies on.
  shot_start_ = index_;
  recent_.clear();
  recent_.push_back(h);
  recent_sum_ = h;
  recent_change_.clear();
  recent_colour_.clear();
}

bool ShotDetector::feed(std::string_view rgb) {
  // A skipped frame does not advance index_, so later frames number as if it never came.
  if (rgb.size() != static_cast<size_t>(width_) * height_ * 3) return false;
  to_hsv(rgb, hsv_);
  Histogram h = histogram_of(hsv_);
  bool cut = false;
  if (index_ == 0) {
    start_shot(h);
  } else {
    // How far the colours are from the shot's recent average (0..1).
    double colour = 0;
    const double k = 1.0 / static_cast<double>(recent_.size());
    for (int b = 0; b < kBins; ++b) colour += std::abs(h[b] - recent_sum_[b] * k);
    // Both histograms sum to 2, so their absolute differences reach at most 4.
    colour /= 4.0;
    // How much the picture changed from the frame before (0..1); hue counts
    // only as far as both pixels have colour.
    const size_t n = hsv_.size() / 3;
    long sum = 0;
    for (size_t i = 0; i < n; ++i) {
      int dh = std::abs(static_cast<int>(hsv_[3 * i]) - last_hsv_[3 * i]);
      // Hues 250 and 5 are 11 apart, not 245; doubling stretches the 0..128 range to about that of
      // the other channels.
      dh = std::min(dh, 256 - dh) * 2;
      int sat = std::min(hsv_[3 * i + 1], last_hsv_[3 * i + 1]);
      sum += dh * sat / 255 + std::abs(static_cast<int>(hsv_[3 * i + 1]) - last_hsv_[3 * i + 1]) +
             std::abs(static_cast<int>(hsv_[3 * i + 2]) - last_hsv_[3 * i + 2]);
    }
    double change = n ? static_cast<double>(sum) / (3.0 * 255.0 * static_cast<double>(n)) : 0.0;
    if (index_ - shot_start_ >= min_shot_) {
      const double usual_colour = mean_of(recent_colour_), usual_change = mean_of(recent_change_);
      // With a usual change of 0.05, a frame needs 0.21, plus some colour shift, so same-coloured
      // motion is no cut.
      cut = (colour >= 0.25 && colour >= 2.5 * usual_colour + 0.10) ||
            (change >= 0.15 && change >= 3.0 * usual_change + 0.06 && colour >= 0.06);
    }
    if (cut) {
      changes_.push_back(index_);
      start_shot(h);
    } else {
      recent_.push_back(h);
      // The running sum must match recent_ exactly, so a histogram is subtracted before it is
      // dropped.
      for (int b = 0; b < kBins; ++b) recent_sum_[b] += h[b];
      if (recent_.size() > window_) {
        for (int b = 0; b < kBins; ++b) recent_sum_[b] -= recent_.front()[b];
        recent_.pop_front();
      }
      recent_colour_.push_back(colour);
      recent_change_.push_back(change);
      if (recent_colour_.size() > window_) recent_colour_.pop_front();
      if (recent_change_.size() > window_) recent_change_.pop_front();
    }
  }
  // Swapping keeps this picture for the next comparison and reuses the old buffer.
  last_hsv_.swap(hsv_);
  ++index_;
  return cut;
}

std::vector<double> ShotDetector::change_times() const {
  std::vector<double> out;
  out.reserve(changes_.size());
  for (size_t f : changes_) out.push_back(static_cast<double>(f) / fps_);
  return out;
}

}  // namespace orvy::worker
