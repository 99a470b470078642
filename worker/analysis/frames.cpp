/*
 * Runs ffmpeg as a child process and turns its raw output into one in-memory buffer per sampled
 * picture. Frame size is fixed before the process starts, because the stream has no headers and is
 * split purely by byte count. Stdout is read until a full frame no longer arrives, then stderr and
 * the exit status decide between frames and an error.
 */
#include "analysis/frames.h"

#include <cmath>

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"

namespace orvy::worker {

namespace {

std::string seconds(int64_t ms) { return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0); }

}  // namespace

Result<FrameRun> decode_frames(const std::filesystem::path& ffmpeg, const FrameRequest& request,
                               const std::function<void(size_t)>& on_frame) {
  FrameRun run;
  run.width = request.width;
  double shape = request.display_width > 0 && request.display_height > 0
                     ? static_cast<double>(request.display_height) / request.display_width
                     : 9.0 / 16.0;
  // Halving, rounding and doubling keeps the height even and at least 2: width 256 of a 1920x1080
  // picture gives 72, then 144.
  run.height = std::max(2, static_cast<int>(std::lround(request.width * shape / 2.0)) * 2);

  ProcessOptions options;
  options.argv = {ffmpeg.string(), "-nostdin", "-hide_banner", "-loglevel", "error",
                  "-ss", seconds(request.start_ms), "-t", seconds(std::max<int64_t>(request.end_ms - request.start_ms, 1)),
                  "-i", request.source.string(),
                  "-an", "-sn", "-filter_threads", "1", "-vf", fmt::format("fps={},scale={}:{}", request.fps, run.width, run.height),
                  "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"};
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  const size_t frame_bytes = static_cast<size_t>(run.width) * run.height * 3;
  for (;;) {
    std::vector<uint8_t> frame(frame_bytes);
    // A false return ends the loop and drops this buffer; whether that was a normal end is settled
    // by the exit status.
    if (!read_exactly(child->stdout_fd(), frame.data(), frame_bytes)) break;
    run.frames.push_back(std::move(frame));
    if (on_frame) on_frame(run.frames.size());
  }
  std::string err = read_all_fd(child->stderr_fd());
  auto status = child->wait();
  if (!status) return fail(status.error());
  if (!status->success()) {
    std::string words = trim_ws(err);
    return fail(words.empty() ? fmt::format("ffmpeg stopped with status {}", status->code.value_or(-1)) : words);
  }
  // A clean exit can still yield nothing, so an empty run counts as failure.
  if (run.frames.empty()) return fail("ffmpeg gave no picture for that stretch of the video");
  return run;
}

}  // namespace orvy::worker
