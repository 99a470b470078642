// One of the translation units of the worker that see OpenCV (with track.cpp,
// and faces.cpp and animals.cpp for its DNN module): faces and figures in
// pictures, how people look, their pictures.
#include "people/sight.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
// The people detector looks at the equalised picture, in which the
// encoder's noise on a nearly flat area (a plain gradient, an empty sky)
// is lifted to full contrast, and it finds figures in that noise. A figure
// whose box in the picture as it came has a mean gradient (Sobel, in grey
// levels) under this is noise: on 2,400 plain gradients such boxes measured
// 0.5 to 2.2, while people in a street scene dimmed to a twelfth of its
// contrast still measure 4 or more.
constexpr double kFlatFigure = 3.0;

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

// The mean gradient magnitude over `area` of `gray`.
double mean_gradient(const cv::Mat& gray, const cv::Rect& area) {
  cv::Mat gx, gy, magnitude;
  cv::Sobel(gray(area), gx, CV_32F, 1, 0);
  cv::Sobel(gray(area), gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return cv::mean(magnitude)[0];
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
  std::optional<FaceDescriber> describer;
};

PeopleFinder::PeopleFinder(std::unique_ptr<Detectors> d) : d_(std::move(d)) {}
PeopleFinder::PeopleFinder(PeopleFinder&&) noexcept = default;
PeopleFinder& PeopleFinder::operator=(PeopleFinder&&) noexcept = default;
PeopleFinder::~PeopleFinder() = default;

Result<PeopleFinder> PeopleFinder::load(const std::filesystem::path& face_model) {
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
  auto describer = FaceDescriber::load(face_model);
  if (!describer) return fail(describer.error());
  d->describer.emplace(std::move(*describer));
  return PeopleFinder(std::move(d));
}

std::vector<PersonSighting> PeopleFinder::find(const Picture& picture, double video_scale, bool describe) const {
  const int W = picture.width, H = picture.height;
  cv::Mat as_it_came, gray;
  cv::cvtColor(mat_of(picture), as_it_came, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(as_it_came, gray);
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
    // Faces in profile are not described: the describer was taught on faces
    // that look at the camera, and a profile would seem someone else.
    FaceDescription described;
    FrameBox face_box{};
    if (f.frontal) {
      face_box = clamp_box(static_cast<double>(f.rect.x) / W, static_cast<double>(f.rect.y) / H,
                           static_cast<double>(f.rect.x + f.rect.width) / W,
                           static_cast<double>(f.rect.y + f.rect.height) / H);
      if (describe) described = d_->describer->describe(picture, face_box);
    }
    out.push_back({box, f.score, f.frontal, true, std::move(described), face_box});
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
      if (fig.area() <= 0 || mean_gradient(as_it_came, fig) < kFlatFigure) continue;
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
                   std::clamp(0.4 + 0.2 * w, 0.0, 1.0), false, false});
  }
  std::sort(out.begin(), out.end(), [](const PersonSighting& a, const PersonSighting& b) {
    return a.box[0] != b.box[0] ? a.box[0] < b.box[0] : a.box[1] < b.box[1];
  });
  return out;
}

namespace {

// A part of a person's box, in fractions of the box: left, top, right, bottom.
using Part = std::array<double, 4>;

// Where the clothes and the head are in a box. The people detector's boxes
// have a margin round the figure (an eighth above the head, a fifth at each
// side); the head takes the next eighth, the clothes of the upper body lie
// between the shoulders and the hips, the legs' below. A box drawn around a
// face has the face in its upper middle (person_around_face: from 0.27 to
// 0.73 across, 0.12 to 0.46 down) with the hair above it, and the shoulders
// and chest below.
constexpr Part kFigureUpper{0.3, 0.24, 0.7, 0.52}, kFigureLower{0.32, 0.56, 0.68, 0.86},
    kFigureHead{0.4, 0.11, 0.6, 0.22};
constexpr Part kFaceUpper{0.12, 0.62, 0.88, 1.0}, kFaceHead{0.3, 0.03, 0.7, 0.42};
constexpr size_t kHeadPart = 2;
// The share of a head's colours that must stand out from its surroundings.
constexpr double kSeenHead = 0.45;

// Lab bins: lightness in kLightBins over 0..255, each colour axis in
// kColourBins over kColourReach on each side of grey.
constexpr int kLightBins = 6, kColourBins = 6;
constexpr double kColourReach = 36;
static_assert(kLookPartBins == static_cast<size_t>(kLightBins * kColourBins * kColourBins));

// Adds one Lab pixel to `bins`, shared between the nearest bins on each axis
// (a colour between two bins counts in both, so that a small shift of light
// does not move it out of its bin).
void add_soft(std::array<double, kLookPartBins>& bins, const cv::Vec3b& lab) {
  auto place = [](double v, double lo, double hi, int n, int& i0, double& f) {
    const double at = std::clamp((v - lo) / (hi - lo) * n - 0.5, 0.0, n - 1.0);
    i0 = std::min(n - 2, static_cast<int>(at));
    f = at - i0;
  };
  int l0, a0, b0;
  double fl, fa, fb;
  place(lab[0], 0, 256, kLightBins, l0, fl);
  place(lab[1], 128 - kColourReach, 128 + kColourReach, kColourBins, a0, fa);
  place(lab[2], 128 - kColourReach, 128 + kColourReach, kColourBins, b0, fb);
  for (int dl = 0; dl < 2; ++dl)
    for (int da = 0; da < 2; ++da)
      for (int db = 0; db < 2; ++db) {
        const double w = (dl ? fl : 1 - fl) * (da ? fa : 1 - fa) * (db ? fb : 1 - fb);
        bins[static_cast<size_t>(((l0 + dl) * kColourBins + a0 + da) * kColourBins + b0 + db)] += w;
      }
}

// The soft Lab histogram of `rect` of `lab`, not normalised.
std::array<double, kLookPartBins> histogram_of(const cv::Mat& lab, const cv::Rect& rect) {
  std::array<double, kLookPartBins> bins{};
  const cv::Rect r = rect & cv::Rect(0, 0, lab.cols, lab.rows);
  for (int y = r.y; y < r.y + r.height; ++y) {
    const auto* row = lab.ptr<cv::Vec3b>(y);
    for (int x = r.x; x < r.x + r.width; ++x) add_soft(bins, row[x]);
  }
  return bins;
}

// Share of a part's colours taken out for each unit of the same colour's
// share around the box: what the part has much more of than its
// surroundings is the person.
constexpr double kAroundWeight = 0.7;

// A box is seen without colour when fewer than this share of its pixels lie
// further than kColourless from grey on the Lab colour axes. Skin, lips and
// hair are far enough from grey in any colour picture; a picture made grey
// keeps a unit or two of colour from its compression.
constexpr double kColouredShare = 0.02;
constexpr int kColourless = 6;

bool without_colour(const cv::Mat& lab, const cv::Rect& rect) {
  const cv::Rect r = rect & cv::Rect(0, 0, lab.cols, lab.rows);
  int64_t coloured = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const auto* row = lab.ptr<cv::Vec3b>(y);
    for (int x = r.x; x < r.x + r.width; ++x)
      coloured += std::abs(row[x][1] - 128) + std::abs(row[x][2] - 128) > kColourless ? 1 : 0;
  }
  return static_cast<double>(coloured) < kColouredShare * r.area();
}

}  // namespace

Appearance appearance_of(const Picture& picture, const FrameBox& box, bool around_face) {
  cv::Rect r = rect_of(box, picture.width, picture.height);
  if (r.width < 2 || r.height < 2) return {};
  // The box and a band around it (a third of its width at the sides, a tenth
  // of its height above and below), in Lab.
  const int mx = std::max(2, r.width / 3), my = std::max(2, r.height / 10);
  const cv::Rect outer =
      cv::Rect(r.x - mx, r.y - my, r.width + 2 * mx, r.height + 2 * my) & cv::Rect(0, 0, picture.width, picture.height);
  cv::Mat lab;
  cv::cvtColor(mat_of(picture)(outer), lab, cv::COLOR_BGR2Lab);
  const cv::Rect inner(r.x - outer.x, r.y - outer.y, r.width, r.height);

  // What lies around the box: the outer band less the box. Beside and below
  // a head-and-shoulders box the same person goes on (their arms, the rest of
  // their clothes): there only the band beside and above the head, down to
  // the box's middle, is what is around them.
  const cv::Rect band =
      around_face ? cv::Rect(0, 0, lab.cols, inner.y + inner.height / 2) : cv::Rect(0, 0, lab.cols, lab.rows);
  auto around = histogram_of(lab, band);
  const auto boxed = histogram_of(lab, inner & band);
  double around_total = 0;
  for (size_t i = 0; i < kLookPartBins; ++i) around_total += (around[i] = std::max(0.0, around[i] - boxed[i]));

  Appearance out(kLookSize, 0.0f);  // no face described
  out[kGreyAt] = without_colour(lab, inner) ? 1.0f : 0.0f;
  const std::array<std::optional<Part>, kLookParts> parts =
      around_face ? std::array<std::optional<Part>, kLookParts>{kFaceUpper, std::nullopt, kFaceHead}
                  : std::array<std::optional<Part>, kLookParts>{kFigureUpper, kFigureLower, kFigureHead};
  for (size_t p = 0; p < kLookParts; ++p) {
    if (!parts[p]) continue;
    const Part& f = *parts[p];
    const cv::Rect part(inner.x + static_cast<int>(std::floor(f[0] * inner.width)),
                        inner.y + static_cast<int>(std::floor(f[1] * inner.height)),
                        std::max(1, static_cast<int>(std::ceil((f[2] - f[0]) * inner.width))),
                        std::max(1, static_cast<int>(std::ceil((f[3] - f[1]) * inner.height))));
    auto bins = histogram_of(lab, part);
    double total = 0;
    for (double v : bins) total += v;
    if (total <= 0) continue;
    double kept = 0;
    std::array<double, kLookPartBins> person{};
    for (size_t i = 0; i < kLookPartBins; ++i) {
      const double share = bins[i] / total;
      const double there = around_total > 0 ? around[i] / around_total : 0.0;
      kept += (person[i] = std::max(0.0, share - kAroundWeight * there));
    }
    // A part all of the colours around it (a figure in front of a wall of
    // its own colour) keeps its colours as they are; but a head mostly of
    // the colours around it is the ground behind a head the box missed (or
    // one too small to see), and says nothing. (All of the ground's colours
    // leave 1 - kAroundWeight.)
    if (p == kHeadPart && kept < kSeenHead) continue;
    if (kept < 0.2) {
      for (size_t i = 0; i < kLookPartBins; ++i) person[i] = bins[i] / total;
      kept = 1.0;
    }
    for (size_t i = 0; i < kLookPartBins; ++i) out[p * kLookPartBins + i] = static_cast<float>(person[i] / kept);
  }
  return out;
}

Appearance appearance_of(const Picture& picture, const PersonSighting& seen) {
  return with_face(appearance_of(picture, seen.box, seen.face), seen.face_look);
}

Appearance with_face(Appearance look, const FaceDescription& face) {
  if (look.size() != kLookSize || face.size() != kFaceSize) return look;
  look[kFaceShareAt] = 1.0f;
  std::copy(face.begin(), face.end(), look.begin() + kFaceAt);
  return look;
}

namespace {

// Looks of the cache's older kind: hue and saturation histograms of the two
// halves of the box, compared by their mean Bhattacharyya coefficient.
constexpr size_t kOlderLookSize = 2 * (12 * 4 + 8);

// The parts' weights in a likeness: the upper body says more (it is seen in
// every kind of box, and clothes differ there most); the head (hair, or a
// bald head, seen from every side) least, as it is the smallest.
constexpr std::array<double, kLookParts> kPartWeight{0.5, 0.3, 0.2};
// Lab looks of the cache's older kind: the upper body and the legs only.
constexpr size_t kOlderLabSize = 2 * kLookPartBins;
// A coefficient is raised to this power: two different people's clothes
// still share some colour (dark, grey), which alone gives 0.7 to 0.85.
constexpr double kSharpen = 3.0;

}  // namespace

namespace {

// Looks of the cache's older kind with a face part and no grey share.
constexpr size_t kFacedLookSize = kGreyAt;

// How many Lab parts a look has.
size_t lab_parts(const Appearance& look) {
  if (look.size() == kLookSize || look.size() == kFacedLookSize || look.size() == kClothesSize) return kLookParts;
  return look.size() == kOlderLabSize ? 2 : 0;
}

// How much clothes seen without colour count, against clothes in colour.
constexpr double kGreyClothes = 0.8;

// The share of a look's pictures that had no colour (0 for older kinds).
double grey_share(const Appearance& look) { return look.size() == kLookSize ? look[kGreyAt] : 0.0; }

// Likeness of what two Lab looks wear. `across_shots`: their heads count
// too, and looks compared on less than all their parts (a head-and-shoulders
// box shows no legs) are less surely alike, by the root of the weight
// compared: across shots, dark clothes on the upper body alone are half the
// people in a street. From one frame to the next, where the box hardly
// moved, the clothes say enough, and a small figure's head (a dozen pixels)
// would only add noise.
double clothes_likeness(const Appearance& a, const Appearance& b, bool across_shots) {
  double sum = 0, weights = 0;
  const size_t parts = std::min({lab_parts(a), lab_parts(b), across_shots ? kLookParts : kHeadPart});
  for (size_t p = 0; p < parts; ++p) {
    double sa = 0, sb = 0, bc = 0;
    for (size_t i = p * kLookPartBins; i < (p + 1) * kLookPartBins; ++i) {
      sa += std::max(0.0f, a[i]);
      sb += std::max(0.0f, b[i]);
      bc += std::sqrt(std::max(0.0f, a[i]) * std::max(0.0f, b[i]));
    }
    // A part that one of them shows on few of its boxes says little.
    if (sa < 0.2 || sb < 0.2) continue;
    sum += kPartWeight[p] * std::pow(std::clamp(bc / std::sqrt(sa * sb), 0.0, 1.0), kSharpen);
    weights += kPartWeight[p];
  }
  if (weights <= 0) return 0.0;
  if (!across_shots) return sum / weights;
  // Seen without colour, clothes show only how light they are: a grey
  // cameraman in a dark coat is then as alike to a grey astronaut as to
  // himself in another shot. Such looks count for less, so that only a face
  // or a near copy of the same clothes ticks them.
  const double grey = std::clamp(std::max(grey_share(a), grey_share(b)), 0.0, 1.0);
  return sum / weights * std::sqrt(weights) * (1.0 - (1.0 - kGreyClothes) * grey);
}

// The face part of a look, when its share says a face was seen.
std::optional<FaceDescription> face_of(const Appearance& look) {
  if (look.size() < kFaceAt + kFaceSize || !(look[kFaceShareAt] > 0)) return std::nullopt;
  return FaceDescription(look.begin() + kFaceAt, look.begin() + kFaceAt + kFaceSize);
}

// The least likeness of two people whose faces are the same.
constexpr double kSameFaceLikeness = 0.8;

// The likeness of two looks, from one frame to the next or `across_shots`.
double likeness_of(const Appearance& a, const Appearance& b, bool across_shots) {
  if (a.empty()) return 0;
  if (a.size() == kOlderLookSize && b.size() == kOlderLookSize) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::sqrt(std::max(0.0f, a[i]) * std::max(0.0f, b[i]));
    return std::clamp(sum / 2.0, 0.0, 1.0);
  }
  // Lab looks with or without a face part (the cache's older kinds have none).
  if (!lab_parts(a) || !lab_parts(b)) return 0;
  const double clothes = clothes_likeness(a, b, across_shots);
  const auto fa = face_of(a), fb = face_of(b);
  if (!fa || !fb) return clothes;
  const double face = face_likeness(*fa, *fb);
  if (face >= kSameFace)
    return std::max(clothes, kSameFaceLikeness + (1 - kSameFaceLikeness) * (face - kSameFace) / (1 - kSameFace));
  if (face <= kOtherFace) return clothes / 2;
  return clothes;
}

}  // namespace

double likeness(const Appearance& a, const Appearance& b) { return likeness_of(a, b, false); }

double match_likeness(const Appearance& a, const Appearance& b) { return likeness_of(a, b, true); }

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
