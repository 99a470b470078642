// The translation unit of the worker that sees OpenCV's DNN module: dogs in
// pictures, through the converted object detector.
#include "people/animals.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "progress.h"

namespace orvy::worker {

namespace {

// The detector was taught on pictures 512 pixels on a side; it takes pictures
// of any size whose sides are whole multiples of 32 and answers maps a
// quarter of their size: for cats and for dogs (the only two of its 80 kinds
// the build keeps) a map of how likely a thing's centre lies there, and for
// each place the distances from the centre to the four sides of the thing's
// box, in input pixels. A picture is looked at with its longer side this
// long: at 416 the dog of darknet's photograph is as likely a cat, at 384 a
// cat.
constexpr int kLongSide = 512, kWhole = 32, kStride = 4;
constexpr int kCat = 0, kDog = 1;  // the maps the converted detector answers
// A dog centre needs at least this likelihood. Pictures without animals stay
// well under it (no kind above 0.25 for a dog or a cat); a dog reaches 0.4 to
// 0.6.
constexpr float kDogAtLeast = 0.3f;
// Of two boxes overlapping this much, only the surer one is a dog.
constexpr double kSameDog = 0.5;
// Most pictures of a video show no animal at all. A first glance at the
// picture with its longer side this long (0.6 of the full look's pixels)
// tells whether a cat or a dog may be there: on pictures with a dog the full
// look finds, one of the two maps reaches 0.24 or more there; on pictures of
// people, streets and rooms neither passes 0.11, and the full look is
// spared. (Other animals may pass, and then cost both looks. At 320 a dog
// the full look finds can fall to 0.09.)
constexpr int kGlanceSide = 384;
constexpr float kGlanceAtLeast = 0.15f;

// The detector's maps for `bgr` looked at with its longer side `long_side`
// long; `w` and `h` are the size the picture took in the input.
struct Maps {
  std::vector<cv::Mat> out;
  int w = 0, h = 0;
};

}  // namespace

std::filesystem::path animal_model_path() {
  const char* path = std::getenv("ORVY_ANIMAL_MODEL");
  if (path && path[0] == '/') return path;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path() : self.parent_path()) / "_internal" / "animals.pb";
}

constexpr const char* kDamagedFinder =
    "Orvy's animal finder is damaged, so animals can't be found. Reinstall Orvy (or build it again) to put it back.";

struct AnimalFinder::Net {
  cv::dnn::Net net;
};

AnimalFinder::AnimalFinder(std::unique_ptr<Net> n) : n_(std::move(n)) {}
AnimalFinder::AnimalFinder(AnimalFinder&&) noexcept = default;
AnimalFinder& AnimalFinder::operator=(AnimalFinder&&) noexcept = default;
AnimalFinder::~AnimalFinder() = default;

Result<AnimalFinder> AnimalFinder::load(const std::filesystem::path& model) {
  // OpenCV's reader of TensorFlow graphs is not safe to run on two threads
  // at once: it crashes, or leaves a net that cannot make some of its layers
  // and throws on every picture.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto n = std::make_unique<Net>();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec))
    return fail(fmt::format("Orvy could not find its animal finder ({}). Build Orvy again to make it.", model.string()));
  try {
    n->net = cv::dnn::readNetFromTensorflow(model.string());
    n->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    n->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    log_detail(fmt::format("the animal finder {} could not be read: {}", model.string(), e.what()));
    return fail(kDamagedFinder);
  }
  if (n->net.empty()) return fail(kDamagedFinder);
  return AnimalFinder(std::move(n));
}

namespace {

Result<Maps> look_at(cv::dnn::Net& net, const cv::Mat& bgr, int long_side) {
  // The detector takes RGB pictures of 0..255. Squeezing a wide picture into
  // another shape makes dogs look like something else (a dog's likelihood
  // falls from about 0.55 to 0.33), so the picture keeps its shape in the
  // input's top left corner, the few rows or columns up to a multiple of 32
  // left black. (A square input holding a wide picture spent half its work
  // on black.)
  Maps maps;
  const double scale = static_cast<double>(long_side) / std::max(bgr.cols, bgr.rows);
  maps.w = std::max(1, static_cast<int>(std::lround(bgr.cols * scale)));
  maps.h = std::max(1, static_cast<int>(std::lround(bgr.rows * scale)));
  auto whole = [](int v) { return (v + kWhole - 1) / kWhole * kWhole; };
  cv::Mat input(whole(maps.h), whole(maps.w), CV_8UC3, cv::Scalar(0, 0, 0));
  cv::resize(bgr, input(cv::Rect(0, 0, maps.w, maps.h)), cv::Size(maps.w, maps.h), 0, 0,
             scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  const cv::Mat blob = cv::dnn::blobFromImage(input, 1.0, cv::Size(), cv::Scalar(), true, false);
  try {
    net.setInput(blob);
    net.forward(maps.out, std::vector<cv::String>{"heat", "sizes"});
  } catch (const cv::Exception& e) {
    log_detail(fmt::format("the animal finder failed on a picture: {}", e.what()));
    return fail(kDamagedFinder);
  }
  const auto& out = maps.out;
  const bool answered_as_built = out.size() == 2 && out[0].dims == 4 && out[1].dims == 4 && out[0].size[1] == 2 &&
                                 out[1].size[1] == 4 && out[1].size[2] == out[0].size[2] &&
                                 out[1].size[3] == out[0].size[3];
  if (!answered_as_built) return fail("Orvy's animal finder answered in a shape it was not built to give. Build Orvy again.");
  return maps;
}

// Whether either map (cat or dog) reaches `at_least` anywhere.
bool any_animal(const Maps& maps, float at_least) {
  const float* heat = maps.out[0].ptr<float>();
  return std::any_of(heat, heat + maps.out[0].total(), [&](float v) { return v >= at_least; });
}

}  // namespace

Result<std::vector<AnimalSighting>> AnimalFinder::find(const Picture& picture) const {
  auto maybe = may_show_animals(picture);
  if (!maybe) return fail(maybe.error());
  if (!*maybe) return std::vector<AnimalSighting>{};
  return find_closely(picture);
}

Result<bool> AnimalFinder::may_show_animals(const Picture& picture) const {
  const cv::Mat bgr(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.bgr));
  auto glance = look_at(n_->net, bgr, kGlanceSide);
  if (!glance) return fail(glance.error());
  return any_animal(*glance, kGlanceAtLeast);
}

Result<std::vector<AnimalSighting>> AnimalFinder::find_closely(const Picture& picture) const {
  const cv::Mat bgr(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.bgr));
  auto maps = look_at(n_->net, bgr, kLongSide);
  if (!maps) return fail(maps.error());
  const auto& out = maps->out;
  const int w = maps->w, h = maps->h;
  const int rows = out[0].size[2], cols = out[0].size[3];
  const float* dog = out[0].ptr<float>(0, kDog);
  const float* cat = out[0].ptr<float>(0, kCat);
  const float* sides[4] = {out[1].ptr<float>(0, 0), out[1].ptr<float>(0, 1), out[1].ptr<float>(0, 2),
                           out[1].ptr<float>(0, 3)};

  std::vector<AnimalSighting> found;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const float v = dog[y * cols + x];
      if (v < kDogAtLeast || cat[y * cols + x] > v) continue;
      // A centre is the highest point of its neighbourhood.
      bool peak = true;
      for (int dy = -1; dy <= 1 && peak; ++dy)
        for (int dx = -1; dx <= 1 && peak; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if ((dy || dx) && yy >= 0 && xx >= 0 && yy < rows && xx < cols && dog[yy * cols + xx] > v) peak = false;
        }
      if (!peak) continue;
      const size_t at = static_cast<size_t>(y) * cols + x;
      const double cx = x * kStride, cy = y * kStride;
      auto edge = [](double v, int side) { return std::clamp(v / side, 0.0, 1.0); };
      const FrameBox box{edge(cx - sides[0][at], w), edge(cy - sides[1][at], h), edge(cx + sides[2][at], w),
                         edge(cy + sides[3][at], h)};
      if (box[2] - box[0] <= 0 || box[3] - box[1] <= 0) continue;
      found.push_back({box, v});
    }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  std::vector<AnimalSighting> kept;
  for (const auto& s : found)
    if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return box_iou(k.box, s.box) > kSameDog; }))
      kept.push_back(s);
  return kept;
}

}  // namespace orvy::worker
