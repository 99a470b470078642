// With animals.cpp, the worker's translation units that see OpenCV's DNN
// module: faces described by the converted face network.
#include "people/faces.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "people/sight.h"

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

struct FaceDescriber::Net {
  cv::dnn::Net net;
};

FaceDescriber::FaceDescriber(std::unique_ptr<Net> n) : n_(std::move(n)) {}
FaceDescriber::FaceDescriber(FaceDescriber&&) noexcept = default;
FaceDescriber& FaceDescriber::operator=(FaceDescriber&&) noexcept = default;
FaceDescriber::~FaceDescriber() = default;

Result<FaceDescriber> FaceDescriber::load(const std::filesystem::path& model) {
  // OpenCV's reader of TensorFlow graphs is not safe on two threads at once
  // (see the animal finder's loader).
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto n = std::make_unique<Net>();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec))
    return fail(fmt::format("Orvy could not find its face describer ({}). Build Orvy again to make it.", model.string()));
  try {
    n->net = cv::dnn::readNetFromTensorflow(model.string());
    n->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    n->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  } catch (const cv::Exception& e) {
    return fail(fmt::format("Orvy could not load its face describer ({}). ({})", model.string(), e.msg));
  }
  if (n->net.empty()) return fail(fmt::format("Orvy could not load its face describer ({}).", model.string()));
  return FaceDescriber(std::move(n));
}

FaceDescription FaceDescriber::describe(const Picture& picture, const FrameBox& face) const {
  const double fw = (face[2] - face[0]) * picture.width, fh = (face[3] - face[1]) * picture.height;
  if (std::min(fw, fh) < kSmallestDescribedFace) return {};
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
  cv::Mat out;
  try {
    n_->net.setInput(blob);
    out = n_->net.forward("descriptor");
  } catch (const cv::Exception&) {
    return {};
  }
  if (out.total() != kFaceSize || out.type() != CV_32F) return {};
  FaceDescription d(out.ptr<float>(), out.ptr<float>() + kFaceSize);
  double norm = 0;
  for (float v : d) norm += static_cast<double>(v) * v;
  if (!(norm > 0) || !std::isfinite(norm)) return {};
  for (float& v : d) v = static_cast<float>(v / std::sqrt(norm));
  return d;
}

}  // namespace orvy::worker
