// One of the two translation units of the worker that see OpenCV (with
// sight.cpp): following one subject through frames.
#include "people/track.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace orvy::worker {

namespace {

// Below this likeness to the seeded patch the subject counts as lost.
constexpr double kLikeSeed = 0.4;
// A template match at least this good places the subject outright.
constexpr double kMatchesSeed = 0.6;

cv::Mat frame_mat(const FrameRun& run, size_t i) {
  // OpenCV only reads through this header; the bytes stay ours.
  return cv::Mat(run.height, run.width, CV_8UC3, const_cast<uint8_t*>(run.frames[i].data()));
}

cv::Rect to_rect(const FrameBox& box, int width, int height) {
  int x0 = std::clamp(static_cast<int>(std::lround(box[0] * width)), 0, width - 1);
  int y0 = std::clamp(static_cast<int>(std::lround(box[1] * height)), 0, height - 1);
  int x1 = std::clamp(static_cast<int>(std::lround(box[2] * width)), x0 + 1, width);
  int y1 = std::clamp(static_cast<int>(std::lround(box[3] * height)), y0 + 1, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// The part of `r` inside the picture; empty when none is.
cv::Rect inside(const cv::Rect& r, int width, int height) { return r & cv::Rect(0, 0, width, height); }

FrameBox to_box(const cv::Rect& r, int width, int height) {
  return {static_cast<double>(r.x) / width, static_cast<double>(r.y) / height,
          static_cast<double>(r.x + r.width) / width, static_cast<double>(r.y + r.height) / height};
}

// Hue and saturation histogram of a patch, normalised.
cv::Mat look_of(const cv::Mat& frame, const cv::Rect& r) {
  cv::Mat hsv;
  cv::cvtColor(frame(r), hsv, cv::COLOR_BGR2HSV);
  int channels[] = {0, 1};
  int bins[] = {30, 32};
  float hue[] = {0, 180}, sat[] = {0, 256};
  const float* ranges[] = {hue, sat};
  cv::Mat hist;
  cv::calcHist(&hsv, 1, channels, cv::Mat(), hist, 2, bins, ranges);
  cv::normalize(hist, hist, 1, 0, cv::NORM_L1);
  return hist;
}

// The seeded subject with a margin of its surroundings: its edges against the
// background make a template that still matches when the subject is plain.
struct Template {
  cv::Mat patch;
  cv::Point offset;  // the subject's top-left corner inside the patch
};

Template template_of(const cv::Mat& frame, const cv::Rect& subject) {
  cv::Rect wide(subject.x - subject.width / 4, subject.y - subject.height / 4, subject.width + subject.width / 2,
                subject.height + subject.height / 2);
  wide = inside(wide, frame.cols, frame.rows);
  return {frame(wide).clone(), subject.tl() - wide.tl()};
}

// Looks for the template near `guess`; the subject's box where it matched
// best and how well (-1 when there was no room to look).
std::pair<cv::Rect, double> match_near(const cv::Mat& frame, const Template& t, const cv::Rect& guess,
                                       const cv::Size& subject) {
  cv::Rect area(guess.x - t.offset.x - subject.width, guess.y - t.offset.y - subject.height,
                t.patch.cols + 2 * subject.width, t.patch.rows + 2 * subject.height);
  area = inside(area, frame.cols, frame.rows);
  if (area.width < t.patch.cols || area.height < t.patch.rows) return {{}, -1};
  cv::Mat scores;
  cv::matchTemplate(frame(area), t.patch, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
  if (!std::isfinite(best)) return {{}, -1};
  return {cv::Rect(area.tl() + at + t.offset, subject), best};
}

// How much two boxes overlap: intersection over union.
double overlap(const cv::Rect& a, const cv::Rect& b) {
  double both = (a & b).area();
  double either = a.area() + b.area() - both;
  return either > 0 ? both / either : 0;
}

// Follows from `from` (where the box is known) towards `to` (exclusive of
// `from`, inclusive of `to`), one frame at a time in the given direction. The
// tracker proposes where the subject went; the seeded template pins it down
// and pulls the tracker back when it drifts.
void follow(const FrameRun& run, size_t from, const FrameBox& seed, long to, int step, SubjectTrack& out,
            const std::function<void()>& tick) {
  cv::Rect start = to_rect(seed, run.width, run.height);
  cv::Mat first = frame_mat(run, from);
  cv::Mat seed_look = look_of(first, start);
  Template seed_patch = template_of(first, start);
  cv::Ptr<cv::TrackerMIL> tracker = cv::TrackerMIL::create();
  tracker->init(first, start);
  cv::Rect last = start;  // where the subject was last seen
  for (long i = static_cast<long>(from) + step; step > 0 ? i <= to : i >= to; i += step) {
    cv::Mat frame = frame_mat(run, static_cast<size_t>(i));
    cv::Rect found;
    bool ok = tracker->update(frame, found);
    auto [matched, score] = match_near(frame, seed_patch, ok ? found : last, start.size());
    std::optional<cv::Rect> subject;
    if (score >= kMatchesSeed) {
      subject = matched;
      if (!ok || overlap(matched, found) < 0.6) {
        tracker = cv::TrackerMIL::create();
        tracker->init(frame, matched);
      }
    } else if (ok) {
      // Lost: the box left the picture, or the patch no longer looks like the subject.
      cv::Rect seen = inside(found, run.width, run.height);
      if (seen.area() > 0 && seen.area() * 2 >= found.area() &&
          cv::compareHist(seed_look, look_of(frame, seen), cv::HISTCMP_CORREL) >= kLikeSeed)
        subject = seen;
    }
    if (subject) {
      cv::Rect seen = inside(*subject, run.width, run.height);
      out.boxes[static_cast<size_t>(i)] = to_box(seen, run.width, run.height);
      if (seen.area() > 0) last = seen;
    }
    if (tick) tick();
  }
}

}  // namespace

SubjectTrack track_subject(const FrameRun& run, const std::vector<TrackSeed>& seeds,
                           const std::function<void(size_t done)>& on_frame) {
  SubjectTrack out;
  out.boxes.resize(run.frames.size());
  if (run.frames.empty() || seeds.empty()) return out;
  size_t done = 0;
  auto tick = [&] {
    ++done;
    if (on_frame) on_frame(done);
  };
  for (size_t s = 0; s < seeds.size(); ++s) {
    const TrackSeed& seed = seeds[s];
    out.boxes[seed.frame] = seed.box;
    tick();
    long last = s + 1 < seeds.size() ? static_cast<long>(seeds[s + 1].frame) - 1 : static_cast<long>(run.frames.size()) - 1;
    if (last > static_cast<long>(seed.frame)) follow(run, seed.frame, seed.box, last, +1, out, tick);
    if (s == 0 && seed.frame > 0) follow(run, seed.frame, seed.box, 0, -1, out, tick);
  }
  return out;
}

}  // namespace orvy::worker
