// Test videos of several real people, each seen in several shots at other
// sizes and crops, made with ffmpeg from photographs and street stills that
// Debian packages ship; with where each person is in each shot, so that a
// test can tell which person a box shows.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "people/testdata/two_people_video.h"
#include "people/track.h"

namespace orvy::worker::testing {

namespace fs = std::filesystem;

// A rectangle in pixels: left, top, width, height.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// A person in a picture: a name and where they are, in the picture's pixels.
struct PersonInPicture {
  std::string who;
  PixelRect at;
};

// A picture the shots are cut from, with the people in it.
struct CastPicture {
  std::string file;  // a photograph; or, with `video_at_s` >= 0, where the still goes
  double video_at_s = -1;  // the still at this time of opencv-doc's street video
  std::vector<PersonInPicture> people;
};

// Part of a picture put somewhere in the 640 by 360 frame of a shot, in its
// colours or, `grey`, as a black-and-white picture.
struct Tile {
  size_t picture = 0;
  PixelRect from, to;
  bool grey = false;
};

// A shot of kShotSeconds: one or more tiles on a grey ground.
using CastShot = std::vector<Tile>;

constexpr int kCastWidth = 640, kCastHeight = 360, kShotSeconds = 2;

// A person where a shot shows them, in fractions of its frame.
struct PersonInShot {
  std::string who;
  FrameBox box{};
};

struct Cast {
  std::vector<CastPicture> pictures;
  std::vector<CastShot> shots;

  // The people shot `k` shows, each clipped to what its tiles show of them;
  // someone a tile shows less than a tenth of is left out.
  std::vector<PersonInShot> people_in(size_t k) const {
    std::vector<PersonInShot> out;
    for (const auto& tile : shots[k])
      for (const auto& p : pictures[tile.picture].people) {
        const double x0 = std::max(p.at.x, tile.from.x), y0 = std::max(p.at.y, tile.from.y);
        const double x1 = std::min(p.at.x + p.at.w, tile.from.x + tile.from.w);
        const double y1 = std::min(p.at.y + p.at.h, tile.from.y + tile.from.h);
        if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) * 10 < static_cast<double>(p.at.w) * p.at.h) continue;
        const double sx = static_cast<double>(tile.to.w) / tile.from.w, sy = static_cast<double>(tile.to.h) / tile.from.h;
        auto fx = [&](double x) { return (tile.to.x + (x - tile.from.x) * sx) / kCastWidth; };
        auto fy = [&](double y) { return (tile.to.y + (y - tile.from.y) * sy) / kCastHeight; };
        out.push_back({p.who, {fx(x0), fy(y0), fx(x1), fy(y1)}});
      }
    return out;
  }
};

// Makes the video of `cast` at `out`, the street stills beside it; answers
// ffmpeg's complaint, or "" on success.
inline std::string make_cast_video(const Cast& cast, const fs::path& out) {
  std::vector<std::string> files;
  for (size_t k = 0; k < cast.pictures.size(); ++k) {
    const auto& p = cast.pictures[k];
    if (p.video_at_s < 0) {
      files.push_back(p.file);
      continue;
    }
    const fs::path still = out.parent_path() / fmt::format("street-{}.png", k);
    ProcessOptions grab;
    grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", fmt::format("{:.2f}", p.video_at_s), "-i",
                 (::orvy::testing::kPhotoFolder / "vtest.avi").string(), "-frames:v", "1", still.string()};
    auto grabbed = run_captured(grab);
    if (!grabbed) return grabbed.error();
    if (!grabbed->status.success()) return grabbed->err;
    files.push_back(still.string());
  }
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  std::string graph, shots;
  size_t input = 0;
  for (size_t s = 0; s < cast.shots.size(); ++s) {
    std::string last = fmt::format("g{}", s);
    graph += fmt::format("color=c=0x808080:s={}x{}:r=25:d={}[{}];", kCastWidth, kCastHeight, kShotSeconds, last);
    for (size_t t = 0; t < cast.shots[s].size(); ++t) {
      const Tile& tile = cast.shots[s][t];
      make.argv.insert(make.argv.end(), {"-loop", "1", "-framerate", "25", "-t", std::to_string(kShotSeconds), "-i",
                                         files[tile.picture]});
      const std::string next = fmt::format("s{}t{}", s, t);
      graph += fmt::format("[{}:v]format=rgb24,crop={}:{}:{}:{},scale={}:{},setsar=1{}[p{}];[{}][p{}]overlay={}:{}[{}];",
                           input, tile.from.w, tile.from.h, tile.from.x, tile.from.y, tile.to.w, tile.to.h,
                           tile.grey ? ",hue=s=0" : "", next, last, next, tile.to.x, tile.to.y, next);
      last = next;
      ++input;
    }
    shots += fmt::format("[{}]", last);
  }
  graph += fmt::format("{}concat=n={}:v=1:a=0,format=yuv420p[v]", shots, cast.shots.size());
  make.argv.insert(make.argv.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-threads", ::orvy::testing::kEncodeThreads, "-crf", "18", out.string()});
  auto made = run_captured(make);
  if (!made) return made.error();
  return made->status.success() ? "" : made->err;
}

// Part `from` of picture `picture`, `height` pixels tall in the frame, its
// left side at `x` and its bottom a little above the frame's foot.
inline Tile standing(size_t picture, PixelRect from, int height, int x) {
  const int w = static_cast<int>(static_cast<double>(height) * from.w / from.h);
  return {picture, from, {x, kCastHeight - 20 - height, w, height}};
}

// Four people from photographs: a footballer, a walker in a blue jacket, and
// the two men of a basketball photograph (one in a dark T-shirt, one in a
// flowered shirt), in close, medium and small shots, alone and side by side;
// and people of the street video's second half (a woman in a red jacket, two
// men in dark jackets, someone in a blue jacket), cut out of it at two times.
inline Cast photographs_cast(const fs::path& photos) {
  const std::string data = ::orvy::testing::kPhotoFolder.string();
  Cast c;
  c.pictures = {
      {data + "/messi5.jpg", -1, {{"footballer", {150, 60, 300, 275}}}},
      {(photos / "person.jpg").string(), -1, {{"walker", {190, 95, 85, 280}}}},
      {data + "/basketball1.png", -1, {{"tshirt", {30, 80, 135, 400}}, {"flowered", {435, 20, 205, 460}}}},
      {"", 45, {{"red woman", {560, 240, 35, 95}}, {"dark man", {487, 183, 30, 75}}, {"jeans man", {310, 207, 27, 83}}}},
      {"", 70, {{"red woman", {476, 138, 18, 60}}, {"blue jacket", {281, 210, 26, 85}}}},
  };
  const PixelRect full{0, 0, kCastWidth, kCastHeight};
  const PixelRect footballer{100, 20, 380, 322}, walker{150, 70, 170, 330}, tshirt{0, 60, 200, 420},
      flowered{420, 0, 220, 480};
  const PixelRect left{0, 0, 320, 360}, right{320, 0, 320, 360};
  c.shots = {
      {{0, {130, 30, 256, 144}, full}},                                // the footballer, close
      {standing(1, walker, 220, 100), standing(2, tshirt, 200, 400)},  // walker and T-shirt, whole
      {{2, {0, 60, 640, 360}, full}},                                  // both basketball men
      {{0, {110, 20, 320, 180}, full}},                                // the footballer, a little wider
      {standing(2, tshirt, 160, 50), standing(1, walker, 180, 350)},
      {{2, {0, 60, 320, 180}, full}},                                  // the man in the T-shirt, close
      {standing(1, walker, 120, 100), standing(2, flowered, 180, 300), standing(0, footballer, 100, 480)},
      {{0, {140, 20, 256, 288}, left}, {2, {0, 40, 300, 338}, right}},  // footballer beside T-shirt
      {{2, {0, 40, 384, 216}, full}},                                  // the T-shirt and the ball
      {standing(1, walker, 200, 50), standing(2, tshirt, 140, 300)},
      {{0, {150, 40, 224, 126}, full}},                                // the footballer's face
      {{1, {130, 60, 224, 126}, full}},                                // the walker, close
      {standing(0, footballer, 180, 50), standing(2, tshirt, 110, 340), standing(2, flowered, 200, 480)},
      {{1, {0, 40, 640, 360}, full}},                                  // the walker in the field
      {{3, {288, 150, 384, 216}, full}},                               // the street: three of them
      {{4, {256, 120, 384, 216}, full}},                               // the street later
      {{3, {448, 168, 256, 144}, full}},                               // the dark man and the red woman
      {{4, {416, 120, 160, 90}, full}},                                // the red woman, close
      {{3, {264, 180, 160, 90}, full}},                                // the man in jeans, close
  };
  return c;
}

// People nobody tuned on: an astronaut in an orange suit (a portrait, also
// shown in black and white), a cameraman in a black coat (a grey
// photograph), an admiral in a dark uniform (a portrait, also in black and
// white), and three people of a real street filmed from a window (one in a
// red and blue jacket, a woman in a black coat, a man in a black jacket), cut
// out of the street at three times.
inline Cast other_cast(const fs::path& photos) {
  Cast c;
  c.pictures = {
      {(photos / "astronaut.png").string(), -1, {{"astronaut", {20, 15, 340, 497}}}},
      {(photos / "camera.png").string(), -1, {{"cameraman", {0, 65, 330, 447}}}},
      {"", 3, {{"red jacket", {628, 252, 38, 100}}, {"black coat", {666, 248, 32, 94}}}},
      {"", 5, {{"red jacket", {505, 215, 35, 92}}, {"black coat", {553, 212, 35, 88}}, {"black jacket", {670, 255, 45, 117}}}},
      {"", 8, {{"red jacket", {445, 172, 30, 80}}, {"black coat", {475, 172, 27, 78}}, {"black jacket", {568, 187, 32, 96}}}},
      {(photos / "grace_hopper.jpg").string(), -1, {{"admiral", {20, 20, 470, 580}}}},
  };
  const PixelRect full{0, 0, kCastWidth, kCastHeight};
  const PixelRect cameraman{0, 40, 420, 472};
  const PixelRect left{0, 0, 320, 360}, right{320, 0, 320, 360};
  c.shots = {
      {{0, {0, 0, 512, 288}, full}},      // the astronaut's head and shoulders
      {{2, {384, 160, 384, 216}, full}},  // the street: red jacket and black coat
      {{1, {0, 40, 512, 288}, full}},     // the cameraman
      {{3, {384, 150, 384, 216}, full}},  // the street, all three
      {{0, {0, 0, 455, 512}, left}, {1, {0, 40, 420, 472}, right}},  // astronaut beside cameraman
      {{4, {352, 120, 288, 162}, full}},  // the street, closer, all three
      {{3, {480, 190, 256, 144}, full}},  // red jacket and black coat, close
      {{0, {60, 0, 400, 225}, full}},     // the astronaut, closer
      {{1, {0, 100, 420, 236}, full}},    // the cameraman, closer
      {{4, {488, 160, 224, 126}, full}},  // the man in the black jacket, close
      {{2, {544, 236, 224, 126}, full}},  // red jacket and black coat, close
      {{3, {384, 150, 384, 216}, {0, 72, 512, 288}}, {0, {0, 0, 512, 512}, {480, 100, 160, 160}}},
      {standing(1, cameraman, 180, 60), standing(2, {600, 230, 120, 180}, 220, 360)},
      {{1, {0, 0, 512, 512}, left}, {0, {0, 60, 455, 452}, right}},  // cameraman beside astronaut
      {{5, {0, 0, 512, 600}, {166, 0, 307, 360}}},                    // the admiral, head to waist
      {{1, {0, 40, 420, 472}, left}, {5, {0, 40, 512, 560}, right, true}},  // cameraman beside the admiral, grey
      {{0, {0, 0, 512, 288}, full, true}},                            // the astronaut in black and white
      {{3, {384, 150, 384, 216}, left}, {5, {0, 0, 512, 600}, right}},  // the street beside the admiral
      {{5, {0, 0, 512, 600}, {40, 150, 180, 210}, true}},             // the admiral in black and white, small
  };
  return c;
}

// Two men of the street nobody tuned on or looked at while tuning, both in
// black jackets (one in jeans, one in black trousers carrying a sheet of
// paper), cut out of the street at three times as they walk towards the
// window, in wide and close shots and standing on a grey ground.
inline Cast fresh_street_cast() {
  Cast c;
  c.pictures = {
      {"", 18, {{"jeans", {497, 222, 38, 88}}, {"black trousers", {587, 216, 42, 91}}}},
      {"", 20, {{"jeans", {615, 265, 37, 104}}, {"black trousers", {705, 255, 42, 98}}}},
      {"", 22, {{"jeans", {585, 294, 42, 116}}}},
  };
  const PixelRect full{0, 0, kCastWidth, kCastHeight};
  c.shots = {
      {{0, {448, 180, 256, 144}, full}},                                              // both, close
      {{1, {480, 216, 288, 162}, full}},                                              // both, later
      {{2, {500, 260, 256, 144}, full}},                                              // the one in jeans, nearer
      {standing(0, {490, 212, 52, 104}, 200, 100), standing(0, {580, 206, 56, 106}, 200, 400)},
      {{1, {0, 72, 768, 432}, full}},                                                 // the whole street
      {standing(2, {578, 288, 56, 128}, 250, 300)},
      {standing(1, {698, 250, 56, 108}, 180, 160), standing(1, {606, 260, 56, 114}, 220, 420)},
  };
  return c;
}

// The judging cast: people whom nothing was tuned on or looked at while
// tuning, each from photographs other than those the other casts come from,
// in close, medium and small shots, alone and beside each other, in their
// colours and in black and white. Where the photographs come from (each
// package's copyright file gives the licence):
// - a man in a white T-shirt and a man with a goatee in a khaki jacket:
//   opencv-doc's documentation pictures 227943776_1.jpg and 230501201_1.jpg
//   (portraits of a face-landmark data set; Apache-2.0 and BSD-3-Clause);
// - a man with glasses: opencv-doc's example.jpg, the same portrait twice
//   (the second lighter) beside a copy with marks drawn on it, which no shot
//   shows (Apache-2.0 and BSD-3-Clause);
// - a man in a cap and a striped jumper beside a woman in a black jacket and
//   a scarf: fotoxx-common's help pictures color-mode2.jpg (the photograph in
//   colour, in grey and in sepia) and vignette2.jpg (with a vignette)
//   (GPL-3+);
// - a woman in black and white, her face in four lights (above only; below
//   are its patterns): opencv-doc's lbp_yale.jpg, from a face data set
//   (Apache-2.0 and BSD-3-Clause).
inline Cast judging_cast() {
  const std::string docs = "/usr/share/doc/opencv-doc/opencv4/html/", fotoxx = "/usr/share/fotoxx/images/";
  Cast c;
  c.pictures = {
      {docs + "227943776_1.jpg", -1, {{"white tee", {20, 20, 414, 414}}}},
      {docs + "230501201_1.jpg", -1, {{"goatee", {0, 80, 584, 744}}}},
      {docs + "example.jpg", -1, {{"glasses", {0, 0, 380, 580}}, {"glasses", {765, 0, 397, 580}}}},
      {fotoxx + "color-mode2.jpg", -1,
       {{"scarf", {35, 30, 65, 170}}, {"cap", {95, 20, 75, 180}},
        {"scarf", {250, 30, 65, 170}}, {"cap", {312, 20, 73, 180}},
        {"scarf", {465, 30, 65, 170}}, {"cap", {527, 20, 73, 180}}}},
      {fotoxx + "vignette2.jpg", -1, {{"scarf", {42, 19, 66, 167}}, {"cap", {95, 8, 83, 178}}}},
      {docs + "lbp_yale.jpg", -1,
       {{"yale", {0, 0, 166, 190}}, {"yale", {166, 0, 166, 190}}, {"yale", {332, 0, 166, 190}},
        {"yale", {498, 0, 166, 190}}}},
  };
  const PixelRect full{0, 0, kCastWidth, kCastHeight};
  const PixelRect tee{0, 0, 434, 434}, goatee{0, 0, 584, 824}, glasses{0, 0, 380, 580}, glasses_lighter{765, 0, 397, 580};
  const PixelRect couple{20, 0, 170, 200}, couple_grey{235, 0, 170, 200}, couple_sepia{450, 0, 170, 200};
  c.shots = {
      {{0, {0, 40, 434, 244}, full}},                                      // white tee, head and shoulders
      {{1, {40, 100, 520, 560}, {130, 0, 334, 360}}},                       // goatee, close
      {{2, {10, 120, 360, 420}, {120, 0, 309, 360}}},                       // glasses, close
      {standing(3, couple, 300, 120)},                                     // the couple
      {{0, tee, {40, 20, 320, 320}}, {1, goatee, {380, 0, 255, 360}}},     // white tee beside goatee
      {standing(3, couple_grey, 220, 40), standing(2, glasses_lighter, 200, 400)},
      {{1, goatee, {250, 60, 200, 282}}},                                  // goatee, smaller
      {standing(0, tee, 150, 60), standing(3, couple_sepia, 250, 330)},
      {{2, glasses_lighter, {200, 20, 226, 330}}},                         // glasses, the lighter one
      {{4, {20, 0, 200, 186}, {110, 0, 387, 360}}},                        // the couple, vignetted
      {{0, {0, 40, 434, 244}, {160, 90, 320, 180}, true}},                 // white tee, small and grey
      {{1, goatee, {60, 30, 234, 330}}, {2, glasses, {360, 30, 216, 330}}},
      {{3, {30, 10, 150, 84}, full}},                                      // the couple's heads, close
      {{2, glasses, {40, 100, 170, 260}, true}, {0, tee, {300, 60, 300, 300}}},
      {{1, {100, 200, 400, 400}, {140, 0, 360, 360}, true}},                // goatee, close and grey
      {standing(3, couple_grey, 320, 300), standing(1, goatee, 140, 60)},
      {{5, {0, 0, 166, 190}, {240, 60, 166, 190}}},                        // the woman in grey, lit from the front
      {{5, {166, 0, 166, 190}, {60, 100, 200, 229}}, {0, tee, {340, 40, 280, 280}}},
      {{5, {332, 0, 166, 190}, {380, 40, 240, 275}}, standing(1, goatee, 200, 80)},
      {{5, {498, 0, 166, 190}, {250, 120, 120, 137}}},                     // the woman in grey, in the dark
  };
  return c;
}

}  // namespace orvy::worker::testing
