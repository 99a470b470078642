// A test suite's fixture for the people and animal finders run as the real
// worker: one video, made once for the whole suite and looked through by
// `detect`, whose people cache and library the tests then read and write.
#pragma once
#include <sqlite3.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/hash.h"
#include "people/cache_file.h"
#include "store/library_db.h"
#include "test_support.h"

namespace orvy::worker::testing {

// `Video` names the file (Video::kName), says what making it needs
// (Video::kNeeds) and makes it: Video::make(path) answers "" or what went wrong.
template <class Video>
class DetectedVideo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    video_ = dir_->path() / Video::kName;
    const std::string made = Video::make(video_);
    ASSERT_EQ(made, "") << Video::kNeeds;
    hash_ = *fingerprint_file(video_);
    auto ran = run_worker({"detect", video_.string(), "--from", "0"}, env());
    ASSERT_TRUE(ran.status.success()) << ran.err << ran.out;
    library_after_detect_ = fs::is_regular_file(library_db_path(work()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path work() { return dir_->path() / "work"; }
  static std::vector<std::string> env() { return {"ORVY_WORK_DIR=" + work().string(), "ORVY_PROGRESS=json"}; }

  // Opens the video's people cache and the library, and records a pick of
  // class `cls` there: of the cache's tracklets, in order, each one that
  // `better` prefers to the one taken so far (null at first) is taken.
  // Sets cache_, library_, picked_ and target_ (the pick's id); call it
  // under ASSERT_NO_FATAL_FAILURE.
  void pick(const std::string& cls, const std::function<bool(const CachedTracklet&, const CachedTracklet*)>& better) {
    auto cache = PeopleCache::open(*people_cache_path(work(), hash_));
    ASSERT_TRUE(cache);
    cache_.emplace(std::move(*cache));
    auto all = cache_->tracklets();
    ASSERT_TRUE(all);
    const CachedTracklet* taken = nullptr;
    for (const auto& t : *all)
      if (better(t, taken)) taken = &t;
    ASSERT_TRUE(taken);
    picked_ = *taken;
    auto library = open_library_for_writing(work());
    ASSERT_TRUE(library);
    library_.emplace(std::move(*library));
    ASSERT_TRUE(library_->exec(fmt::format(
        "INSERT INTO targets (file_hash, member_hash, t_ms, box, class, box_id, current, created_at) "
        "VALUES ('{0}', '{0}', {1}, '[{2},{3},{4},{5}]', '{6}', {7}, 1, 't')",
        hash_, picked_.t_ms, picked_.box[0], picked_.box[1], picked_.box[2], picked_.box[3], cls, picked_.box_id)));
    target_ = std::to_string(sqlite3_last_insert_rowid(library_->handle()));
  }

  static inline ScratchDir* dir_ = nullptr;
  static inline fs::path video_;
  static inline std::string hash_;
  static inline bool library_after_detect_ = false;  // detect made orvy.db in the fresh work folder

  std::optional<PeopleCache> cache_;
  std::optional<LibraryDb> library_;
  CachedTracklet picked_;
  std::string target_;
};

}  // namespace orvy::worker::testing
