// A real street filmed from a window, from Debian's opencv-doc package
// (vtest.avi: 768 by 576, 10 frames a second): five to eight people walk
// across it at once, each 70 to 145 pixels tall.
#pragma once
#include <filesystem>
#include <string>

#include "core/process.h"
#include "people/testdata/two_people_video.h"

namespace orvy::testing {

// Copies the first `seconds` of the street video to `out` (same codec, no
// new encoding); answers ffmpeg's complaint, or "" on success.
inline std::string make_street_video(const std::filesystem::path& out, int seconds = 20) {
  ProcessOptions cut;
  cut.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", (kPhotoFolder / "vtest.avi").string(),
              "-t", std::to_string(seconds), "-c", "copy", out.string()};
  auto made = run_captured(cut);
  if (!made) return made.error();
  return made->status.success() ? "" : made->err;
}

}  // namespace orvy::testing
