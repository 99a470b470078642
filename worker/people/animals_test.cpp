// Finding dogs with the converted object detector: on Debian's photographs
// (darknet's dog, alone and beside a person and a horse; scikit-image's astronaut
// and coffee, with no animal), then as the real worker on a video that pans
// over the dog and then a person: the gallery, a pick of the dog, and a cut
// that features it.
#include <sqlite3.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <thread>

#include "files.h"
#include "media_tools.h"
#include "people/animals.h"
#include "people/detected_video.h"
#include "people/scan.h"
#include "people/testdata/two_people_video.h"

namespace orvy::worker {
namespace {

using testing::run_worker;

using testing::bgr_of;

const fs::path kPhotos = ORVY_PHOTOS_DIR;


// A dog alone, a dog beside a person and a horse, and pictures without
// animals: the dogs are found where they are, nothing else is taken for one.
TEST(AnimalFinder, FindsTheDogAndNoAnimalWhereThereIsNone) {
  auto finder = AnimalFinder::load(ORVY_ANIMAL_MODEL_FILE);
  ASSERT_TRUE(finder) << finder.error();
  struct Case {
    std::string photo;
    int width, height;
    std::optional<FrameBox> dog;  // where the one dog is, if there is one
  };
  for (const auto& c : std::vector<Case>{
           // The dog sits in the lower left, from about (125, 210) to (315, 540).
           {"dog.jpg", 768, 576, FrameBox{125.0 / 768, 210.0 / 576, 315.0 / 768, 540.0 / 576}},
           // The dog stands left of the person, from about (68, 262) to (200, 346).
           {"person.jpg", 640, 424, FrameBox{68.0 / 640, 262.0 / 424, 200.0 / 640, 346.0 / 424}},
           {"astronaut.png", 512, 512, std::nullopt},
           {"coffee.png", 600, 400, std::nullopt}}) {
    const std::string bgr = bgr_of(kPhotos / c.photo, c.width, c.height);
    ASSERT_EQ(bgr.size(), static_cast<size_t>(c.width) * c.height * 3) << c.photo;
    const auto found = finder->find({reinterpret_cast<const uint8_t*>(bgr.data()), c.width, c.height});
    ASSERT_TRUE(found) << found.error();
    const auto& dogs = *found;
    EXPECT_EQ(dogs.size(), c.dog ? 1u : 0u) << c.photo;
    if (c.dog && !dogs.empty()) {
      EXPECT_GE(box_iou(dogs[0].box, *c.dog), 0.6)
          << c.photo << ": " << dogs[0].box[0] << " " << dogs[0].box[1] << " " << dogs[0].box[2] << " " << dogs[0].box[3];
      EXPECT_GE(dogs[0].score, 0.3) << c.photo;
    }
  }
  auto missing = AnimalFinder::load("/nowhere/animals.pb");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nowhere/animals.pb"), std::string::npos);
}

// A scan loads one finder per looker, all at once.
// A damaged finder is named as such, with what to do, not with OpenCV's
// words.
TEST(AnimalFinder, ADamagedModelIsASentence) {
  testing::ScratchDir dir;
  ASSERT_TRUE(write_file_atomically(dir.path() / "animals.pb", "not a model at all"));
  auto damaged = AnimalFinder::load(dir.path() / "animals.pb");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "Orvy's animal finder is damaged, so animals can't be found. Reinstall Orvy (or build it again) to put it "
            "back.");
}

TEST(AnimalFinder, FindersLoadedSideBySideEachFindTheDog) {
  const std::string bgr = bgr_of(kPhotos / "dog.jpg", 768, 576);
  ASSERT_EQ(bgr.size(), 768u * 576 * 3);
  constexpr int kSideBySide = 8;
  std::vector<std::string> outcome(kSideBySide);
  std::vector<std::thread> loaders;
  for (int i = 0; i < kSideBySide; ++i)
    loaders.emplace_back([&, i] {
      auto finder = AnimalFinder::load(ORVY_ANIMAL_MODEL_FILE);
      if (!finder) return void(outcome[i] = finder.error());
      auto dogs = finder->find({reinterpret_cast<const uint8_t*>(bgr.data()), 768, 576});
      outcome[i] = dogs ? fmt::format("{} dog", dogs->size()) : dogs.error();
    });
  for (auto& t : loaders) t.join();
  EXPECT_EQ(outcome, std::vector<std::string>(kSideBySide, "1 dog"));
}

// The dog in 0-4 s, the astronaut in 4-8 s.
constexpr int kShotS = 4;

struct DogThenPersonVideo {
  static constexpr const char* kName = "dog then person.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg and Debian's photographs";

  static std::string make(const fs::path& video) {
    // Each shot pans a 16:9 window over its photograph.
    const std::string graph = fmt::format(
        "[0:v]scale=768:576,crop=640:360:'128*t/{0}':190,setsar=1,format=yuv420p[s1];"
        "[1:v]crop=512:288:0:'40*t/{0}',scale=640:360,setsar=1,format=yuv420p[s2];"
        "[s1][s2]concat=n=2:v=1:a=0[v]",
        kShotS);
    ProcessOptions make;
    make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    for (const char* photo : {"dog.jpg", "astronaut.png"})
      make.argv.insert(make.argv.end(), {"-loop", "1", "-framerate", "25", "-t", std::to_string(kShotS), "-i",
                                         (kPhotos / photo).string()});
    make.argv.insert(make.argv.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=300:duration={}", 2 * kShotS),
                                       "-filter_complex", graph, "-map", "[v]", "-map", "2:a", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-threads", ::orvy::testing::kEncodeThreads, "-c:a", "aac", "-shortest",
                                       video.string()});
    auto made = run_captured(make);
    if (!made) return made.error();
    return made->status.success() ? "" : made->err;
  }
};

using DogThenPerson = testing::DetectedVideo<DogThenPersonVideo>;

TEST_F(DogThenPerson, TheGalleryHoldsOneDogAndOnePerson) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(people_cache_path(work(), hash_)->c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT class, t_ms, length(thumb) FROM gallery", -1, &st, nullptr);
  std::map<std::string, int> tracks;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string cls = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    ++tracks[cls];
    const int64_t t = sqlite3_column_int64(st, 1);
    EXPECT_EQ(cls == "dog", t < kShotS * 1000) << cls << " at " << t;
    EXPECT_GT(sqlite3_column_int(st, 2), 500);
  }
  sqlite3_finalize(st);
  // Every dog box belongs to the dog's shot and to a tracklet of dogs.
  sqlite3_prepare_v2(db,
                     "SELECT COUNT(*), MAX(b.t_ms), SUM(t.class <> 'dog') FROM boxes b JOIN tracklets t ON t.id = b.tracklet "
                     "WHERE b.class = 'dog'",
                     -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_GE(sqlite3_column_int(st, 0), 3);
  EXPECT_LT(sqlite3_column_int64(st, 1), kShotS * 1000);
  EXPECT_EQ(sqlite3_column_int(st, 2), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(tracks, (std::map<std::string, int>{{"dog", 1}, {"person", 1}}));
}

// A pick of the dog makes a cut whose moments are those that show it.
TEST_F(DogThenPerson, ACutFeaturingTheDogShowsIt) {
  // The last dog tracklet of the cache is the pick.
  ASSERT_NO_FATAL_FAILURE(pick("dog", [](const CachedTracklet& t, const CachedTracklet*) { return t.cls == "dog"; }));

  auto env_out = env();
  env_out.insert(env_out.end(), {"ORVY_OUTPUT_DIR=" + (dir_->path() / "out").string(), "HOME=" + dir_->path().string()});
  auto run = run_worker({"process", video_.string(), "--duration", "2s", "--prefer", "auto", "--stills", "0",
                         "--targets", target_, "--featuring", "only", "--name", "the dog"},
                        env_out);
  ASSERT_TRUE(run.status.success()) << run.err;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(library_->handle(),
                     "SELECT start_ms, end_ms, target_presence FROM segments WHERE auto_selected = 1", -1, &st, nullptr);
  int moments = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++moments;
    EXPECT_LE(sqlite3_column_int64(st, 1), kShotS * 1000 + 250) << sqlite3_column_int64(st, 0);
    EXPECT_GE(sqlite3_column_double(st, 2), 0.5);
  }
  sqlite3_finalize(st);
  EXPECT_GE(moments, 1);
}

// What a scan finds does not depend on how many pictures are looked at side
// by side, so a machine of two cores finds what one of eight does.
TEST_F(DogThenPerson, OneLookerOrThreeFindTheSameBoxes) {
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  // This process is not the worker: the detector and the face describer
  // are found by name.
  ::setenv("ORVY_ANIMAL_MODEL", ORVY_ANIMAL_MODEL_FILE, 1);
  ::setenv("ORVY_FACE_MODEL", ORVY_FACE_MODEL_FILE, 1);
  auto boxes_with = [&](int threads) {
    const fs::path path = dir_->path() / fmt::format("looked at by {}.db", threads);
    auto cache = PeopleCache::create(path, 2 * kShotS * 1000, 640, 360, expected_scan_frames(2 * kShotS * 1000, 0));
    EXPECT_TRUE(cache) << cache.error();
    std::vector<std::string> rows;
    if (!cache) return rows;
    auto scanned = scan_people({*ffmpeg, video_, 0, 2 * kShotS * 1000, 640, 360, threads}, *cache);
    EXPECT_TRUE(scanned) << scanned.error();
    auto boxes = cache->boxes_between(0, 2 * kShotS * 1000);
    EXPECT_TRUE(boxes);
    if (boxes)
      for (const auto& b : *boxes)
        rows.push_back(fmt::format("{} {} {} {:.4f} {:.4f} {:.4f} {:.4f} {:.4f}", b.t_ms, b.cls, b.tracklet, b.box[0],
                                   b.box[1], b.box[2], b.box[3], b.score));
    return rows;
  };
  const auto one = boxes_with(1);
  EXPECT_GE(one.size(), 5u);
  EXPECT_EQ(one, boxes_with(3));
}

}  // namespace
}  // namespace orvy::worker
