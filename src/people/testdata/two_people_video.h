// A test video of two real people, made with ffmpeg from photographs that
// Debian's opencv-doc package ships: shots that pan over one person, then the
// other, then the first again and the second again (`seconds` each, `width`
// pixels wide at 16:9).
// Person A (a footballer, in colour) is on screen in shots 1 and 3, person B
// (a man catching a ball, in grey) in shots 2 and 4.
#pragma once
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/process.h"

namespace orvy::testing {

inline const std::filesystem::path kPhotoFolder = "/usr/share/doc/opencv-doc/examples/data";

// The threads x264 encodes the people tests' videos with. Left to itself it
// takes one and a half per core, and what it writes differs with their
// number: a two-core machine made other bytes of the same scenes, on which
// close faces at the edge of what the finder takes were found in other
// frames. A fixed count makes the same video everywhere; eleven is what x264
// took at 640x360 on the eight-core machines these suites were written on,
// so their videos are the ones the figures were measured on.
inline constexpr const char* kEncodeThreads = "11";

// Makes the video at `out`; answers ffmpeg's complaint, or "" on success.
inline std::string make_two_people_video(const std::filesystem::path& out, int seconds = 3, int width = 640,
                                          const std::string& preset = "ultrafast") {
  const std::string a = (kPhotoFolder / "messi5.jpg").string(), b = (kPhotoFolder / "basketball1.png").string();
  const int s = seconds;
  // Each shot pans a 16:9 window over its photograph.
  const std::string graph = fmt::format(
      "[0:v]crop=480:270:'60*t/{0}':'60*t/{0}',scale={1}:{2},setsar=1,format=yuv420p[s1];"
      "[1:v]crop=384:216:'40*t/{0}':'20+30*t/{0}',scale={1}:{2},setsar=1,format=yuv420p[s2];"
      "[2:v]crop=480:270:'60-60*t/{0}':'40',scale={1}:{2},setsar=1,format=yuv420p[s3];"
      "[3:v]crop=384:216:'40-40*t/{0}':'50',scale={1}:{2},setsar=1,format=yuv420p[s4];"
      "[s1][s2][s3][s4]concat=n=4:v=1:a=0[v]",
      s, width, width * 9 / 16 / 2 * 2);
  ProcessOptions make;
  make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  for (const auto& photo : {a, b, a, b})
    make.argv.insert(make.argv.end(), {"-loop", "1", "-framerate", "25", "-t", std::to_string(s), "-i", photo});
  make.argv.insert(make.argv.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=300:duration={}", 4 * s)});
  make.argv.insert(make.argv.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "4:a", "-c:v", "libx264", "-preset",
                                     preset, "-threads", kEncodeThreads, "-c:a", "aac", "-shortest", out.string()});
  auto made = run_captured(make);
  if (!made) return made.error();
  return made->status.success() ? "" : made->err;
}

}  // namespace orvy::testing
