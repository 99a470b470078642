// A people scan of one video: its pictures every 500 ms, the people on each,
// joined into tracklets, written to the video's people cache as it goes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/result.h"
#include "people/cache_file.h"
#include "people/sight.h"

namespace orvy::worker {

// The scan looks at one picture every this many ms for people, and at every
// second one of them for dogs (the animal detector costs more than all the
// people detectors together).
constexpr int64_t kScanStepMs = 500;
constexpr int64_t kAnimalEvery = 2;
// A dog tracklet counts once it was seen on this many frames: the detector
// tells dogs from cats less surely than people from the rest.
constexpr int64_t kDogSightings = 3;

// Joins the people of each new frame to the tracklets of the frames before:
// a box continues the tracklet whose last box, seen at most a second ago,
// overlaps it most (IoU at least 0.25) and looks alike (so a cut from one
// person to another at the same place starts a new tracklet). Boxes that
// continue nothing start tracklets of their own. A box only continues a
// tracklet of its own class.
class TrackletLinker {
 public:
  // The tracklet of each box of the frame at `t_ms`, in the order given.
  // `classes` names each box's class; empty means every box is a person.
  // REQUIRES: frames come in time order; `looks` has one entry per box, and
  // `classes` one per box or none.
  std::vector<int64_t> link(int64_t t_ms, const std::vector<FrameBox>& boxes, const std::vector<Appearance>& looks,
                            const std::vector<std::string>& classes = {});

 private:
  struct Open {
    int64_t id;
    int64_t last_ms;
    FrameBox box;
    Appearance look;
    std::string cls;
  };
  std::vector<Open> open_;
  int64_t next_id_ = 1;
};

struct ScanRequest {
  fs::path ffmpeg;
  fs::path source;
  int64_t from_ms = 0;
  int64_t duration_ms = 0;
  int display_width = 0, display_height = 0;
  int threads = 1;  // pictures looked at side by side
};

// How many pictures a scan on the cores this process may use looks at side by
// side (what it finds is the same whatever their number): one core is
// left to the reader and ffmpeg, and two lookers run even on two cores, since
// each runs its detectors on its own thread.
int scan_lookers();

// Scans the video into `cache` and leaves it in state "done". `on_frames`
// gets the frames done so far. Fails with ffmpeg's words or a sentence.
Result<void> scan_people(const ScanRequest& request, PeopleCache& cache,
                         const std::function<void(int64_t done)>& on_frames = {});

// The expected number of frames from `from_ms` to the end of a video of
// `duration_ms`: one per 500 ms begun.
int64_t expected_scan_frames(int64_t duration_ms, int64_t from_ms);

}  // namespace orvy::worker
