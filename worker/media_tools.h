// ffmpeg and ffprobe: finding them, probing a video, and running ffmpeg with
// its progress read as it goes. Every program is started with an argument
// vector, never through a shell.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::worker {

namespace fs = std::filesystem;

// <ORVY_FFMPEG_DIR>/<name> when that variable is an absolute folder holding the
// program as an executable regular file; else the first absolute PATH entry
// holding one (relative entries are skipped). Fails with a sentence that says
// how to install ffmpeg.
Result<fs::path> find_media_tool(std::string_view name);

// What the worker needs to know of a video, from one ffprobe run.
struct VideoFacts {
  double duration_s = 0;        // the container's length
  double video_duration_s = 0;  // the picture stream's own length (0 when not stated)
  int width = 0, height = 0;    // coded size of the picture stream
  int display_width = 0;        // as shown: pixel aspect and rotation applied
  int display_height = 0;
  int rotation = 0;             // degrees as the file states it
  double fps = 0;
  bool has_audio = false;
  std::string video_codec;
  std::string pixel_format;     // of the picture stream, as ffprobe names it
  std::string audio_codec;      // of the first sound stream
  std::string audio_profile;    // "LC" for plain AAC
  long long bit_rate = 0;       // of the whole file, bits per second (0 when not stated)

  // The picture stream's length when known, else the container's.
  double picture_duration_s() const { return video_duration_s > 0 ? video_duration_s : duration_s; }
};

// Probes `video`. Fails with a sentence naming the file (unreadable, no
// picture stream, no length).
Result<VideoFacts> probe_video(const fs::path& ffprobe, const fs::path& video);

// probe_video, keeping what ffprobe told in the file `kept` (its folder made
// when missing): while `video` stays the same file, unchanged (device, inode,
// size, modification and change times), a later call reads that file instead
// of running ffprobe again. A report that cannot be kept is only not kept; a
// kept file that cannot be read or is of another file is replaced. Fails as
// probe_video.
Result<VideoFacts> probe_video_kept(const fs::path& ffprobe, const fs::path& video, const fs::path& kept);

// Runs ffmpeg with `args` (input and outputs; "-nostdin -hide_banner
// -loglevel error -progress pipe:1 -nostats" go first) to its end and calls
// `on_time` with the seconds of output written so far as it goes. Fails with
// the sentence for a full or read-only disk when ffmpeg names one, else with
// its last words on standard error, or its exit status.
Result<void> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                        const std::function<void(double)>& on_time = {});

// Runs ffmpeg with `args` (as run_ffmpeg), which read raw pictures or
// samples from "pipe:3", while the runs `feeders` (each ffmpeg's arguments,
// writing to "pipe:3") fill that pipe one after another, in order. At most
// `ahead` feeders run at once: the next ones start early, open their input
// and seek while the one before is poured, then wait their turn. Fails with
// the words of the first feeder that failed, else as run_ffmpeg.
// REQUIRES: ahead >= 1.
Result<void> run_ffmpeg_fed(const fs::path& ffmpeg, const std::vector<std::string>& args,
                            const std::vector<std::vector<std::string>>& feeders, size_t ahead,
                            const std::function<void(double)>& on_time = {});

// Runs a tool to its end and answers its standard output (raw samples, JSON).
// It is killed after `limit`. Fails like run_ffmpeg.
Result<std::string> run_tool_output(const fs::path& tool, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit);

// Runs a tool to its end and hands its standard output to `on_record` in
// pieces of exactly `record_size` bytes, as they arrive (a short tail is
// dropped). Memory stays at one record whatever the length. Fails like run_ffmpeg.
Result<void> run_tool_records(const fs::path& tool, const std::vector<std::string>& args, size_t record_size,
                              const std::function<void(std::string_view)>& on_record);

}  // namespace orvy::worker
