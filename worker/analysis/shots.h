// Shot changes: where one shot ends and the next begins, found frame by frame
// from small pictures of the video.
#pragma once
#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

namespace orvy::worker {

// Feed it every frame of a video in order; it answers the frames that open a
// new shot. Each frame is judged against a rolling average of the recent
// frames of its own shot (colour content and picture change), so a cut into
// sustained motion stands out against the calm before it, and motion that
// goes on inside one shot does not read as a cut.
class ShotDetector {
 public:
  // REQUIRES: width, height > 0; frames of width*height*3 bytes (RGB24).
  ShotDetector(int width, int height, double fps);

  // Judges the next frame. Answers true when it opens a new shot (never the
  // first frame). A frame of the wrong size is skipped and answers false.
  bool feed(std::string_view rgb);

  // Indices (from 0) of the frames that opened a new shot so far, ascending.
  const std::vector<size_t>& changes() const { return changes_; }
  // The same as times in seconds (index / fps).
  std::vector<double> change_times() const;

 private:
  static constexpr int kHueBins = 12, kGreyBins = 4, kValueBins = 16;
  static constexpr int kBins = kHueBins + kGreyBins + kValueBins;
  using Histogram = std::vector<double>;

  Histogram histogram_of(const std::vector<unsigned char>& hsv) const;
  void start_shot(const Histogram& h);

  int width_, height_;
  double fps_;
  size_t window_;     // frames in the rolling average
  size_t min_shot_;   // frames a shot lasts at least
  size_t index_ = 0;  // of the next frame
  size_t shot_start_ = 0;
  std::vector<unsigned char> last_hsv_, hsv_;
  std::deque<Histogram> recent_;
  Histogram recent_sum_;
  std::deque<double> recent_change_, recent_colour_;
  std::vector<size_t> changes_;
};

}  // namespace orvy::worker
