// One of the two translation units of the worker that see OpenCV (with
// track.cpp): faces and figures in pictures, how people look, their pictures.
#include "people/sight.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <fmt/format.h>

namespace orvy::worker {

namespace {

// Detection runs on pictures of about this width: faces of a person talking
// to the camera are far above the cascades' smallest size there.
constexpr int kMinFace = 24;
// Frontal faces are looked for at sizes this far apart, and a face needs this
// many overlapping hits: a finer step finds hardly more faces at 1.4 times the
// work. The profile cascade, which looks only where no face looks at the
// camera, keeps the finer step.
constexpr double kFaceStep = 1.2, kProfileStep = 1.15;
constexpr int kFaceHits = 5, kProfileHits = 6;
// The people detector looks at pictures at most this wide first: it finds
// people taller than about a third of such a picture.
constexpr int kFigureWidth = 400;
// Its window is 64 by 128 pixels and the figures it was taught on are about
// 96 pixels tall in it; each look steps down in size by this factor.
constexpr double kWindowFigure = 96, kFigureStep = 1.15;
// Someone at least this share of the picture's height tall makes it a medium
// or close shot: whoever is far behind them is not what the picture is about,
// and the enlarged look (about as dear as all other looks together) is spared.
constexpr double kCloseShot = 0.4;
// Hue bins, saturation bins and grey-level bins of one half of an appearance.
constexpr int kHueBins = 12, kSatBins = 4, kGreyBins = 8;
constexpr int kHalfSize = kHueBins * kSatBins + kGreyBins;
// Below this saturation (0..255) a pixel counts as grey: its hue says nothing.
constexpr int kGreySaturation = 40;

cv::Mat mat_of(const Picture& p) {
  // OpenCV only reads through this header; the bytes stay the caller's.
  return cv::Mat(p.height, p.width, CV_8UC3, const_cast<uint8_t*>(p.bgr));
}

cv::Rect rect_of(const FrameBox& box, int width, int height) {
  int x0 = std::clamp(static_cast<int>(std::floor(box[0] * width)), 0, width);
  int y0 = std::clamp(static_cast<int>(std::floor(box[1] * height)), 0, height);
  int x1 = std::clamp(static_cast<int>(std::ceil(box[2] * width)), 0, width);
  int y1 = std::clamp(static_cast<int>(std::ceil(box[3] * height)), 0, height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

FrameBox clamp_box(double x0, double y0, double x1, double y1) {
  auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
  return {c(x0), c(y0), c(x1), c(y1)};
}

// Head and shoulders around a face: the face sits in the upper middle.
FrameBox person_around_face(const cv::Rect& f, int width, int height) {
  const double w = f.width, h = f.height;
  return clamp_box((f.x - 0.6 * w) / width, (f.y - 0.35 * h) / height, (f.x + 1.6 * w) / width,
                   (f.y + 2.6 * h) / height);
}

double iou_rect(const cv::Rect& a, const cv::Rect& b) {
  double inter = (a & b).area();
  double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

std::filesystem::path cascades_dir() {
  const char* dir = std::getenv("ORVY_CASCADES_DIR");
  if (dir && dir[0] == '/') return dir;
  return "/usr/share/opencv4/haarcascades";
}

void detect_on_calling_threads() { cv::setNumThreads(1); }

struct PeopleFinder::Detectors {
  cv::CascadeClassifier frontal, profile;
  cv::HOGDescriptor figures;
};

PeopleFinder::PeopleFinder(std::unique_ptr<Detectors> d) : d_(std::move(d)) {}
PeopleFinder::PeopleFinder(PeopleFinder&&) noexcept = default;
PeopleFinder& PeopleFinder::operator=(PeopleFinder&&) noexcept = default;
PeopleFinder::~PeopleFinder() = default;

Result<PeopleFinder> PeopleFinder::load() {
  auto d = std::make_unique<Detectors>();
  const auto dir = cascades_dir();
  for (auto [cascade, name] : {std::pair{&d->frontal, "haarcascade_frontalface_alt2.xml"},
                               std::pair{&d->profile, "haarcascade_profileface.xml"}}) {
    const auto path = dir / name;
    bool loaded = false;
    try {
      loaded = cascade->load(path.string());
    } catch (const cv::Exception&) {
      loaded = false;
    }
    if (!loaded)
      return fail(fmt::format("Orvy could not load its face finder ({}). Install the opencv-data package.",
                              path.string()));
  }
  d->figures.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
  return PeopleFinder(std::move(d));
}

std::vector<PersonSighting> PeopleFinder::find(const Picture& picture, double video_scale) const {
  const int W = picture.width, H = picture.height;
  cv::Mat gray;
  cv::cvtColor(mat_of(picture), gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);
  // A face taller than most of the picture is a pattern, not a face.
  const cv::Size max_face(H * 6 / 10, H * 6 / 10);

  struct Face {
    cv::Rect rect;
    double score;
    bool frontal;
  };
  std::vector<Face> faces;
  {
    std::vector<cv::Rect> found;
    std::vector<int> hits;
    d_->frontal.detectMultiScale(gray, found, hits, kFaceStep, kFaceHits, 0, cv::Size(kMinFace, kMinFace), max_face);
    for (size_t i = 0; i < found.size(); ++i)
      faces.push_back({found[i], std::min(1.0, 0.55 + 0.03 * (i < hits.size() ? hits[i] : 0)), true});
  }
  // The profile cascade knows faces turned one way; the mirrored picture gives
  // the other. It is the dearest detector by far (three times the frontal
  // one, both ways), so it only looks when no face looks at the camera.
  const bool someone_faces_camera = !faces.empty();
  for (bool mirrored : {false, true}) {
    if (someone_faces_camera) break;
    // The mirrored picture is a copy: flipping into a header of `gray` would
    // mirror the picture every later look sees.
    cv::Mat look;
    if (mirrored) cv::flip(gray, look, 1);
    else look = gray;
    std::vector<cv::Rect> found;
    std::vector<int> hits;
    d_->profile.detectMultiScale(look, found, hits, kProfileStep, kProfileHits, 0, cv::Size(kMinFace, kMinFace), max_face);
    for (size_t i = 0; i < found.size(); ++i) {
      cv::Rect r = found[i];
      if (mirrored) r.x = W - r.x - r.width;
      bool known = std::any_of(faces.begin(), faces.end(), [&](const Face& f) { return iou_rect(f.rect, r) > 0.3; });
      if (!known) faces.push_back({r, std::min(1.0, 0.45 + 0.03 * (i < hits.size() ? hits[i] : 0)), false});
    }
  }

  // One person, one box: of faces whose people overlap, the surest stays.
  std::stable_sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.score > b.score; });
  std::vector<PersonSighting> out;
  std::vector<Face> kept;
  for (const auto& f : faces) {
    const FrameBox box = person_around_face(f.rect, W, H);
    if (std::any_of(out.begin(), out.end(), [&](const PersonSighting& o) { return box_iou(o.box, box) > 0.3; })) continue;
    out.push_back({box, f.score, f.frontal});
    kept.push_back(f);
  }
  faces = std::move(kept);

  // Whole figures the people detector finds; a figure that holds a face is
  // that face's person already. The first look is at a smaller picture: the
  // people detector is the dearest part of a scan, and people who fill much
  // of the picture are found there.
  struct Figure {
    cv::Rect rect;
    double weight;
  };
  std::vector<Figure> figures;
  auto look_for_figures = [&](double scale, int levels, double threshold) {
    cv::Mat look = gray;
    if (scale != 1.0)
      cv::resize(gray, look, cv::Size(), scale, scale, scale < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (look.cols < 64 || look.rows < 128) return;
    std::vector<cv::Rect> found;
    std::vector<double> weights;
    d_->figures.nlevels = levels;
    d_->figures.detectMultiScale(look, found, weights, threshold, cv::Size(8, 8), cv::Size(0, 0), kFigureStep, 2.0);
    for (size_t i = 0; i < found.size(); ++i) {
      const cv::Rect& f = found[i];
      cv::Rect fig = cv::Rect(static_cast<int>(f.x / scale), static_cast<int>(f.y / scale),
                              static_cast<int>(f.width / scale), static_cast<int>(f.height / scale)) &
                     cv::Rect(0, 0, W, H);
      if (fig.area() <= 0) continue;
      const double w = i < weights.size() ? weights[i] : 0.5;
      // The same person seen at two sizes: the surer sighting stays.
      auto same = std::find_if(figures.begin(), figures.end(), [&](const Figure& o) { return iou_rect(o.rect, fig) > 0.4; });
      if (same == figures.end()) figures.push_back({fig, w});
      else if (w > same->weight) *same = {fig, w};
    }
  };
  const double shrink = W > kFigureWidth ? static_cast<double>(kFigureWidth) / W : 1.0;
  look_for_figures(shrink, cv::HOGDescriptor().nlevels, 0.5);

  // People far away are smaller than the detector's window there. Unless
  // someone fills the picture, look again on a picture enlarged until a
  // person kSmallestFigure video pixels tall fills the window, down to the
  // size the first look began at.
  const bool close_shot =
      std::any_of(out.begin(), out.end(), [](const PersonSighting& s) { return s.box[3] - s.box[1] >= kCloseShot; }) ||
      std::any_of(figures.begin(), figures.end(), [&](const Figure& f) { return f.rect.height >= kCloseShot * H; });
  const double wanted = kWindowFigure * std::max(video_scale, 1e-3) / kSmallestFigure;
  const double enlarge = std::min(wanted, std::sqrt(kFigureLookPixels / (static_cast<double>(W) * H)));
  if (!close_shot && enlarge > shrink * kFigureStep) {
    const int levels = static_cast<int>(std::ceil(std::log(enlarge / shrink) / std::log(kFigureStep)));
    look_for_figures(enlarge, levels, 0.3);
  }

  for (const auto& [fig, w] : figures) {
    bool explained = std::any_of(faces.begin(), faces.end(), [&](const Face& f) {
      cv::Point c(f.rect.x + f.rect.width / 2, f.rect.y + f.rect.height / 2);
      return fig.contains(c);
    });
    if (explained) continue;
    out.push_back({clamp_box(static_cast<double>(fig.x) / W, static_cast<double>(fig.y) / H,
                             static_cast<double>(fig.x + fig.width) / W, static_cast<double>(fig.y + fig.height) / H),
                   std::clamp(0.4 + 0.2 * w, 0.0, 1.0), false});
  }
  std::sort(out.begin(), out.end(), [](const PersonSighting& a, const PersonSighting& b) {
    return a.box[0] != b.box[0] ? a.box[0] < b.box[0] : a.box[1] < b.box[1];
  });
  return out;
}

Appearance appearance_of(const Picture& picture, const FrameBox& box) {
  cv::Rect r = rect_of(box, picture.width, picture.height);
  if (r.width < 2 || r.height < 2) return {};
  cv::Mat hsv;
  cv::cvtColor(mat_of(picture)(r), hsv, cv::COLOR_BGR2HSV);
  Appearance out(2 * kHalfSize, 0.0f);
  std::array<double, 2> totals{0, 0};
  // A band at each side of the box is mostly background: only the middle counts.
  const int x0 = hsv.cols / 6, x1 = hsv.cols - hsv.cols / 6;
  for (int y = 0; y < hsv.rows; ++y) {
    const int half = y < hsv.rows / 2 ? 0 : 1;
    const auto* row = hsv.ptr<cv::Vec3b>(y);
    for (int x = x0; x < x1; ++x) {
      const auto& px = row[x];
      size_t bin;
      if (px[1] < kGreySaturation) {
        bin = kHueBins * kSatBins + std::min(kGreyBins - 1, px[2] * kGreyBins / 256);
      } else {
        int hue = std::min(kHueBins - 1, px[0] * kHueBins / 180);
        int sat = std::min(kSatBins - 1, (px[1] - kGreySaturation) * kSatBins / (256 - kGreySaturation));
        bin = static_cast<size_t>(hue * kSatBins + sat);
      }
      out[half * kHalfSize + bin] += 1.0f;
      totals[half] += 1;
    }
  }
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < kHalfSize; ++i)
      out[half * kHalfSize + i] = totals[half] > 0 ? static_cast<float>(out[half * kHalfSize + i] / totals[half]) : 0.0f;
  return out;
}

double likeness(const Appearance& a, const Appearance& b) {
  if (a.empty() || a.size() != b.size() || a.size() != 2 * kHalfSize) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::sqrt(std::max(0.0f, a[i]) * std::max(0.0f, b[i]));
  return std::clamp(sum / 2.0, 0.0, 1.0);
}

namespace {

// libjpeg reports a fault through this, never by ending the process.
struct JpegFault {
  jpeg_error_mgr base;
  std::jmp_buf back;
};

// A JPEG of a packed BGR picture, at `quality` (0..100). Empty when it
// cannot be made.
std::string jpeg_of_bgr(const uint8_t* bgr, int width, int height, int quality) {
  jpeg_compress_struct c{};
  JpegFault fault;
  c.err = jpeg_std_error(&fault.base);
  fault.base.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFault*>(info->err)->back, 1); };
  fault.base.output_message = [](j_common_ptr) {};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor lives between here and the jump back.
  if (setjmp(fault.back)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgr + static_cast<size_t>(c.next_scanline) * static_cast<size_t>(width) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return bytes;
}

}  // namespace

std::string jpeg_of(const Picture& picture, const FrameBox& box, int max_height) {
  const double mw = (box[2] - box[0]) * 0.1, mh = (box[3] - box[1]) * 0.1;
  cv::Rect r = rect_of(clamp_box(box[0] - mw, box[1] - mh, box[2] + mw, box[3] + mh), picture.width, picture.height);
  if (r.width < 2 || r.height < 2) return {};
  cv::Mat crop = mat_of(picture)(r), small;
  if (r.height > max_height) {
    double f = static_cast<double>(max_height) / r.height;
    cv::resize(crop, small, cv::Size(std::max(1, static_cast<int>(std::lround(r.width * f))), max_height), 0, 0,
               cv::INTER_AREA);
  } else {
    small = crop;
  }
  if (!small.isContinuous()) small = small.clone();
  return jpeg_of_bgr(small.data, small.cols, small.rows, 82);
}

double box_iou(const FrameBox& a, const FrameBox& b) {
  const double iw = std::max(0.0, std::min(a[2], b[2]) - std::max(a[0], b[0]));
  const double ih = std::max(0.0, std::min(a[3], b[3]) - std::max(a[1], b[1]));
  const double inter = iw * ih;
  const double uni = std::max(0.0, a[2] - a[0]) * std::max(0.0, a[3] - a[1]) +
                     std::max(0.0, b[2] - b[0]) * std::max(0.0, b[3] - b[1]) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace orvy::worker
