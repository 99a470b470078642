#include "people/scan.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"
#include "people/animals.h"

namespace orvy::worker {

namespace {

// Pictures are looked at this wide (narrower sources as they are).
constexpr int kScanWidth = 480;
// A tracklet goes on over at most this long without a box.
constexpr int64_t kLinkGapMs = 1000;
constexpr double kLinkOverlap = 0.25;
constexpr double kLinkLikeness = 0.6;
// The gallery is rewritten after this many frames, so the picker fills while
// the scan runs.
constexpr int64_t kGalleryEvery = 40;

struct Seen {
  std::string cls;
  PersonSighting sighting;
  Appearance look;
  std::string jpeg;
};

// What the scan knows of one tracklet so far.
struct TrackletSum {
  CachedTracklet row;
  int64_t count = 0, facing = 0;
  std::vector<double> look_sum;
  double best = -1;
  std::string jpeg;
};

GalleryRow gallery_row(const TrackletSum& t, int display_height, int64_t rank) {
  GalleryRow g;
  g.tracklet = t.row.id;
  g.box_id = t.row.box_id;
  g.t_ms = t.row.t_ms;
  g.seconds = static_cast<double>(t.count * kScanStepMs) / 1000.0;
  const double h = std::max(0.0, t.row.box[3] - t.row.box[1]);
  g.height_px = h * std::max(display_height, 0);
  const bool faces_camera = t.facing * 2 >= t.count;
  g.key = g.seconds * (0.5 + h) * (faces_camera ? 1.25 : 1.0);
  g.rank = rank;
  g.thumb = t.jpeg;
  g.cls = t.row.cls;
  return g;
}

Appearance mean_look(const TrackletSum& t) {
  Appearance out(t.look_sum.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(t.look_sum[i] / std::max<int64_t>(t.count, 1));
  return out;
}

Result<void> write_gallery(PeopleCache& cache, const std::map<int64_t, TrackletSum>& sums, int display_height) {
  std::vector<CachedTracklet> rows;
  std::vector<GalleryRow> gallery;
  int64_t rank = 0;
  for (const auto& [id, t] : sums) {
    if (t.row.cls == "dog" && t.count < kDogSightings) continue;
    CachedTracklet row = t.row;
    row.look = mean_look(t);
    rows.push_back(std::move(row));
    gallery.push_back(gallery_row(t, display_height, rank++));
  }
  return cache.write_gallery(rows, gallery);
}

// The size pictures are looked at: kScanWidth wide at most, the video's
// shape, even sides.
struct ScanFrame {
  int w = 0, h = 0;
  size_t bytes = 0;
  // How many of the video's pixels one pixel of a scanned picture stands for.
  double video_scale = 1.0;
};

ScanFrame scan_frame(const ScanRequest& request) {
  ScanFrame f;
  f.w = std::min(kScanWidth, std::max(64, request.display_width / 2 * 2));
  const double shape = request.display_width > 0 && request.display_height > 0
                           ? static_cast<double>(request.display_height) / request.display_width
                           : 9.0 / 16.0;
  f.h = std::max(64, static_cast<int>(std::lround(f.w * shape / 2.0)) * 2);
  f.bytes = static_cast<size_t>(f.w) * f.h * 3;
  f.video_scale = request.display_height > 0 ? static_cast<double>(request.display_height) / f.h : 1.0;
  return f;
}

// ffmpeg sending the pictures from `from_ms` on, kScanStepMs apart, as raw
// BGR frames on its standard output. Frames no other frame is decoded from
// (most B-frames) are not decoded at all: at two pictures a second the
// nearest decoded frame is at most a frame or two from each tick, and
// decoding costs about half as much. The rate is cut before the scale, so
// only the frames sent are scaled and converted.
Result<Child> start_frames(const ScanRequest& request, const ScanFrame& f) {
  ProcessOptions options;
  options.argv = {request.ffmpeg.string(),
                  "-nostdin",
                  "-hide_banner",
                  "-loglevel",
                  "error",
                  "-skip_frame",
                  "noref",
                  "-ss",
                  fmt::format("{:.3f}", request.from_ms / 1000.0),
                  "-i",
                  request.source.string(),
                  "-an",
                  "-sn",
                  "-filter_threads",
                  "1",
                  "-vf",
                  fmt::format("fps={},scale={}:{}", 1000 / kScanStepMs, f.w, f.h),
                  "-f",
                  "rawvideo",
                  "-pix_fmt",
                  "bgr24",
                  "pipe:1"};
  return spawn_process(options);
}

// Whether anything moved between two pictures: each is summed up by the
// mean lightness of its blocks of kSketchBlock by kSketchBlock pixels, and
// nothing moved while no block's mean changed by more than kStill (of 255).
// A block's mean averages out what the encoder adds to a still picture (at
// most 0.4 in a still photograph encoded at x264's "veryfast"), while a
// figure twenty pixels tall that steps a pixel changes the blocks at its
// edges by several units.
constexpr int kSketchBlock = 8;
constexpr float kStill = 2.0f;
// Moved or not, a frame counts as one in which something moved at least
// this often (in frames: five seconds).
constexpr int64_t kStillAtMost = 10;
// A face found on a frame in which nothing moved is the one described on
// the last frame in which something did when their boxes overlap this much:
// the face finder finds a face that did not move in the same place, give or
// take a pixel of the encoder's noise.
constexpr double kSameFaceBox = 0.8;

using Sketch = std::vector<float>;

Sketch sketch_of(const uint8_t* bgr, int w, int h) {
  const int cols = w / kSketchBlock, rows = h / kSketchBlock;
  Sketch out(static_cast<size_t>(cols) * rows, 0.0f);
  for (int y = 0; y < rows * kSketchBlock; ++y) {
    const uint8_t* p = bgr + static_cast<size_t>(y) * w * 3;
    float* row = out.data() + static_cast<size_t>(y / kSketchBlock) * cols;
    for (int x = 0; x < cols * kSketchBlock; ++x, p += 3)
      row[x / kSketchBlock] += 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
  }
  for (float& v : out) v /= kSketchBlock * kSketchBlock;
  return out;
}

bool nothing_moved(const Sketch& a, const Sketch& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i] - b[i]) > kStill) return false;
  return true;
}

// The last frame in which something moved, for the frames after it that
// show the same. Every frame is looked at for people and dogs (a detector
// finds a small or turned face on one of several near copies of a picture
// and not on the others); but a face found where one was described there is
// not described again, and where the first glance for animals saw none
// there, none is glanced for again. Those are the dearest parts of a look
// that a still picture makes no different.
struct MovedOn {
  int64_t k = 0;
  bool ready = false;             // its glance for animals is done
  bool may_show_animals = true;   // what that glance saw
};

// Tells, frame after frame, the last frame in which something moved.
class Stillness {
 public:
  std::shared_ptr<MovedOn> frame(int64_t k, const Sketch& now) {
    if (!last_ || k - last_->k >= kStillAtMost || !nothing_moved(sketch_, now)) {
      sketch_ = now;
      last_ = std::make_shared<MovedOn>();
      last_->k = k;
    }
    return last_;
  }

 private:
  Sketch sketch_;
  std::shared_ptr<MovedOn> last_;
};

// One frame for the lookers: for people, and for dogs on every
// kAnimalEvery-th, each with the last frame in which something moved.
struct LookJob {
  int64_t k = 0;
  std::shared_ptr<std::vector<uint8_t>> frame;
  bool people = true;             // not looked at for people: the same picture as the frame before
  bool moved = true;              // something moved in it, for people
  std::shared_ptr<MovedOn> dogs;  // none: not looked at for dogs
};

// What a frame shows, as its looker found it. On a frame in which nothing
// moved, faces are left to describe in frame order (SeenInOrder), and the
// frame is kept while one of them is large enough to describe. A frame that
// is the same picture as the one before, to the byte (two ticks that fell
// on one decoded frame), is not looked at again: it shows what that one
// showed.
struct FrameSeen {
  std::vector<Seen> seen;
  bool moved = true;
  bool people_as_before = false;  // the people of the frame before
  bool dogs_looked = false;       // looked at for dogs (those in `seen`)
  bool dogs_as_before = false;    // the dogs of the last frame looked at for dogs
  std::shared_ptr<std::vector<uint8_t>> frame;
};

// The frames on their way: one reader fills a short queue, several lookers
// find what each frame shows, and the scan takes the results in frame order.
class FramePipeline {
 public:
  FramePipeline(const ScanFrame& frame, int lookers) : frame_(frame), lookers_(lookers) {}

  // The reader: frames from `fd` until it ends or the scan stops.
  void read_frames(int fd) {
    Stillness people, dogs;
    std::shared_ptr<std::vector<uint8_t>> before;
    int64_t same_since = 0, dogs_looked = -1;
    for (int64_t k = 0;; ++k) {
      auto frame = std::make_shared<std::vector<uint8_t>>(frame_.bytes);
      if (stop_ || !read_exactly(fd, frame->data(), frame_.bytes)) break;
      const bool same = before && *before == *frame;
      if (!same) same_since = k;
      before = frame;
      const Sketch sketch = sketch_of(frame->data(), frame_.w, frame_.h);
      LookJob job{k, std::move(frame), !same, !same && people.frame(k, sketch)->k == k, nullptr};
      const bool dog_frame = k % kAnimalEvery == 0;
      const bool dogs_as_before = dog_frame && same && dogs_looked >= same_since;
      if (dog_frame && !dogs_as_before) {
        job.dogs = dogs.frame(k, sketch);
        dogs_looked = k;
      }
      std::unique_lock lock(mu_);
      if (!job.people && !job.dogs) {
        FrameSeen copy;
        copy.people_as_before = true;
        copy.dogs_as_before = dogs_as_before;
        results_.emplace(k, std::move(copy));
      } else {
        cv_.wait(lock, [&] { return stop_ || queue_.size() < static_cast<size_t>(2 * lookers_ + 2); });
        if (stop_) break;
        queue_.push_back(std::move(job));
      }
      read_count_ = k + 1;
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    reading_done_ = true;
    cv_.notify_all();
  }

  // A looker: people on every frame, dogs on every kAnimalEvery-th, until
  // the queue runs dry. A finder that does not load or cannot run stops the
  // scan.
  void look_at_frames() {
    auto finder = PeopleFinder::load();
    auto animals = finder ? AnimalFinder::load() : Result<AnimalFinder>(fail(finder.error()));
    if (!finder || !animals) return fail_scan(finder ? animals.error() : finder.error());
    for (;;) {
      LookJob job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty() || reading_done_; });
        if (stop_ || queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        cv_.notify_all();
      }
      Picture pic{job.frame->data(), frame_.w, frame_.h};
      // A frame in which something moved glances for animals first: the
      // still frames after it wait for what it saw.
      std::optional<bool> may_show_animals;
      if (job.dogs && job.dogs->k == job.k) {
        auto maybe = animals->may_show_animals(pic);
        glanced(*job.dogs, maybe.value_or(true));
        if (!maybe) return fail_scan(maybe.error());
        may_show_animals = *maybe;
      }
      FrameSeen looked;
      looked.moved = job.moved;
      looked.people_as_before = !job.people;
      looked.dogs_looked = job.dogs != nullptr;
      bool to_describe = false;
      if (job.people)
        for (auto& s : finder->find(pic, frame_.video_scale, job.moved)) {
          to_describe = to_describe || (s.facing && s.face_look.empty() && large_enough_to_describe(pic, s.face_box));
          looked.seen.push_back({"person", s, appearance_of(pic, s), jpeg_of(pic, s.box)});
        }
      if (to_describe) looked.frame = job.frame;
      if (job.dogs) {
        if (!may_show_animals) {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return stop_ || job.dogs->ready; });
          if (stop_) return;
          may_show_animals = job.dogs->may_show_animals;
        }
        auto dogs = !*may_show_animals                ? Result<std::vector<AnimalSighting>>(std::vector<AnimalSighting>{})
                    : job.dogs->k == job.k ? animals->find_closely(pic)
                                           : animals->find(pic);
        if (!dogs) return fail_scan(dogs.error());
        for (auto& a : *dogs)
          looked.seen.push_back({"dog", {a.box, a.score, false}, appearance_of(pic, a.box), jpeg_of(pic, a.box)});
      }
      std::lock_guard lock(mu_);
      results_.emplace(job.k, std::move(looked));
      cv_.notify_all();
    }
  }

  // What frame `k` shows, once it is looked at; nothing when the scan
  // stopped or every frame read has been taken.
  std::optional<FrameSeen> seen_on(int64_t k) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      return stop_ || results_.count(k) || (reading_done_ && queue_.empty() && k >= read_count_ && results_.empty());
    });
    auto it = results_.find(k);
    if (stop_ || it == results_.end()) return std::nullopt;
    FrameSeen seen = std::move(it->second);
    results_.erase(it);
    return seen;
  }

  void stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

  // Why the lookers could not start or go on, if they could not.
  std::optional<std::string> finder_error() const {
    std::lock_guard lock(mu_);
    return finder_error_;
  }

 private:
  // Records what the glance for animals on frame `m` saw, for the frames
  // after it.
  void glanced(MovedOn& m, bool may_show_animals) {
    std::lock_guard lock(mu_);
    m.may_show_animals = may_show_animals;
    m.ready = true;
    cv_.notify_all();
  }

  void fail_scan(const std::string& why) {
    std::lock_guard lock(mu_);
    if (!finder_error_) finder_error_ = why;
    stop_ = true;
    cv_.notify_all();
  }

  const ScanFrame frame_;
  const int lookers_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<LookJob> queue_;
  std::map<int64_t, FrameSeen> results_;
  bool reading_done_ = false;
  int64_t read_count_ = 0;
  std::optional<std::string> finder_error_;
  std::atomic<bool> stop_{false};
};

// What each frame shows, in frame order: a frame that is the same picture
// as the one before shows its people, and dogs as the last frame looked at
// for dogs; the faces the lookers left are described: a face on a frame in
// which nothing moved takes the description of the face in its place on the
// last frame in which something did, and is described only when that frame
// had none there (the face finder missed it there, or it was too small).
class SeenInOrder {
 public:
  explicit SeenInOrder(const ScanFrame& frame) : frame_(frame) {}

  // Fails with a sentence when the describer cannot be loaded.
  Result<void> load() {
    auto d = FaceDescriber::load();
    if (!d) return fail(d.error());
    describer_.emplace(std::move(*d));
    return {};
  }

  std::vector<Seen> take(FrameSeen looked) {
    std::vector<Seen> people, dogs;
    for (auto& s : looked.seen) (s.cls == "dog" ? dogs : people).push_back(std::move(s));
    if (looked.people_as_before) {
      people = people_;
    } else {
      people = describe(std::move(people), looked);
      people_ = people;
    }
    if (looked.dogs_looked) dogs_ = dogs;
    else if (looked.dogs_as_before) dogs = dogs_;
    people.insert(people.end(), dogs.begin(), dogs.end());
    return people;
  }

 private:
  std::vector<Seen> describe(std::vector<Seen> seen, const FrameSeen& looked) {
    if (looked.moved) {
      moved_.clear();
      for (const auto& s : seen)
        if (!s.sighting.face_look.empty()) moved_.push_back(s.sighting);
      return seen;
    }
    for (auto& s : seen) {
      if (!s.sighting.facing || !s.sighting.face_look.empty()) continue;
      auto known = std::find_if(moved_.begin(), moved_.end(), [&](const PersonSighting& m) {
        return box_iou(m.box, s.sighting.box) >= kSameFaceBox;
      });
      if (known != moved_.end())
        s.sighting.face_look = known->face_look;
      else if (looked.frame)
        s.sighting.face_look = describer_->describe({looked.frame->data(), frame_.w, frame_.h}, s.sighting.face_box);
      s.look = with_face(std::move(s.look), s.sighting.face_look);
    }
    return seen;
  }

  const ScanFrame frame_;
  std::optional<FaceDescriber> describer_;
  std::vector<PersonSighting> moved_;  // the described faces of the last frame in which something moved
  std::vector<Seen> people_, dogs_;    // of the last frame looked at for them
};

// Adds box `b` with its look and picture to its tracklet's sum.
void add_to_tracklet(TrackletSum& sum, const CachedBox& b, const Appearance& look, const std::string& jpeg) {
  if (sum.count == 0) {
    sum.row.id = b.tracklet;
    sum.row.cls = b.cls;
    sum.row.start_ms = b.t_ms;
    sum.look_sum.assign(look.size(), 0.0);
  }
  sum.row.end_ms = b.t_ms;
  sum.count += 1;
  sum.facing += b.facing ? 1 : 0;
  if (sum.look_sum.size() == look.size())
    for (size_t k = 0; k < look.size(); ++k) sum.look_sum[k] += look[k];
  // The best picture: tall, sure, and facing the camera.
  const double h = b.box[3] - b.box[1];
  const double quality = h * b.score * (b.facing ? 1.5 : 1.0);
  if (quality > sum.best && !jpeg.empty()) {
    sum.best = quality;
    sum.row.box_id = b.id;
    sum.row.t_ms = b.t_ms;
    sum.row.box = b.box;
    sum.jpeg = jpeg;
  } else if (sum.row.box_id == 0) {
    sum.row.box_id = b.id;
    sum.row.t_ms = b.t_ms;
    sum.row.box = b.box;
  }
}

// The tracklets as the scan builds them, frame after frame.
struct ScanTracks {
  TrackletLinker linker;
  std::map<int64_t, TrackletSum> sums;
  int64_t next_box = 1;

  // Links what frame `t` shows into tracklets and writes the frame's boxes.
  Result<void> add_frame(PeopleCache& cache, int64_t t, const std::vector<Seen>& seen) {
    std::vector<FrameBox> boxes;
    std::vector<Appearance> looks;
    std::vector<std::string> classes;
    for (const auto& s : seen) {
      boxes.push_back(s.sighting.box);
      looks.push_back(s.look);
      classes.push_back(s.cls);
    }
    auto ids = linker.link(t, boxes, looks, classes);
    std::vector<CachedBox> rows;
    std::vector<CachedTracklet> touched;
    for (size_t i = 0; i < seen.size(); ++i) {
      CachedBox b{next_box++, t,          seen[i].sighting.box, seen[i].sighting.score, seen[i].sighting.facing,
                  ids[i],     seen[i].cls};
      rows.push_back(b);
      auto& sum = sums[ids[i]];
      add_to_tracklet(sum, b, looks[i], seen[i].jpeg);
      touched.push_back(sum.row);
    }
    return cache.add_frame(t, rows, touched);
  }
};

// The scan is over: unsure dogs go, the gallery is written whole and the
// cache says it is done.
Result<void> finish_cache(PeopleCache& cache, const ScanTracks& tracks, int display_height) {
  // A dog seen on too few frames may have been a cat, or nothing.
  std::vector<int64_t> unsure;
  for (const auto& [id, sum] : tracks.sums)
    if (sum.row.cls == "dog" && sum.count < kDogSightings) unsure.push_back(id);
  if (auto d = cache.drop_tracklets(unsure); !d)
    return fail(fmt::format("Orvy could not write its list of people. ({})", d.error()));
  if (auto s = cache.set_state("tracking"); !s) return s;
  if (auto s = cache.set_state("embedding"); !s) return s;
  if (auto w = write_gallery(cache, tracks.sums, display_height); !w)
    return fail(fmt::format("Orvy could not write its list of people. ({})", w.error()));
  if (auto s = cache.set_state("done"); !s) return s;
  // A finished cache is read long after the scan: as a plain file it needs
  // no WAL beside it. (A reader holding it right now keeps it in WAL; no harm.)
  cache.leave_wal();
  return {};
}

}  // namespace

std::vector<int64_t> TrackletLinker::link(int64_t t_ms, const std::vector<FrameBox>& boxes,
                                          const std::vector<Appearance>& looks,
                                          const std::vector<std::string>& classes) {
  std::erase_if(open_, [&](const Open& o) { return t_ms - o.last_ms > kLinkGapMs; });
  auto class_of = [&](size_t b) -> std::string { return b < classes.size() ? classes[b] : "person"; };
  struct Pair {
    double iou;
    size_t box, open;
  };
  std::vector<Pair> pairs;
  for (size_t b = 0; b < boxes.size(); ++b)
    for (size_t o = 0; o < open_.size(); ++o) {
      if (open_[o].cls != class_of(b)) continue;
      double iou = box_iou(boxes[b], open_[o].box);
      if (iou < kLinkOverlap) continue;
      if (!looks[b].empty() && !open_[o].look.empty() && likeness(looks[b], open_[o].look) < kLinkLikeness) continue;
      pairs.push_back({iou, b, o});
    }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
  std::vector<int64_t> out(boxes.size(), 0);
  std::vector<bool> open_taken(open_.size(), false);
  for (const auto& p : pairs) {
    if (out[p.box] || open_taken[p.open]) continue;
    out[p.box] = open_[p.open].id;
    open_taken[p.open] = true;
    open_[p.open].last_ms = t_ms;
    open_[p.open].box = boxes[p.box];
    open_[p.open].look = looks[p.box];
  }
  for (size_t b = 0; b < boxes.size(); ++b) {
    if (out[b]) continue;
    out[b] = next_id_++;
    open_.push_back({out[b], t_ms, boxes[b], looks[b], class_of(b)});
  }
  return out;
}

int scan_lookers() {
  // The cores this process may run on, which a container or `taskset` makes
  // fewer than the machine has.
  cpu_set_t allowed;
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 2, 8);
}

int64_t expected_scan_frames(int64_t duration_ms, int64_t from_ms) {
  const int64_t left = duration_ms - std::max<int64_t>(from_ms, 0);
  return left < 1 ? 0 : (left + kScanStepMs - 1) / kScanStepMs;
}

Result<void> scan_people(const ScanRequest& request, PeopleCache& cache,
                         const std::function<void(int64_t done)>& on_frames) {
  const ScanFrame frame = scan_frame(request);
  SeenInOrder in_order(frame);
  if (auto loaded = in_order.load(); !loaded) return fail(loaded.error());
  auto child = start_frames(request, frame);
  if (!child) return fail(child.error());

  const int threads = std::max(1, request.threads);
  detect_on_calling_threads();
  FramePipeline pipeline(frame, threads);
  std::thread reader([&] { pipeline.read_frames(child->stdout_fd()); });
  std::vector<std::thread> lookers;
  for (int i = 0; i < threads; ++i) lookers.emplace_back([&] { pipeline.look_at_frames(); });

  ScanTracks tracks;
  int64_t done = 0;
  std::optional<std::string> write_error;
  for (; auto looked = pipeline.seen_on(done); ++done) {
    if (auto w = tracks.add_frame(cache, request.from_ms + done * kScanStepMs, in_order.take(std::move(*looked))); !w) {
      write_error = w.error();
      break;
    }
    if (on_frames) on_frames(done + 1);
    if ((done + 1) % kGalleryEvery == 0)
      if (auto w = write_gallery(cache, tracks.sums, request.display_height); !w) {
        write_error = w.error();
        break;
      }
  }
  pipeline.stop();
  // Whatever ffmpeg still sends is not wanted any more.
  child->kill();
  reader.join();
  for (auto& t : lookers) t.join();
  std::string err = read_all_fd(child->stderr_fd());
  auto status = child->wait();
  if (auto error = pipeline.finder_error()) return fail(*error);
  if (write_error) return fail(fmt::format("Orvy could not write its list of people. ({})", *write_error));
  if (done == 0) {
    std::string words = trim_ws(err);
    return fail(words.empty() ? "ffmpeg gave no picture of this video" : words);
  }
  return finish_cache(cache, tracks, request.display_height);
}

}  // namespace orvy::worker
