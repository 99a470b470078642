// The people cache of one video, <work>/cache/people/<file_hash>.sqlite: the
// frames looked at, the people boxes on them, the tracklets that join one
// person's boxes, a gallery of each tracklet's best picture and a few values
// in `meta` (version "2", state, frames, duration_ms, width, height). The
// application reads it while the scan still writes, so it is kept in WAL mode
// and every write is a short transaction of its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "people/sight.h"
#include "store/statement.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// <work>/cache/people/<hash>.sqlite, or nothing when `file_hash` is not 32
// lowercase hex characters (then it may not become part of a path).
std::optional<fs::path> people_cache_path(const fs::path& work, std::string_view file_hash);

// One box as stored.
struct CachedBox {
  int64_t id = 0;
  int64_t t_ms = 0;
  FrameBox box{};
  double score = 0;
  bool facing = false;
  int64_t tracklet = 0;
  std::string cls = "person";  // "person" or "dog"
};

// One tracklet as stored, with the box that shows it best.
struct CachedTracklet {
  int64_t id = 0;
  std::string cls = "person";
  int64_t start_ms = 0, end_ms = 0;
  Appearance look;  // empty until the scan has summed it up
  int64_t box_id = 0, t_ms = 0;
  FrameBox box{};
};

// A gallery entry as the scan writes it.
struct GalleryRow {
  int64_t tracklet = 0;
  int64_t box_id = 0, t_ms = 0;
  double seconds = 0, height_px = 0, key = 0;
  int64_t rank = 0;
  std::string thumb;  // JPEG
  std::string cls = "person";
};

class PeopleCache {
 public:
  PeopleCache(PeopleCache&& o) noexcept;
  PeopleCache& operator=(PeopleCache&& o) noexcept;
  ~PeopleCache();

  // Starts a new cache at `path`: an older file there (and its WAL) is
  // removed, the tables are made and the meta values written with state
  // "detecting". Fails with a sentence.
  static Result<PeopleCache> create(const fs::path& path, int64_t duration_ms, int width, int height,
                                    int64_t expected_frames);
  // Opens an existing cache for reading. Fails when it is missing, of another
  // version or of a broken layout.
  static Result<PeopleCache> open(const fs::path& path);

  // The meta value of `key`, nothing when absent.
  std::optional<std::string> meta(std::string_view key) const;
  Result<void> set_state(std::string_view state);
  // Back to a rollback journal, when nobody reads at this moment. Never fails.
  void leave_wal();

  // One looked-at frame and its boxes (ids and tracklets already given), with
  // the tracklets' new extents. One transaction.
  Result<void> add_frame(int64_t t_ms, const std::vector<CachedBox>& boxes,
                         const std::vector<CachedTracklet>& touched);
  // Each tracklet's look and picture, and the gallery, replacing what was
  // there. One transaction.
  Result<void> write_gallery(const std::vector<CachedTracklet>& tracklets, const std::vector<GalleryRow>& gallery);

  // Removes the tracklets `ids` with their boxes and gallery entries. One
  // transaction.
  Result<void> drop_tracklets(const std::vector<int64_t>& ids);

  // Every tracklet of class "person" or "dog", by id, with its look and the
  // gallery's box (the tracklet's first box when it has no gallery entry).
  Result<std::vector<CachedTracklet>> tracklets() const;
  // The boxes of one tracklet in time order.
  Result<std::vector<CachedBox>> tracklet_boxes(int64_t tracklet) const;
  // Every box between `from_ms` and `to_ms` (both included), in time order.
  Result<std::vector<CachedBox>> boxes_between(int64_t from_ms, int64_t to_ms) const;
  // The number of frames looked at between `from_ms` and `to_ms`.
  Result<int64_t> frames_between(int64_t from_ms, int64_t to_ms) const;
  // The times of those frames, in order.
  Result<std::vector<int64_t>> frame_times(int64_t from_ms, int64_t to_ms) const;
  // The tracklet that box `box_id` belongs to.
  std::optional<int64_t> tracklet_of_box(int64_t box_id) const;

 private:
  explicit PeopleCache(Connection db) : db_(std::move(db)) {}
  Result<void> exec(const char* sql) const;
  Connection db_;
};

}  // namespace orvy::worker
