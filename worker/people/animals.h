// Seeing dogs in single pictures, with a small object detector of the 80
// everyday kinds of things (converted at build time into a graph that
// OpenCV's DNN module reads). OpenCV stays behind this interface.
#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "core/result.h"
#include "people/sight.h"

namespace orvy::worker {

// The detector the build converted: ORVY_ANIMAL_MODEL when set and absolute,
// else _internal/animals.pb beside the worker program. Never fails.
std::filesystem::path animal_model_path();

// One dog seen in a picture.
struct AnimalSighting {
  FrameBox box{};
  double score = 0;  // 0..1, the detector's confidence
};

// The detector of one thread. Cheap to move, not to copy.
class AnimalFinder {
 public:
  // Loads the detector from `model`. Fails with a sentence when it is
  // missing or unreadable. Thread-safe (loads run one after another).
  static Result<AnimalFinder> load(const std::filesystem::path& model = animal_model_path());
  AnimalFinder(AnimalFinder&&) noexcept;
  AnimalFinder& operator=(AnimalFinder&&) noexcept;
  ~AnimalFinder();

  // The dogs in `picture`, surest first: the peaks of the detector's dog map
  // above its threshold where the dog is likelier than a cat, each with the
  // box the detector gives it, boxes overlapping a surer one left out.
  // Fails with a sentence when the detector cannot run on the picture.
  // REQUIRES: a picture of at least 16 by 16.
  Result<std::vector<AnimalSighting>> find(const Picture& picture) const;

  // The two steps of `find`. A first glance at a smaller picture tells
  // whether a cat or a dog may be there at all (most pictures of a video
  // show none); only then does the full look run. Fail as `find` does.
  Result<bool> may_show_animals(const Picture& picture) const;
  Result<std::vector<AnimalSighting>> find_closely(const Picture& picture) const;

 private:
  struct Net;
  explicit AnimalFinder(std::unique_ptr<Net> n);
  std::unique_ptr<Net> n_;
};

}  // namespace orvy::worker
