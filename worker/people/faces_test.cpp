// Telling people apart by their faces: the converted face describer on
// Debian's photographs (scikit-image's astronaut at two sizes, the
// footballer and the basketball players of opencv-doc), found as the scan
// finds them, and how a face sways the likeness of two looks.
#include <fmt/format.h>

#include <thread>

#include "core/files.h"
#include "core/process.h"
#include "files.h"
#include "people/sight.h"
#include "people/testdata/two_people_video.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

namespace fs = std::filesystem;

using testing::bgr_of;

const fs::path kPhotos = ORVY_PHOTOS_DIR;


// The described faces the finder sees in a photograph, left to right.
std::vector<FaceDescription> faces_in(const PeopleFinder& finder, const fs::path& photo, int width, int height) {
  const std::string bgr = bgr_of(photo, width, height);
  EXPECT_EQ(bgr.size(), static_cast<size_t>(width) * height * 3) << photo;
  if (bgr.size() != static_cast<size_t>(width) * height * 3) return {};
  std::vector<FaceDescription> out;
  for (const auto& s : finder.find({reinterpret_cast<const uint8_t*>(bgr.data()), width, height}))
    if (!s.face_look.empty()) out.push_back(s.face_look);
  return out;
}

// A look with one colour in each clothes part, and `face` when given.
Appearance look_of(size_t colour, const FaceDescription& face = {}) {
  Appearance a(kLookSize, 0.0f);
  a[colour] = 1.0f;
  a[kLookPartBins + colour] = 1.0f;
  if (!face.empty()) {
    a[kFaceShareAt] = 1.0f;
    std::copy(face.begin(), face.end(), a.begin() + kFaceAt);
  }
  return a;
}

class Faces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto finder = PeopleFinder::load(ORVY_FACE_MODEL_FILE);
    ASSERT_TRUE(finder) << finder.error();
    const fs::path data = ::orvy::testing::kPhotoFolder;
    // Scan-sized pictures: the astronaut's face is about 100 and 50 pixels
    // wide, the footballer's and the man in the dark T-shirt's about 35.
    auto one = [&](const fs::path& photo, int w, int h) {
      auto faces = faces_in(*finder, photo, w, h);
      EXPECT_EQ(faces.size(), 1u) << photo << " at " << w;
      return faces.empty() ? FaceDescription{} : faces[0];
    };
    astronaut_ = new FaceDescription(one(kPhotos / "astronaut.png", 480, 480));
    astronaut_small_ = new FaceDescription(one(kPhotos / "astronaut.png", 240, 240));
    footballer_ = new FaceDescription(one(data / "messi5.jpg", 480, 300));
    player_ = new FaceDescription(one(data / "basketball1.png", 640, 480));
  }
  static void TearDownTestSuite() {
    for (auto* f : {astronaut_, astronaut_small_, footballer_, player_}) delete f;
  }
  static inline FaceDescription *astronaut_, *astronaut_small_, *footballer_, *player_;
};

TEST_F(Faces, OnePersonAtOtherSizesIsAlikeTwoPeopleAreNot) {
  for (const auto* f : {astronaut_, astronaut_small_, footballer_, player_}) ASSERT_EQ(f->size(), kFaceSize);
  EXPECT_GE(face_likeness(*astronaut_, *astronaut_small_), kSameFace);
  for (auto [a, b] : {std::pair{astronaut_, footballer_}, {astronaut_, player_}, {footballer_, player_},
                      {astronaut_small_, footballer_}})
    EXPECT_LE(face_likeness(*a, *b), kOtherFace);
  EXPECT_EQ(face_likeness(*astronaut_, {}), 0.0);
}

// A clearly other face vetoes a match by clothes; a clearly same face joins
// looks whose clothes differ; where one of them saw no face, or a look is of
// the cache's older kind without faces, the clothes decide.
TEST_F(Faces, AFaceSwaysTheLikenessOfLooks) {
  const double same_bar = 0.6;  // the likeness from which a match is ticked
  struct Case {
    const char* what;
    Appearance a, b;
    bool alike;
  };
  Appearance older_kind = look_of(3);
  older_kind.resize(2 * kLookPartBins);  // the upper body and the legs only
  for (const auto& c : std::vector<Case>{
           {"same clothes, other faces", look_of(3, *astronaut_), look_of(3, *footballer_), false},
           {"other clothes, same face", look_of(3, *astronaut_), look_of(9, *astronaut_small_), true},
           {"same clothes, one face unseen", look_of(3, *astronaut_), look_of(3), true},
           {"other clothes, one face unseen", look_of(3, *astronaut_), look_of(9), false},
           {"same clothes, an older look", look_of(3, *astronaut_), older_kind, true},
       })
    EXPECT_EQ(match_likeness(c.a, c.b) >= same_bar, c.alike) << c.what << ": " << match_likeness(c.a, c.b);
}

TEST(FaceDescriber, TooSmallFacesAndAMissingModel) {
  auto describer = FaceDescriber::load(ORVY_FACE_MODEL_FILE);
  ASSERT_TRUE(describer) << describer.error();
  const std::string bgr = bgr_of(kPhotos / "astronaut.png", 480, 480);
  ASSERT_EQ(bgr.size(), 480u * 480 * 3);
  const Picture picture{reinterpret_cast<const uint8_t*>(bgr.data()), 480, 480};
  // The astronaut's face, about 95 pixels wide here, and the same place
  // shrunk under the smallest face told apart.
  EXPECT_EQ(describer->describe(picture, {0.34, 0.12, 0.54, 0.33}).size(), kFaceSize);
  EXPECT_TRUE(describer->describe(picture, {0.42, 0.2, 0.42 + 20.0 / 480, 0.2 + 20.0 / 480}).empty());
  auto missing = FaceDescriber::load("/nowhere/faces.pb");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nowhere/faces.pb"), std::string::npos);
}

// A damaged describer is named as such, with what to do: OpenCV's own
// words (its source file, an assertion) go to the log, not to the user.
TEST(FaceDescriber, ADamagedModelIsASentence) {
  testing::ScratchDir dir;
  const std::string whole = read_whole_file(ORVY_FACE_MODEL_FILE, 1 << 30).value_or("");
  ASSERT_GT(whole.size(), 4096u);
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"cut.pb", whole.substr(0, 4096)},
                                    {"words.pb", "not a model at all"}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file_atomically(dir.path() / name, bytes));
    auto damaged = FaceDescriber::load(dir.path() / name);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(),
              "Orvy's face describer is damaged, so people can't be told apart. Reinstall Orvy (or build it again) to "
              "put it back.");
  }
}

// The scan's threads share the describer: faces described on several threads
// at once, through two describers of one model, come out as described alone.
TEST(FaceDescriber, SharedAcrossThreads) {
  auto one = FaceDescriber::load(ORVY_FACE_MODEL_FILE);
  auto two = FaceDescriber::load(ORVY_FACE_MODEL_FILE);
  ASSERT_TRUE(one && two);
  const std::string bgr = bgr_of(kPhotos / "astronaut.png", 480, 480);
  ASSERT_EQ(bgr.size(), 480u * 480 * 3);
  const Picture picture{reinterpret_cast<const uint8_t*>(bgr.data()), 480, 480};
  const std::vector<FrameBox> faces{{0.34, 0.12, 0.54, 0.33}, {0.32, 0.1, 0.56, 0.36}, {0.36, 0.14, 0.52, 0.31}};
  std::vector<FaceDescription> alone;
  for (const auto& f : faces) alone.push_back(one->describe(picture, f));
  constexpr int kThreads = 6, kEach = 4;
  std::vector<std::vector<FaceDescription>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const FaceDescriber& describer = t % 2 ? *two : *one;
      for (int i = 0; i < kEach; ++i) seen[t].push_back(describer.describe(picture, faces[(t + i) % faces.size()]));
    });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const auto& want = alone[(t + i) % faces.size()];
      ASSERT_EQ(want.size(), kFaceSize);
      EXPECT_GT(face_likeness(seen[t][i], want), 0.9999) << "thread " << t << ", face " << i;
    }
}

}  // namespace
}  // namespace orvy::worker
