// With animals.cpp, the worker's translation units that see OpenCV's DNN
// module: faces described by the converted face network.
#include "people/faces.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "people/sight.h"
#include "progress.h"

namespace orvy::worker {

namespace {

// The network takes RGB pictures of 0..255, 224 pixels on a side, of a face
// with some room around it: the face finder's box (brows to chin) widened
// this much on each side, squared about its middle. Outside the picture is
// black.
constexpr int kInputSide = 224;
constexpr double kFaceRoom = 1.3;

}  // namespace

std::filesystem::path face_model_path() {
  const char* path = std::getenv("ORVY_FACE_MODEL");
  if (path && path[0] == '/') return path;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path() : self.parent_path()) / "_internal" / "faces.pb";
}

double face_likeness(const FaceDescription& a, const FaceDescription& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
  return aa > 0 && bb > 0 ? std::clamp(ab / std::sqrt(aa * bb), -1.0, 1.0) : 0.0;
}

namespace {

// OpenCV's reader of TensorFlow graphs is not safe on two threads at once
// (see the animal finder's loader).
std::mutex loading;

constexpr const char* kDamagedDescriber =
    "Orvy's face describer is damaged, so people can't be told apart. Reinstall Orvy (or build it again) to put it back.";

// One network read from `model`, or an error sentence.
Result<cv::dnn::Net> read_net(const std::filesystem::path& model) {
  std::lock_guard lock(loading);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec))
    return fail(fmt::format("Orvy could not find its face describer ({}). Build Orvy again to make it.", model.string()));
  cv::dnn::Net net;
  try {
    net = cv::dnn::readNetFromTensorflow(model.string());
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    // OpenCV's words (its own source file and an assertion) help whoever
    // looks into it, not the user: they go to the log.
    log_detail(fmt::format("the face describer {} could not be read: {}", model.string(), e.what()));
    return fail(kDamagedDescriber);
  }
  if (net.empty()) return fail(kDamagedDescriber);
  return net;
}

}  // namespace

// The networks of one model, shared by every describer of it. A network runs
// one face at a time; a face that finds every network busy reads one more,
// so that a scan whose threads all meet faces at once does not wait, while a
// scan that seldom meets a face keeps one network (about 22 MB) in all.
struct FaceDescriber::Net {
  std::filesystem::path model;
  std::mutex mutex;
  std::condition_variable freed;
  std::vector<std::unique_ptr<cv::dnn::Net>> idle;
  size_t busy = 0;
  bool cannot_grow = false;

  // A network for one face: an idle one, a new one, or the next one freed.
  std::unique_ptr<cv::dnn::Net> take() {
    std::unique_lock lock(mutex);
    if (idle.empty() && !cannot_grow) {
      ++busy;
      lock.unlock();
      auto read = read_net(model);
      if (read) return std::make_unique<cv::dnn::Net>(std::move(*read));
      lock.lock();
      --busy;
      cannot_grow = true;
    }
    // With none busy and none idle no network could be read at all.
    if (idle.empty() && busy == 0) return nullptr;
    freed.wait(lock, [&] { return !idle.empty(); });
    auto net = std::move(idle.back());
    idle.pop_back();
    ++busy;
    return net;
  }

  void give_back(std::unique_ptr<cv::dnn::Net> net) {
    {
      std::lock_guard lock(mutex);
      --busy;
      idle.push_back(std::move(net));
    }
    freed.notify_one();
  }
};

FaceDescriber::FaceDescriber(std::shared_ptr<Net> n) : n_(std::move(n)) {}
FaceDescriber::FaceDescriber(FaceDescriber&&) noexcept = default;
FaceDescriber& FaceDescriber::operator=(FaceDescriber&&) noexcept = default;
FaceDescriber::~FaceDescriber() = default;

Result<FaceDescriber> FaceDescriber::load(const std::filesystem::path& model) {
  // Describers of one model share their networks while any of them lives.
  static std::mutex sharing;
  static std::map<std::filesystem::path, std::weak_ptr<Net>> shared;
  std::lock_guard lock(sharing);
  if (auto it = shared.find(model); it != shared.end())
    if (auto n = it->second.lock()) return FaceDescriber(std::move(n));
  auto first = read_net(model);
  if (!first) return fail(first.error());
  auto n = std::make_shared<Net>();
  n->model = model;
  n->idle.push_back(std::make_unique<cv::dnn::Net>(std::move(*first)));
  shared[model] = n;
  return FaceDescriber(std::move(n));
}

bool large_enough_to_describe(const Picture& picture, const FrameBox& face) {
  const double fw = (face[2] - face[0]) * picture.width, fh = (face[3] - face[1]) * picture.height;
  return std::min(fw, fh) >= kSmallestDescribedFace;
}

FaceDescription FaceDescriber::describe(const Picture& picture, const FrameBox& face) const {
  if (!large_enough_to_describe(picture, face)) return {};
  const double fw = (face[2] - face[0]) * picture.width, fh = (face[3] - face[1]) * picture.height;
  const double cx = (face[0] + face[2]) / 2 * picture.width, cy = (face[1] + face[3]) / 2 * picture.height;
  const int side = static_cast<int>(std::lround(std::max(fw, fh) * kFaceRoom));
  const cv::Rect want(static_cast<int>(std::lround(cx - side / 2.0)), static_cast<int>(std::lround(cy - side / 2.0)),
                      side, side);
  const cv::Rect have = want & cv::Rect(0, 0, picture.width, picture.height);
  if (have.area() <= 0) return {};
  const cv::Mat bgr(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.bgr));
  cv::Mat crop(want.size(), CV_8UC3, cv::Scalar(0, 0, 0));
  bgr(have).copyTo(crop(cv::Rect(have.x - want.x, have.y - want.y, have.width, have.height)));
  cv::Mat input;
  cv::resize(crop, input, cv::Size(kInputSide, kInputSide), 0, 0, side > kInputSide ? cv::INTER_AREA : cv::INTER_LINEAR);
  const cv::Mat blob = cv::dnn::blobFromImage(input, 1.0, cv::Size(), cv::Scalar(), true, false);
  auto net = n_->take();
  if (!net) return {};
  cv::Mat out;
  try {
    net->setInput(blob);
    out = net->forward("descriptor");
  } catch (const cv::Exception&) {
    out.release();
  }
  n_->give_back(std::move(net));
  if (out.total() != kFaceSize || out.type() != CV_32F) return {};
  FaceDescription d(out.ptr<float>(), out.ptr<float>() + kFaceSize);
  double norm = 0;
  for (float v : d) norm += static_cast<double>(v) * v;
  if (!(norm > 0) || !std::isfinite(norm)) return {};
  for (float& v : d) v = static_cast<float>(v / std::sqrt(norm));
  return d;
}

}  // namespace orvy::worker
