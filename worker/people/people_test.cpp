// Finding people: the tracklet linking on its own, then the `detect` and
// `match` verbs as the real worker on a video made from photographs of two
// real people.
#include <sqlite3.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "people/detected_video.h"
#include "people/featured.h"
#include "people/moment_people.h"
#include "people/scan.h"
#include "people/testdata/cast_video.h"
#include "people/testdata/two_people_video.h"

namespace orvy::worker {
namespace {

using testing::run_worker;

Appearance flat_look(size_t hot) {
  Appearance a(kLookSize, 0.0f);
  a[hot] = 1.0f;
  a[kLookPartBins + hot] = 1.0f;
  return a;
}

TEST(TrackletLinker, ContinuesOverlappingLookalikesOnly) {
  TrackletLinker linker;
  const FrameBox left{0.1, 0.1, 0.4, 0.9}, right{0.6, 0.1, 0.9, 0.9}, left_moved{0.15, 0.1, 0.45, 0.9};
  EXPECT_EQ(linker.link(0, {left, right}, {flat_look(1), flat_look(2)}), (std::vector<int64_t>{1, 2}));
  // Moved a little, same look: the same tracklets, whatever the order of the boxes.
  EXPECT_EQ(linker.link(500, {right, left_moved}, {flat_look(2), flat_look(1)}), (std::vector<int64_t>{2, 1}));
  // A cut to someone else at the same place starts a new tracklet.
  EXPECT_EQ(linker.link(1000, {left_moved}, {flat_look(7)}), (std::vector<int64_t>{3}));
  // Back after more than a second away: new again.
  EXPECT_EQ(linker.link(2500, {right}, {flat_look(2)}), (std::vector<int64_t>{4}));
  EXPECT_EQ(expected_scan_frames(12000, 0), 24);
  EXPECT_EQ(expected_scan_frames(12001, 0), 25);
  EXPECT_EQ(expected_scan_frames(12000, 13000), 0);
}

// A 200 by 200 picture of `ground` with a figure in the middle: `top` from
// the shoulders to the hips, `legs` below (BGR colours).
struct Figure {
  std::array<uint8_t, 3> ground, top, legs;
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> p(200 * 200 * 3);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool body = x >= 85 && x < 115;
        const auto& c = body && y >= 40 && y < 100 ? top : body && y >= 100 && y < 175 ? legs : ground;
        std::copy(c.begin(), c.end(), p.begin() + (y * 200 + x) * 3);
      }
    return p;
  }
};

// Two people are alike by what they wear, wherever they stand: the ground
// around them does not make them alike, and a head-and-shoulders box is
// compared by the clothes it shows, in another shot less surely than a whole
// figure.
TEST(Appearance, AlikeByTheirClothesNotTheirGround) {
  const std::array<uint8_t, 3> grass{40, 140, 60}, pavement{128, 128, 128}, red{30, 30, 200}, black{25, 25, 25},
      jeans{140, 80, 40}, navy{90, 30, 20};
  const FrameBox figure{0.35, 0.12, 0.65, 0.92}, head_and_shoulders{0.38, 0.0, 0.62, 0.48};
  struct Case {
    const char* what;
    Figure a, b;
    FrameBox box_b;
    bool face_b;
    bool alike;
  };
  for (const auto& c : std::vector<Case>{
           {"same clothes on grass and on pavement", {grass, red, jeans}, {pavement, red, jeans}, figure, false, true},
           {"a red jacket and a black one", {pavement, red, jeans}, {pavement, black, jeans}, figure, false, false},
           {"black on grass and black on pavement", {grass, black, jeans}, {pavement, black, jeans}, figure, false, true},
           {"a black jacket and a navy one", {pavement, black, black}, {pavement, navy, jeans}, figure, false, false},
           // Seen close, as head and shoulders, they show no legs: in another
           // shot the same jacket alone is not enough to tick them.
           {"the same jacket, head and shoulders", {pavement, red, jeans}, {grass, red, black}, head_and_shoulders, true, false},
       }) {
    const auto pa = c.a.pixels(), pb = c.b.pixels();
    const Appearance a = appearance_of({pa.data(), 200, 200}, figure);
    const Appearance b = appearance_of({pb.data(), 200, 200}, c.box_b, c.face_b);
    ASSERT_EQ(a.size(), kLookSize);
    EXPECT_EQ(match_likeness(a, b) >= kSameLikeness, c.alike) << c.what << ": " << match_likeness(a, b);
    // From one frame to the next the same jacket alone is enough.
    if (c.alike || c.face_b) EXPECT_GE(likeness(a, b), kSameLikeness) << c.what;
    EXPECT_NEAR(likeness(a, a), 1.0, 1e-6) << c.what;
  }
  EXPECT_EQ(likeness({}, flat_look(1)), 0.0);
}

// A look records whether its picture had colour: a figure all in greys on
// grey pavement has none to go by. Looks of the cache's kind before that are
// still compared.
TEST(Appearance, KnowsPicturesWithoutColour) {
  const std::array<uint8_t, 3> pavement{128, 128, 128}, black{25, 25, 25}, grey{150, 150, 150}, red{30, 30, 200},
      jeans{140, 80, 40};
  const FrameBox figure{0.35, 0.12, 0.65, 0.92};
  const auto greys = Figure{pavement, black, grey}.pixels(), colours = Figure{pavement, red, jeans}.pixels();
  const Appearance without = appearance_of({greys.data(), 200, 200}, figure);
  const Appearance with = appearance_of({colours.data(), 200, 200}, figure);
  ASSERT_EQ(without.size(), kLookSize);
  EXPECT_EQ(without[kGreyAt], 1.0f);
  EXPECT_EQ(with[kGreyAt], 0.0f);
  Appearance older = with;
  older.resize(kGreyAt);
  EXPECT_GT(match_likeness(with, with), 0.8);
  EXPECT_NEAR(match_likeness(older, with), match_likeness(with, with), 1e-6);
}

TEST(PeopleCachePath, OnlyFingerprintsBecomePaths) {
  const fs::path work = "/w";
  EXPECT_EQ(people_cache_path(work, std::string(32, 'a')), work / "cache/people" / (std::string(32, 'a') + ".sqlite"));
  for (const std::string& bad : std::vector<std::string>{"../../etc/x", std::string(32, 'A'), std::string(31, 'a'), ""})
    EXPECT_FALSE(people_cache_path(work, bad)) << bad;
}

TEST(ApplyFeaturing, KeepsWeighsOrDropsMoments) {
  auto moment = [](double presence, double facing, double people, bool manual = false) {
    Candidate c;
    c.score = 1.0;
    c.manual = manual;
    c.target_presence = presence;
    c.target_facing = facing;
    c.people = people;
    return c;
  };
  const std::vector<Candidate> list = {moment(0.9, 1.0, 0.9), moment(0.5, 0.0, 0.5), moment(0.2, 1.0, 0.2),
                                       moment(0.0, 0.0, 0.0, true)};
  struct Case {
    std::string mode;
    bool targets, no_people;
    std::vector<double> scores;
  };
  for (const auto& c : std::vector<Case>{{"only", true, false, {1.0, 1.0, 1.0}},
                                         {"mostly", true, false, {0.96, 0.4, 0.68, 1.0}},
                                         {"anyone", true, false, {1.0, 1.0, 1.0, 1.0}},
                                         {"only", false, true, {1.0, 1.0}},
                                         {"only", true, true, {1.0}}}) {
    auto out = list;
    apply_featuring(out, c.targets, c.mode, c.no_people);
    std::vector<double> scores;
    for (const auto& m : out) scores.push_back(std::round(m.score * 100) / 100);
    EXPECT_EQ(scores, c.scores) << c.mode << " " << c.targets << " " << c.no_people;
  }
}

// A frame of a real street with its left side painted grey: the people on
// its right, each under a hundred pixels tall, are found where they are, also
// in the same frame dimmed as at dusk. Nobody faces the camera there, so the
// profile look runs first, on a mirrored copy that must not become the
// picture the figures are found in.
TEST(PeopleFinder, FindsSmallFiguresWhereTheyAre) {
  constexpr int W = 480, H = 360;
  auto finder = PeopleFinder::load(ORVY_FACE_MODEL_FILE);
  ASSERT_TRUE(finder) << finder.error();
  for (const char* dimmed : {"", ",eq=contrast=0.15:brightness=-0.35"}) {
    ProcessOptions grab;
    grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", "9", "-i",
                 (::orvy::testing::kPhotoFolder / "vtest.avi").string(), "-frames:v", "1", "-vf",
                 fmt::format("scale={}:{},drawbox=x=0:y=0:w=iw*0.57:h=ih:color=gray:t=fill{}", W, H, dimmed), "-f",
                 "rawvideo", "-pix_fmt", "bgr24", "-"};
    auto frame = run_captured(grab);
    ASSERT_TRUE(frame && frame->out.size() == static_cast<size_t>(W) * H * 3) << (frame ? frame->err : frame.error());
    const Picture picture{reinterpret_cast<const uint8_t*>(frame->out.data()), W, H};
    // The video is 576 pixels tall: each pixel here stands for 1.6 of it.
    const auto seen = finder->find(picture, 576.0 / H);
    EXPECT_GE(seen.size(), 2u) << dimmed;
    for (const auto& s : seen) {
      EXPECT_GT((s.box[0] + s.box[2]) / 2, 0.57) << dimmed << ": " << s.box[0] << " " << s.box[2];
      EXPECT_LT(s.box[3] - s.box[1], 0.3) << dimmed;
    }
  }
}

// Plain gradients as x264 leaves them at its fastest: equalised for the
// detectors, the encoder's blocks in them stand out as if they were edges,
// and in these three the people detector once saw people. Nobody is there.
TEST(PeopleFinder, SeesNobodyInAPlainGradient) {
  constexpr int W = 480, H = 270;
  constexpr size_t kFrame = static_cast<size_t>(W) * H * 3;
  testing::ScratchDir dir;
  auto finder = PeopleFinder::load(ORVY_FACE_MODEL_FILE);
  ASSERT_TRUE(finder) << finder.error();
  for (int seed : {254, 1316, 1696}) {
    const fs::path clip = dir.path() / fmt::format("gradient {}.mp4", seed);
    ProcessOptions encode;
    encode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-t", "3", "-i",
                   fmt::format("gradients=size=640x360:rate=25:speed=0.02:c0=0x20344a:c1=0x4a6a7a:seed={}", seed),
                   "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-threads", ::orvy::testing::kEncodeThreads,
                   clip.string()};
    auto made = run_captured(encode);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    // Its pictures as a scan sees them: two a second, 480 wide.
    ProcessOptions decode;
    decode.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", clip.string(), "-vf",
                   fmt::format("fps=2,scale={}:{}", W, H), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"};
    auto frames = run_captured(decode);
    ASSERT_TRUE(frames && frames->out.size() >= 6 * kFrame && frames->out.size() % kFrame == 0)
        << (frames ? frames->err : frames.error());
    for (size_t at = 0; at < frames->out.size(); at += kFrame) {
      const Picture picture{reinterpret_cast<const uint8_t*>(frames->out.data() + at), W, H};
      const auto seen = finder->find(picture, 360.0 / H);
      EXPECT_TRUE(seen.empty()) << "seed " << seed << ", frame " << at / kFrame << ": " << seen.size() << " found";
    }
  }
}

struct TwoPeopleVideo {
  static constexpr const char* kName = "two people.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg and opencv-doc's photographs";
  static std::string make(const fs::path& video) { return ::orvy::testing::make_two_people_video(video); }
};

// Shot k (0..3) of the video: its span in ms.
std::pair<int64_t, int64_t> shot(int k) { return {k * 3000, k * 3000 + 2999}; }

class TwoPeople : public testing::DetectedVideo<TwoPeopleVideo> {
 protected:
  // Picks the footballer: the longest tracklet of the first shot.
  void pick_footballer() {
    pick("person", [](const CachedTracklet& t, const CachedTracklet* best) {
      return t.start_ms <= shot(0).second && (!best || t.end_ms - t.start_ms > best->end_ms - best->start_ms);
    });
  }
};

TEST_F(TwoPeople, DetectFillsTheCacheWithBothPeople) {
  // The people found can be picked at once: the library to pick them into
  // is there, in its newest layout, though nothing else ran in this folder.
  EXPECT_TRUE(library_after_detect_);
  auto cache = PeopleCache::open(*people_cache_path(work(), hash_));
  ASSERT_TRUE(cache) << cache.error();
  EXPECT_EQ(cache->meta("state"), "done");
  EXPECT_EQ(cache->meta("frames"), "24");
  EXPECT_EQ(cache->meta("width"), "640");
  EXPECT_EQ(cache->meta("duration_ms"), "12000");
  EXPECT_EQ(cache->frames_between(0, 12000).value_or(0), 24);
  // Each shot shows its person on most of its frames.
  std::map<int, std::set<int64_t>> tracklets_of_shot;
  for (int k = 0; k < 4; ++k) {
    auto [from, to] = shot(k);
    auto boxes = cache->boxes_between(from, to);
    ASSERT_TRUE(boxes);
    std::set<int64_t> frames_with_someone;
    for (const auto& b : *boxes) {
      frames_with_someone.insert(b.t_ms);
      tracklets_of_shot[k].insert(b.tracklet);
    }
    EXPECT_GE(frames_with_someone.size(), 4u) << "shot " << k;
  }
  // No tracklet runs over a cut from one person to the other.
  for (int64_t t : tracklets_of_shot[0]) EXPECT_FALSE(tracklets_of_shot[1].contains(t));
  for (int64_t t : tracklets_of_shot[1]) EXPECT_FALSE(tracklets_of_shot[2].contains(t));

  // The gallery has a picture for its entries, and the best entry is someone
  // seen for a while.
  sqlite3* db = nullptr;
  sqlite3_open_v2(people_cache_path(work(), hash_)->c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT seconds, thumb FROM gallery ORDER BY key DESC LIMIT 1", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_GE(sqlite3_column_double(st, 0), 1.0);
  const std::string thumb(static_cast<const char*>(sqlite3_column_blob(st, 1)), static_cast<size_t>(sqlite3_column_bytes(st, 1)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  // A whole JPEG that reads back as a picture at most 160 pixels tall.
  ASSERT_GT(thumb.size(), 500u);
  EXPECT_EQ(thumb.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(thumb.substr(thumb.size() - 2), "\xFF\xD9");
  const fs::path thumb_file = dir_->path() / "thumb.jpg";
  {
    std::ofstream out(thumb_file, std::ios::binary);
    out << thumb;
  }
  ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                thumb_file.string()};
  auto probed = run_captured(probe);
  ASSERT_TRUE(probed && probed->status.success()) << (probed ? probed->err : probed.error());
  int w = 0, h = 0;
  char codec[16] = {};
  ASSERT_EQ(std::sscanf(probed->out.c_str(), "%15[^,],%d,%d", codec, &w, &h), 3) << probed->out;
  EXPECT_STREQ(codec, "mjpeg");
  EXPECT_GT(w, 10);
  EXPECT_GT(h, 10);
  EXPECT_LE(h, 160);

  // A second detect finds the cache complete and leaves it alone.
  auto again = run_worker({"detect", video_.string(), "--from", "0"}, env());
  EXPECT_TRUE(again.status.success()) << again.err;
  EXPECT_NE(again.err.find("Already looked through"), std::string::npos);
}

TEST_F(TwoPeople, MatchRanksTheSamePersonFirst) {
  // The longest tracklet of the first shot is the pick.
  ASSERT_NO_FATAL_FAILURE(pick_footballer());

  auto ran = run_worker({"match", "1", "--count", "2"}, env());
  ASSERT_TRUE(ran.status.success()) << ran.err;
  bool told = false;
  for (const auto& e : ran.events())
    if (e.value("stage", "") == "match" && e.contains("added")) told = e["target_id"] == 1 && e["added"].get<int>() >= 1;
  EXPECT_TRUE(told) << ran.err;

  sqlite3* db = library_->handle();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT tracklet, t_ms, round, rank, verdict FROM target_matches ORDER BY rank", -1, &st, nullptr);
  std::vector<int64_t> times;
  std::vector<std::string> verdicts;
  while (sqlite3_step(st) == SQLITE_ROW) {
    times.push_back(sqlite3_column_int64(st, 1));
    EXPECT_EQ(sqlite3_column_int(st, 2), 1);
    verdicts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)));
  }
  sqlite3_finalize(st);
  ASSERT_FALSE(times.empty());
  EXPECT_LE(times.size(), 2u);
  // The best match is the same footballer in the third shot, not the other man.
  EXPECT_GE(times[0], shot(2).first);
  EXPECT_LE(times[0], shot(2).second);
  // By his look alone he comes ticked there, and the other man's shots do not.
  for (size_t k = 0; k < times.size(); ++k) {
    const bool his_shot = times[k] <= shot(0).second || (times[k] >= shot(2).first && times[k] <= shot(2).second);
    EXPECT_EQ(verdicts[k], his_shot ? "yes" : "no") << "match at " << times[k] << " ms";
  }

  // A second run adds a new round of what is left and never repeats a match.
  auto more = run_worker({"match", "1", "--count", "30"}, env());
  ASSERT_TRUE(more.status.success()) << more.err;
  sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT tracklet), MAX(round) FROM target_matches", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), sqlite3_column_int(st, 1));
  EXPECT_EQ(sqlite3_column_int(st, 2), 2);
  sqlite3_finalize(st);
  // Nobody on screen at the same time as him is taken for him, however alike.
  auto tracklets = cache_->tracklets();
  ASSERT_TRUE(tracklets);
  std::map<int64_t, std::pair<int64_t, int64_t>> span_of;
  for (const auto& t : *tracklets) span_of[t.id] = {t.start_ms, t.end_ms};
  sqlite3_prepare_v2(db, "SELECT tracklet FROM target_matches", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(st, 0);
    ASSERT_TRUE(span_of.contains(id)) << id;
    EXPECT_TRUE(span_of[id].first > picked_.end_ms || span_of[id].second < picked_.start_ms)
        << "tracklet " << id << " shares time with the pick";
  }
  sqlite3_finalize(st);

  auto unknown = run_worker({"match", "99", "--count", "3"}, env());
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_NE(unknown.out.find("Orvy has no record of that pick."), std::string::npos);
  auto wrong = run_worker({"match", "1"}, env());
  EXPECT_EQ(wrong.status.code, 2);
}

// Renders a cut that features the footballer of the first shot, with and
// without --mark, and reads back the same frame of each: the marked one has a
// yellow arrow pointing down at the top of his box, the plain one none. Made
// again (recut), the marked cut keeps its arrow.
TEST_F(TwoPeople, TheMarkIsAnArrowOverTheFeaturedPerson) {
  ASSERT_NO_FATAL_FAILURE(pick_footballer());

  const fs::path out = dir_->path() / "out";
  auto env_out = env();
  env_out.insert(env_out.end(), {"ORVY_OUTPUT_DIR=" + out.string(), "HOME=" + dir_->path().string()});
  constexpr int W = 640, H = 360;
  constexpr double kAt = 0.8;  // seconds into the cut: inside its first moment
  auto grab = [&](const std::string& cut) {
    ProcessOptions read;
    read.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", fmt::format("{:.2f}", kAt), "-i", cut, "-frames:v", "1",
                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"};
    auto frame = run_captured(read);
    EXPECT_TRUE(frame && frame->out.size() == static_cast<size_t>(W) * H * 3) << (frame ? frame->err : frame.error());
    return frame ? frame->out : std::string();
  };
  auto render = [&](const std::string& name, bool mark) {
    std::vector<std::string> args = {"process", video_.string(), "--duration", "2s", "--prefer", "auto", "--stills",
                                     "0", "--targets", target_, "--featuring", "only", "--name", name};
    if (mark) args.push_back("--mark");
    auto run = run_worker(args, env_out);
    EXPECT_TRUE(run.status.success()) << run.err;
    // The look for the picked people is told as the stage the interface
    // shows as "Looking for the people you picked".
    bool looked = false, choosing = false;
    for (const auto& e : run.events()) {
      const std::string stage = e.value("stage", "");
      EXPECT_NE(stage, "people");
      choosing = choosing || stage == "candidates";
      if (stage == "detect" && e.value("message", "") == "Looking for the people you picked") looked = !choosing;
    }
    EXPECT_TRUE(looked);
    return grab(run.events().empty() ? "" : run.events().back().value("cut_path", ""));
  };
  const std::string marked = render("marked", true), plain = render("plain", false);
  ASSERT_EQ(marked.size(), static_cast<size_t>(W) * H * 3);
  ASSERT_EQ(plain.size(), marked.size());

  // Where the footballer is in the first moment: the mean of his boxes there.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(library_->handle(),
                     "SELECT s.cut_start_ms, s.cut_end_ms, r.id, r.cut_path FROM segments s JOIN runs r ON r.id = s.run_id "
                     "WHERE s.auto_selected = 1 AND r.cut_path LIKE '%marked.mp4' ORDER BY s.cut_start_ms LIMIT 1",
                     -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const int64_t from = sqlite3_column_int64(st, 0), to = sqlite3_column_int64(st, 1), run_id = sqlite3_column_int64(st, 2);
  const std::string marked_path = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
  sqlite3_finalize(st);
  ASSERT_LE(from, shot(0).second);
  ASSERT_GE(to - from, static_cast<int64_t>(kAt * 1000) + 100);
  FrameBox mean{0, 0, 0, 0};
  int n = 0;
  auto boxes = cache_->boxes_between(from, to);
  ASSERT_TRUE(boxes);
  for (const auto& b : *boxes)
    if (b.tracklet == picked_.id) {
      for (int k = 0; k < 4; ++k) mean[k] += b.box[k];
      ++n;
    }
  ASSERT_GT(n, 0);
  for (auto& v : mean) v /= n;
  const double cx = (mean[0] + mean[2]) / 2 * W, top = mean[1] * H;

  auto pixel = [](const std::string& f, int x, int y) {
    return reinterpret_cast<const unsigned char*>(f.data()) + (static_cast<size_t>(y) * W + x) * 3;
  };
  auto yellow = [&](const std::string& f, int x, int y) {
    const auto* px = pixel(f, x, y);
    return px[0] > 210 && px[1] > 200 && px[2] < 90;
  };
  // Drawn over, not a yellowish pixel of the photograph that the encoder
  // shifted a little.
  auto drawn = [&](const std::string& f, int x, int y) {
    const auto *m = pixel(f, x, y), *p = pixel(plain, x, y);
    return yellow(f, x, y) && std::abs(m[0] - p[0]) + std::abs(m[1] - p[1]) + std::abs(m[2] - p[2]) > 60;
  };
  // The arrow: drawn yellow pixels, all of them just above the top of his box
  // and centred on it, its point at the top.
  auto expect_arrow = [&](const std::string& f) {
    int count = 0, outside = 0, lowest = -1;
    double sum_x = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!drawn(f, x, y)) continue;
        ++count;
        sum_x += x;
        lowest = std::max(lowest, y);
        if (std::abs(x - cx) > 0.05 * W || y < top - 0.15 * H || y > top + 0.03 * H) ++outside;
      }
    EXPECT_GE(count, 40);
    EXPECT_EQ(outside, 0);
    if (count > 0) {
      EXPECT_NEAR(sum_x / count, cx, 0.02 * W);
      EXPECT_NEAR(lowest, top, 0.03 * H);
    }
  };
  expect_arrow(marked);
  {
    SCOPED_TRACE("made again");
    auto recut = run_worker({"recut", std::to_string(run_id)}, env_out);
    ASSERT_TRUE(recut.status.success()) << recut.err;
    ASSERT_EQ(recut.events().back().value("cut_path", ""), marked_path);
    expect_arrow(grab(marked_path));
  }
  // Without --mark, nothing yellow where the arrow would be.
  int plain_there = 0;
  for (int y = std::max(0, static_cast<int>(top - 0.15 * H)); y <= std::min(H - 1, static_cast<int>(top + 0.03 * H)); ++y)
    for (int x = std::max(0, static_cast<int>(cx - 0.05 * W)); x <= std::min(W - 1, static_cast<int>(cx + 0.05 * W)); ++x)
      plain_there += yellow(plain, x, y);
  EXPECT_EQ(plain_there, 0);
}

// Two portraits, each a still shot, the second cut in where the first was:
// on the frames where nothing moved a face takes the description made where
// something last did, and the cut is such a place, so the admiral's face is
// described as hers and not taken for the astronaut's.
struct TwoStillPortraits {
  static constexpr const char* kName = "two still portraits.mp4";
  static constexpr const char* kNeeds = "needs ffmpeg and the Debian photographs";
  static std::string make(const fs::path& video) {
    const fs::path photos = ORVY_PHOTOS_DIR;
    testing::Cast cast;
    cast.pictures = {{(photos / "astronaut.png").string(), -1, {}}, {(photos / "grace_hopper.jpg").string(), -1, {}}};
    // Both from the waist up, in the middle of the frame.
    cast.shots = {{{0, {0, 0, 512, 512}, {140, 0, 360, 360}}}, {{1, {0, 0, 512, 600}, {211, 6, 169, 198}}}};
    return testing::make_cast_video(cast, video);
  }
};

using StillPortraits = testing::DetectedVideo<TwoStillPortraits>;

TEST_F(StillPortraits, EachStillShotDescribesItsOwnFace) {
  auto cache = PeopleCache::open(*people_cache_path(work(), hash_));
  ASSERT_TRUE(cache) << cache.error();
  auto tracklets = cache->tracklets();
  ASSERT_TRUE(tracklets);
  // The face of each shot's longest tracklet with one, and its number of boxes.
  std::map<int64_t, std::pair<FaceDescription, size_t>> face_of_shot;
  for (const auto& t : *tracklets) {
    const int64_t shot = t.start_ms / (testing::kShotSeconds * 1000);
    EXPECT_EQ(shot, t.end_ms / (testing::kShotSeconds * 1000)) << "tracklet " << t.id << " runs over the cut";
    if (t.look.size() != kLookSize || !(t.look[kFaceShareAt] > 0)) continue;
    auto boxes = cache->tracklet_boxes(t.id);
    ASSERT_TRUE(boxes);
    auto& kept = face_of_shot[shot];
    if (boxes->size() > kept.second)
      kept = {FaceDescription(t.look.begin() + kFaceAt, t.look.begin() + kFaceAt + kFaceSize), boxes->size()};
  }
  ASSERT_TRUE(face_of_shot.contains(0) && face_of_shot.contains(1));
  // Each face was seen on the still frames of its shot, not only where it
  // was first described.
  EXPECT_GE(face_of_shot[0].second, 3u);
  EXPECT_GE(face_of_shot[1].second, 3u);
  const double alike = face_likeness(face_of_shot[0].first, face_of_shot[1].first);
  std::printf("the astronaut's face and the admiral's: %.2f alike\n", alike);
  EXPECT_LT(alike, kOtherFace);
}

}  // namespace
}  // namespace orvy::worker
