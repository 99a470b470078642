// Seeing people in single pictures: faces (frontal and profile) and whole
// figures, with the detectors that ship with OpenCV; how a person looks, by
// the colours they wear and, where their face is large enough, by their face;
// and a picture of them. OpenCV stays behind this
// interface: callers hand over packed BGR pictures.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "people/faces.h"
#include "people/track.h"

namespace orvy::worker {

// One person seen in a picture.
struct PersonSighting {
  FrameBox box{};       // head and shoulders when a face was seen, else the whole figure
  double score = 0;     // 0..1, how sure the detector is
  bool facing = false;  // a frontal face: they look at the camera
  bool face = false;    // the box was drawn around a face (frontal or profile)
  FaceDescription face_look;  // a frontal face large enough to tell apart; else empty
  FrameBox face_box{};  // a frontal face: the face finder's box (about brows to chin); else zeros
};

// A packed BGR picture borrowed from the caller.
struct Picture {
  const uint8_t* bgr = nullptr;
  int width = 0;
  int height = 0;
};

// The folder of the shipped face cascades: ORVY_CASCADES_DIR when set and
// absolute, else Debian's /usr/share/opencv4/haarcascades. Never fails.
std::filesystem::path cascades_dir();

// Makes OpenCV run each detector on the thread that calls it, for the rest of
// the process. A scan looks at several pictures side by side already; the
// detectors' own thread pool under that only adds hand-overs (a fifth of the
// time of a scan), and what a picture shows would then depend on how its
// work was shared out among the pool's threads.
void detect_on_calling_threads();

// People this many pixels tall in the video are found in wide shots (a street
// seen from a window, a pitch), unless the enlarged picture that takes would
// pass kFigureLookPixels.
constexpr double kSmallestFigure = 60;
// The largest picture the people detector looks at, so that a wide shot of a
// high-resolution video costs a bounded time per frame.
constexpr double kFigureLookPixels = 1280.0 * 960.0;

// The detectors of one thread (OpenCV's cascades are not shared between
// threads). Cheap to move, not to copy.
class PeopleFinder {
 public:
  // Loads the frontal and profile face cascades and the face describer.
  // Fails with a sentence when one of them is missing or unreadable.
  static Result<PeopleFinder> load(const std::filesystem::path& face_model = face_model_path());
  PeopleFinder(PeopleFinder&&) noexcept;
  PeopleFinder& operator=(PeopleFinder&&) noexcept;
  ~PeopleFinder();

  // The people in `picture`, left to right. A face gives a head-and-shoulders
  // box; a figure the people detector finds and no face explains gives a
  // box of its own. Faces in profile are looked for only in pictures where
  // no face looks at the camera. Unless someone is 40% of the picture's
  // height or taller, figures down to kSmallestFigure video pixels tall are looked
  // for too, on an enlarged picture of at most kFigureLookPixels pixels.
  // Frontal faces of kSmallestDescribedFace pixels or more are described,
  // unless `describe` is false (then the caller may describe them later by
  // their face_box). `video_scale` is how many pixels of the video one pixel
  // of the picture stands for. REQUIRES: picture of at least 64 by 64,
  // video_scale > 0.
  std::vector<PersonSighting> find(const Picture& picture, double video_scale = 1.0, bool describe = true) const;

 private:
  struct Detectors;
  explicit PeopleFinder(std::unique_ptr<Detectors> d);
  std::unique_ptr<Detectors> d_;
};

// How a person looks: what they wear, as colour histograms (CIE Lab, where
// distances are about those the eye sees) of the clothes of the upper and of
// the lower body and of the head (hair, or face and hair), each found where
// a figure's or a head-and-shoulders box has them, with the colours of what
// lies around the box taken out; then the share of looks that saw the face,
// and the face's description. Each Lab part sums to 1, or to 0 when the box
// does not show it (a box around a face shows no legs); the face share is 1
// or 0 and the face part has length 1 or 0. The mean of several looks keeps
// that sense (the face part keeps its direction). Empty when the box holds no
// pixel.
using Appearance = std::vector<float>;
constexpr size_t kLookParts = 3;  // upper body, legs, head
constexpr size_t kLookPartBins = 6 * 6 * 6;  // lightness by red-green by yellow-blue
constexpr size_t kClothesSize = kLookParts * kLookPartBins;
constexpr size_t kFaceShareAt = kClothesSize, kFaceAt = kFaceShareAt + 1;
// Then the share of looks taken from pictures without colour (black and
// white film, a grey photograph), where the Lab parts hold lightness only.
constexpr size_t kGreyAt = kFaceAt + kFaceSize;
constexpr size_t kLookSize = kGreyAt + 1;
// `around_face`: the box was drawn around a face (PersonSighting::face). No
// face is described.
Appearance appearance_of(const Picture& picture, const FrameBox& box, bool around_face = false);
// The look of a sighting, with its face when it has one described.
Appearance appearance_of(const Picture& picture, const PersonSighting& seen);
// `look` with `face` as its face, when `face` is a description. Never fails.
Appearance with_face(Appearance look, const FaceDescription& face);

// Face likeness at or above which two faces are one person's, and at or
// below which they are two people's, whatever they wear.
constexpr double kSameFace = 0.8, kOtherFace = 0.6;

// Likeness of two appearances of consecutive frames, 0 (nothing alike) to 1
// (the same person): per clothes part both show, how much of their colours
// the two share (the Bhattacharyya coefficient, sharpened so that a few
// shared dark or grey pixels do not make two people alike), the upper body
// weighing more. When both saw a face, a face of kSameFace or more makes them
// at least 0.8 alike (the same person in other clothes), one of kOtherFace or
// less at most half as alike as their clothes (someone else dressed alike).
// Looks without faces or heads (of the cache's older kinds) are compared by
// the parts both have; those of its oldest kind (hue histograms of two
// halves) the old way. 0 when either is empty, their kinds differ or they
// share no part.
double likeness(const Appearance& a, const Appearance& b);

// The likeness by which someone in another shot is taken for the same
// person: as `likeness`, with the heads compared too, looks compared on
// fewer parts (a head-and-shoulders box shows no legs) less surely alike, by
// the root of the weight of the parts compared, and clothes seen without
// colour (by either look) counting for less than clothes seen in colour.
double match_likeness(const Appearance& a, const Appearance& b);

// A JPEG of the box with a little room around it, at most `max_height`
// pixels tall. Empty when it cannot be made.
std::string jpeg_of(const Picture& picture, const FrameBox& box, int max_height = 160);

// Overlap of two boxes: intersection over union, 0 when either is empty.
double box_iou(const FrameBox& a, const FrameBox& b);

}  // namespace orvy::worker
