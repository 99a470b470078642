// Measures prepare_media's run (the launcher and the real worker's `prepare`
// verb: proxy, thumbnail strip, audio peaks) on generated 10-minute videos
// with sound, against one plain ffmpeg decode pass of the same file in the
// same run (timed before and after, averaged): a 720p H.264 source, whose
// pictures the proxy can copy, and a 1080p HEVC one, which must be re-encoded.
// Target: at most 1.5x the decode.
//
//   build/bench/prepare_media_bench [minutes]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/process.h"
#include "host/app.h"
#include "places/app_layout.h"
#include "run/launcher.h"
#include "run/run_state.h"

using namespace orvy;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Answers with the layout of the program path it is given, not of the running executable, because
// the bench itself sits one folder deeper, in bench/.
class BuildLocation : public places::AppLocation {
 public:
  explicit BuildLocation(fs::path program) : program_(std::move(program)) {}
  places::AppLayout layout() const override { return places::layout_for_executable(program_); }

 private:
  fs::path program_;
};

// The steady clock keeps system time changes out of the measurement; the result is elapsed time,
// so waiting on child processes counts.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1 minute; the 10 applies only when no
  // argument is given.
  int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string tmpl = (fs::temp_directory_path() / "orvy-prepare-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  // Copied only after mkdtemp has replaced the X's in tmpl in place; before that the name is just
  // the template.
  const fs::path dir = tmpl;
  // <build>/bench/prepare_media_bench: the program and its worker are in <build>.
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  // Checked before any encoding, so a missing worker shows at once and not after minutes of work.
  if (!fs::exists(build / "pipeline/orvy")) {
    std::fprintf(stderr, "build the worker first: cmake --build %s --target orvy\n", build.c_str());
    return 1;
  }

  ::setenv("ORVY_WORK_DIR", (dir / "work").c_str(), 1);
  ::setenv("ORVY_OUTPUT_DIR", (dir / "out").c_str(), 1);
  // Created after both variables are set, so whatever reads them from here on finds the temporary
  // folder.
  host::App app(host::Identity{}, "bench-invoke-key-000");
  app.manage(std::make_shared<run::RunState>());
  // Registered under the interface type, so a lookup of AppLocation yields this build's folder.
  app.set_service<places::AppLocation>(std::make_shared<BuildLocation>(build / "orvy-app"));

  struct Source {
    const char* what;
    std::string file, size, codec, preset;
  };
  const Source sources[] = {{"720p H.264 ", "h264.mp4", "1280x720", "libx264", "veryfast"},
                            {"1080p HEVC ", "hevc.mp4", "1920x1080", "libx265", "ultrafast"}};
  for (const auto& src : sources) {
    fs::path video = dir / src.file;
    std::printf("making a %d-minute %s video with sound...\n", minutes, src.what);
    std::fflush(stdout);
    ProcessOptions make;
    // Both generated inputs get the same length in seconds: 10 minutes give 600 s, or 18000
    // pictures at 30 a second.
    make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 fmt::format("testsrc2=size={}:rate=30:duration={}", src.size, minutes * 60), "-f", "lavfi", "-i",
                 fmt::format("sine=frequency=300:beep_factor=4:duration={}", minutes * 60), "-c:v", src.codec,
                 "-preset", src.preset, "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()};
    auto made = run_captured(make);
    if (!made || !made->status.success()) {
      // Without a result the error text comes from the call itself; with one, ffmpeg ran and
      // failed, and its stderr says why.
      std::fprintf(stderr, "could not make the video: %s\n", made ? made->err.c_str() : made.error().c_str());
      return 1;
    }

    ProcessOptions decode;
    // The null output discards what is decoded, so no video encoding or file writing enters the
    // baseline.
    decode.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", video.string(), "-f", "null", "-"};
    // A failed pass ends the program, so a returned time is always that of a complete decode.
    auto time_decode = [&]() -> double {
      auto start = Clock::now();
      auto decoded = run_captured(decode);
      if (!decoded || !decoded->status.success()) std::exit(1);
      return seconds_since(start);
    };
    double decode_before = time_decode();
    auto start = Clock::now();
    auto outcome = run::run_worker_verb(app, {.args = {"prepare", video.string(), "--force"}, .replaceable = true,
                                              .background = false});
    double prepare_s = seconds_since(start);
    if (!outcome || !outcome->ok) {
      std::fprintf(stderr, "prepare failed: %s\n",
                   outcome ? outcome->detail.value_or("").c_str() : outcome.error().c_str());
      return 1;
    }
    // The second pass must run after prepare: passes of 20 s and 24 s give 22 s, and a 30 s
    // prepare then prints 1.36x.
    double decode_s = (decode_before + time_decode()) / 2;

    std::printf("%s decode pass   %8.2f s\n", src.what, decode_s);
    std::printf("%s prepare_media %8.2f s\n", src.what, prepare_s);
    // The target is only printed; a higher ratio leaves the exit status at 0.
    std::printf("%s ratio         %8.2fx (target at most 1.5x)\n", src.what, prepare_s / decode_s);
    std::fflush(stdout);
    // Removed before the next source is made, so only one generated video takes up disk space at a
    // time.
    fs::remove(video);
  }
  fs::remove_all(dir);
  return 0;
}
