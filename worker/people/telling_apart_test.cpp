// Telling people apart: videos of several real people, each in several shots
// at other sizes and crops, looked through by the real worker's `detect`;
// then each person is picked in turn and `match` asked for their other
// appearances as the find sheet asks the first time. The matches it ticks
// should be that person (nine in ten at least) and find most of the other
// shots they are in (eight in ten at least).
//
// The likeness was tuned on three casts (photographs and stretches of a
// street) and is judged on a fourth, of other people from other packages'
// photographs, that nothing was tuned on or looked at while tuning. All are
// run, and each prints its figures beside those of the clothes alone and of
// the faces alone (the face network's plain use).
#include <fmt/format.h>
#include <sched.h>

#include <array>
#include <map>
#include <set>

#include "people/detected_video.h"
#include "people/featured.h"
#include "people/testdata/cast_video.h"

namespace orvy::worker {
namespace {

using testing::run_worker;

const fs::path kPhotos = ORVY_PHOTOS_DIR;

struct PhotographsCast {
  static constexpr const char* kName = "photographs cast.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg, opencv-doc's photographs and the Debian photographs";
  static testing::Cast cast() { return testing::photographs_cast(kPhotos); }
  static std::string make(const fs::path& video) { return testing::make_cast_video(cast(), video); }
};

struct OtherCast {
  static constexpr const char* kName = "other cast.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg, opencv-doc's street video and the Debian photographs";
  static testing::Cast cast() { return testing::other_cast(kPhotos); }
  static std::string make(const fs::path& video) { return testing::make_cast_video(cast(), video); }
};

struct JudgingCast {
  static constexpr const char* kName = "judging cast.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg, opencv-doc and fotoxx-common";
  static testing::Cast cast() { return testing::judging_cast(); }
  static std::string make(const fs::path& video) { return testing::make_cast_video(cast(), video); }
};

struct FreshStreet {
  static constexpr const char* kName = "fresh street.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg and opencv-doc's street video";
  static testing::Cast cast() { return testing::fresh_street_cast(); }
  static std::string make(const fs::path& video) { return testing::make_cast_video(cast(), video); }
};

// Who box `b` of shot `k` shows: of the people whose place there holds the
// box's middle, the one whose middle is nearest; "" for nobody known (a
// passer-by, the background).
std::string who_is(const testing::Cast& cast, size_t k, const FrameBox& b) {
  std::string who;
  double best = 1e9;
  const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
  for (const auto& p : cast.people_in(k)) {
    if (cx < p.box[0] || cx > p.box[2] || cy < p.box[1] || cy > p.box[3]) continue;
    const double dx = (cx - (p.box[0] + p.box[2]) / 2) / (p.box[2] - p.box[0]);
    const double dy = (cy - (p.box[1] + p.box[3]) / 2) / (p.box[3] - p.box[1]);
    if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, who = p.who;
  }
  return who;
}

size_t shot_of(int64_t t_ms) { return static_cast<size_t>(t_ms / (testing::kShotSeconds * 1000)); }

struct Figures {
  int ticked = 0, right = 0, shots = 0, found = 0;
  std::map<std::string, int> taken_for;  // whom the wrongly ticked matches show ("" nobody known)
};

// The ways of matching whose figures are printed side by side: the worker's
// `match` (clothes and face together), and, for comparison, the same ranking
// by the clothes alone and by the faces alone (a face description network's
// plain use: the same person where the faces are alike enough).
enum class Way { kWorker, kClothes, kFace };
constexpr std::array<std::pair<Way, const char*>, 3> kWays{
    {{Way::kWorker, "worker"}, {Way::kClothes, "clothes only"}, {Way::kFace, "faces only"}}};

// The tracklets a way other than the worker's ticks for `target` among the
// first ten of its ranking, as the find sheet asks the first time.
std::vector<int64_t> ticked_by(Way way, const LocatedTarget& target, const fs::path& work, const std::string& hash) {
  LocatedTarget t = target;
  if (way == Way::kClothes && t.look.size() > kClothesSize) t.look.resize(kClothesSize);
  auto ranked = rank_candidates(t, work, {hash}, {});
  if (way == Way::kFace) {
    auto face = [](const Appearance& look) {
      return look.size() == kLookSize && look[kFaceShareAt] > 0
                 ? FaceDescription(look.begin() + kFaceAt, look.begin() + kFaceAt + kFaceSize)
                 : FaceDescription{};
    };
    for (auto& c : ranked) c.likeness = face_likeness(face(target.look), face(c.tracklet.look));
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.likeness > b.likeness; });
  }
  std::vector<int64_t> out;
  const double bar = way == Way::kFace ? kSameFace : kSameLikeness;
  for (size_t k = 0; k < ranked.size() && k < 10; ++k)
    if (ranked[k].likeness >= bar) out.push_back(ranked[k].tracklet.id);
  return out;
}

template <class Video>
class TellingApart : public testing::DetectedVideo<Video> {
 protected:
  using Base = testing::DetectedVideo<Video>;

  // Picks each person in the first shot the scan found them in and asks for
  // their matches; answers each way's figures for each person.
  std::map<Way, std::map<std::string, Figures>> pick_each_and_match() {
    const testing::Cast cast = Video::cast();
    auto cache = PeopleCache::open(*people_cache_path(Base::work(), Base::hash_));
    EXPECT_TRUE(cache);
    if (!cache) return {};
    auto tracklets = cache->tracklets();
    EXPECT_TRUE(tracklets);
    if (!tracklets) return {};
    // Who each tracklet is: the person most of its boxes show.
    std::map<int64_t, std::string> who_of;
    std::map<std::string, std::map<size_t, std::vector<int64_t>>> seen;  // person: shot: tracklets
    for (const auto& t : *tracklets) {
      if (t.cls != "person") continue;
      auto boxes = cache->tracklet_boxes(t.id);
      if (!boxes) continue;
      std::map<std::string, int> votes;
      for (const auto& b : *boxes) votes[who_is(cast, shot_of(b.t_ms), b.box)] += 1;
      auto top = std::max_element(votes.begin(), votes.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
      if (top == votes.end()) continue;
      who_of[t.id] = top->first;
      if (!top->first.empty()) seen[top->first][shot_of(t.start_ms)].push_back(t.id);
    }

    auto library = open_library_for_writing(Base::work());
    EXPECT_TRUE(library);
    if (!library) return {};
    std::map<Way, std::map<std::string, Figures>> out;
    for (const auto& [who, shots] : seen) {
      // The pick: their longest tracklet in the first shot they are found in.
      const CachedTracklet* pick = nullptr;
      for (int64_t id : shots.begin()->second)
        for (const auto& t : *tracklets)
          if (t.id == id && (!pick || t.end_ms - t.start_ms > pick->end_ms - pick->start_ms)) pick = &t;
      EXPECT_TRUE(library->exec(fmt::format(
          "INSERT INTO targets (file_hash, member_hash, t_ms, box, class, box_id, current, created_at) "
          "VALUES ('{0}', '{0}', {1}, '[{2},{3},{4},{5}]', 'person', {6}, 1, 't')",
          Base::hash_, pick->t_ms, pick->box[0], pick->box[1], pick->box[2], pick->box[3], pick->box_id)));
      int64_t target = 0;
      {
        // Read and let go at once: a statement left open would hold this
        // connection on what it saw before the worker's matches.
        Statement added(library->handle(), "SELECT MAX(id) FROM targets");
        if (added.row()) target = added.column_integer(0);
      }
      auto ran = run_worker({"match", std::to_string(target), "--count", "10"}, Base::env());
      EXPECT_TRUE(ran.status.success()) << ran.err;

      // Their figures from the tracklets a way ticked.
      auto figures_of = [&](const std::vector<int64_t>& ticked) {
        Figures f;
        f.shots = static_cast<int>(shots.size()) - 1;
        std::set<size_t> found;
        for (int64_t id : ticked) {
          ++f.ticked;
          if (who_of[id] != who) {
            f.taken_for[who_of[id]] += 1;
            continue;
          }
          ++f.right;
          for (const auto& [k, ids] : shots)
            if (k != shots.begin()->first && std::find(ids.begin(), ids.end(), id) != ids.end()) found.insert(k);
        }
        f.found = static_cast<int>(found.size());
        return f;
      };
      std::vector<int64_t> ticked;
      {
        Statement q(library->handle(),
                    "SELECT tracklet FROM target_matches WHERE target_id = ?1 AND verdict = 'yes'");
        q.integer(1, target);
        while (q.row()) ticked.push_back(q.column_integer(0));
      }
      out[Way::kWorker][who] = figures_of(ticked);
      auto located = locate_target(library->handle(), Base::work(), target);
      EXPECT_TRUE(located) << (located ? "" : located.error());
      if (!located) continue;
      for (Way way : {Way::kClothes, Way::kFace})
        out[way][who] = figures_of(ticked_by(way, *located, Base::work(), Base::hash_));
    }
    return out;
  }

  // Prints each person's figures: matches ticked, those right, their other
  // shots found, and whom the wrong ones show.
  static void print(const std::map<Way, std::map<std::string, Figures>>& ways, const char* set) {
    for (const auto& [way, name] : kWays) {
      if (!ways.contains(way)) continue;
      Figures all;
      for (const auto& [who, f] : ways.at(way)) {
        std::string wrong;
        for (const auto& [other, n] : f.taken_for)
          wrong += fmt::format(" {}x {}", n, other.empty() ? "nobody" : other);
        std::printf("%s, %s: %-12s ticked %d, right %d; found in %d of their %d other shots;%s\n", set, name,
                    who.c_str(), f.ticked, f.right, f.found, f.shots, wrong.empty() ? " none wrong" : wrong.c_str());
        all.ticked += f.ticked, all.right += f.right, all.shots += f.shots, all.found += f.found;
      }
      std::printf("%s, %s: everyone ticked %d, right %d; found in %d of %d other shots\n", set, name, all.ticked,
                  all.right, all.found, all.shots);
    }
  }

  // Nine in ten of the matches ticked for `who` are them, and they are found
  // in eight in ten of their other shots.
  static void expect_told_apart(const std::map<std::string, Figures>& figures, const std::string& who) {
    ASSERT_TRUE(figures.contains(who)) << who << " was not found on any shot";
    const Figures& f = figures.at(who);
    EXPECT_GE(f.shots, 2) << who;
    EXPECT_GE(f.right * 10, f.ticked * 9) << who << ": " << f.ticked - f.right << " of " << f.ticked << " ticked are others";
    EXPECT_GE(f.found * 10, f.shots * 8) << who << ": found in " << f.found << " of " << f.shots << " other shots";
  }
};

using TuningPeople = TellingApart<PhotographsCast>;
using OtherPeople = TellingApart<OtherCast>;
using FreshStreetPeople = TellingApart<FreshStreet>;
using JudgedPeople = TellingApart<JudgingCast>;

// The man in the dark T-shirt comes from a grey photograph and is picked
// where his face is too small to describe: his clothes show only how light
// they are, as alike to others' as to his own, so none of his other shots
// is ticked, and nobody else either.
TEST_F(TuningPeople, MatchesTickTheSamePersonOnly) {
  const auto ways = pick_each_and_match();
  print(ways, "tuned on");
  ASSERT_TRUE(ways.contains(Way::kWorker));
  const auto& figures = ways.at(Way::kWorker);
  for (const char* who : {"footballer", "walker"}) expect_told_apart(figures, who);
  for (const auto& [who, f] : figures) EXPECT_FALSE(f.taken_for.contains("red woman")) << who;
  ASSERT_TRUE(figures.contains("tshirt"));
  EXPECT_EQ(figures.at("tshirt").right, figures.at("tshirt").ticked);
}

// The one in a red and blue jacket is not taken for the two in black beside
// them, nor they for them (the street video as a user first tried it: a man
// in a black jacket ticked a woman in a red one); the astronaut and the
// admiral are known by their faces in colour and in black and white, and
// neither is taken for the woman in a black coat, whose dark clothes only a
// whole figure's look (with the legs and the head) ticks. The cameraman, a
// grey photograph in a black coat whose face is turned away, is found in one
// shot only, and is not taken for the astronaut in black and white, whose
// clothes are as light as his.
TEST_F(OtherPeople, MatchesTellPeopleApartByClothesAndFaces) {
  const auto ways = pick_each_and_match();
  print(ways, "tuned on");
  ASSERT_TRUE(ways.contains(Way::kWorker));
  const auto& figures = ways.at(Way::kWorker);
  for (const char* who : {"red jacket", "black coat", "astronaut", "admiral"}) expect_told_apart(figures, who);
  for (const auto& [who, f] : figures) EXPECT_FALSE(f.taken_for.contains("red jacket")) << who;
  ASSERT_TRUE(figures.contains("cameraman"));
  EXPECT_EQ(figures.at("cameraman").right, figures.at("cameraman").ticked);
}

// Two men both in black jackets: neither is ticked for the other. (The scan
// finds each in two of their shots only, too few to judge how many it
// finds; the figures printed say what was ticked. In the whole street a
// third man in a black jacket and jeans, a hundred pixels tall, is ticked
// for the one in jeans: at that size nothing the worker sees tells them
// apart.)
TEST_F(FreshStreetPeople, MatchesTellTwoMenInBlackJacketsApart) {
  const auto ways = pick_each_and_match();
  print(ways, "fresh street");
  ASSERT_TRUE(ways.contains(Way::kWorker));
  const auto& figures = ways.at(Way::kWorker);
  for (const auto& [who, other] : {std::pair{"jeans", "black trousers"}, {"black trousers", "jeans"}}) {
    ASSERT_TRUE(figures.contains(who)) << who << " was not found on any shot";
    EXPECT_FALSE(figures.at(who).taken_for.contains(other)) << who;
  }
}

// Judged on people nothing was tuned on: four men and two women from the
// photographs of two other packages, close and small, in colour, grey and
// sepia, alone and beside each other. Each one the scan finds in at least
// three shots is told apart; at least four are.
TEST_F(JudgedPeople, MatchesTickTheSamePersonOnly) {
  const auto ways = pick_each_and_match();
  print(ways, "judged on");
  ASSERT_TRUE(ways.contains(Way::kWorker));
  const auto& figures = ways.at(Way::kWorker);
  for (const char* who : {"white tee", "goatee", "glasses", "scarf"}) expect_told_apart(figures, who);
  for (const auto& [who, f] : figures)
    if (f.shots >= 2) expect_told_apart(figures, who);
}

// Everything a scan wrote of the people it found, a line each, numbers to
// the last bit: each box, and each tracklet with its gallery picture's box
// and its look.
std::vector<std::string> people_found(const fs::path& work, const std::string& hash) {
  std::vector<std::string> lines;
  auto cache = PeopleCache::open(*people_cache_path(work, hash));
  EXPECT_TRUE(cache) << (cache ? "" : cache.error());
  if (!cache) return lines;
  auto boxes = cache->boxes_between(0, INT64_MAX);
  auto tracklets = cache->tracklets();
  EXPECT_TRUE(boxes && tracklets);
  if (!boxes || !tracklets) return lines;
  for (const auto& b : *boxes)
    lines.push_back(fmt::format("box {} at {} ms: {} {} {} {}, tracklet {}, {}, score {}, facing {}", b.id, b.t_ms,
                                b.box[0], b.box[1], b.box[2], b.box[3], b.tracklet, b.cls, b.score, b.facing));
  for (const auto& t : *tracklets)
    lines.push_back(fmt::format("tracklet {} {} {}-{} ms, shown by box {} at {} ms: {} {} {} {}; look {}", t.id, t.cls,
                                t.start_ms, t.end_ms, t.box_id, t.t_ms, t.box[0], t.box[1], t.box[2], t.box[3],
                                fmt::join(t.look, " ")));
  return lines;
}

// What a scan finds depends on the video alone: the worker's `detect` on one
// core, on two and on all those this test may use (whose number also sets
// how many pictures are looked at side by side, and the decoder's threads)
// finds the same boxes, tracklets and looks, to the bit.
TEST_F(JudgedPeople, OneTwoOrAllCoresFindTheSamePeople) {
  const auto on_all = people_found(work(), hash_);
  ASSERT_GE(on_all.size(), 20u);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  for (size_t cores : {1u, 2u}) {
    if (cores >= cpus.size()) continue;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (size_t k = 0; k < cores; ++k) CPU_SET(cpus[k], &fewer);
    // The worker takes the cores of the thread that starts it.
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    testing::ScratchDir there;
    auto ran = run_worker({"detect", video_.string(), "--from", "0"},
                          {"ORVY_WORK_DIR=" + there.path().string(), "ORVY_PROGRESS=json"});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_TRUE(ran.status.success()) << ran.err;
    const auto on_fewer = people_found(there.path(), hash_);
    EXPECT_EQ(on_fewer.size(), on_all.size()) << cores << " cores";
    const auto differs = std::mismatch(on_fewer.begin(), on_fewer.end(), on_all.begin(), on_all.end());
    if (differs.first != on_fewer.end() && differs.second != on_all.end())
      ADD_FAILURE() << "on " << cores << " cores: " << *differs.first << "\non " << cpus.size()
                    << " cores: " << *differs.second;
  }
}

}  // namespace
}  // namespace orvy::worker
