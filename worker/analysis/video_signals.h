// Reading the signals of one video: picture change, shot changes and the
// sound's loudness, from its pictures (a long video read in a few stretches
// side by side) and one pass over its sound.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "media_tools.h"
#include "analysis/moments.h"
#include "progress.h"

namespace orvy::worker {

// One source video of a run: its path, fingerprint and probed facts.
struct Source {
  fs::path path;
  std::string file_hash;
  VideoFacts facts;
};

// The key of what a run or a clip list is made from: the file hash of a
// single video, else the reel hash of the videos in their order. Never fails.
std::string sources_key(const std::vector<Source>& sources);

// Probes and fingerprints each path in order, reporting stage "probe". Fails
// with a sentence naming the first path that is not absolute, not there, or
// cannot be read.
Result<std::vector<Source>> open_sources(const fs::path& ffprobe, const std::vector<std::string>& paths,
                                         Progress& progress);

// Told of one video's stretches that may hold speech once its sound is read
// (none for a silent video), on the sound's own thread, while the pictures
// are still being read; it should return quickly.
using SoundListener = std::function<void(const std::vector<SpeechSpan>& spans)>;

// What the pictures of a video tell: the frames that open a new shot (frame k
// is the one k / fps after the start of the file) and the picture change at
// each tick.
struct PictureSignals {
  std::vector<size_t> shot_frames;
  std::vector<double> motion;
};

// Reads the pictures of a video at `fps`, in `stretches` stretches side by
// side (each starting a little early, so that it meets the one before without
// a seam; fewer when the video is short). The signals are those of one pass
// over the whole video. `on_frame`, when given, is called for every frame
// read, on the readers' threads. Fails with ffmpeg's words.
// Frames no other frame is predicted from are skipped at first; a shot
// change found just after skipped frames is placed to the frame by decoding
// those frames again, or, when a stretch has more than `settle_at_most` such
// changes, by reading that stretch again with every frame.
Result<PictureSignals> read_pictures(const fs::path& ffmpeg, const Source& src, double fps, int stretches,
                                     const std::function<void()>& on_frame = {}, size_t settle_at_most = 8);

// The signals of one video that candidates are cut from and scored on (the
// same analysis for every verb that looks for moments). The sound is read
// as it arrives, beside the pictures, keeping only its levels and a few
// facts of every 10 ms to find speech by (the stretches that sound like
// speech become the signals' `voiced`, and the stretches that may hold
// speech its `speech`). `listen`, when given, is told the stretches that
// may hold speech as soon as the sound is read, so that hearing them can
// start while the pictures are still being read. `on_watched`, when given,
// hears the share of the pictures read so far (0..1), from the readers'
// threads. Memory stays small whatever the length, unless `kept_sound` is
// given: it then receives the whole sound as speech engines take it (16 kHz
// mono s16le, about 1.9 MB a minute), complete before `listen` is told, so
// that it can be heard without reading it again. Fails with a sentence
// naming the file.
Result<Signals> analyse_video(const fs::path& ffmpeg, const Source& src, const SoundListener& listen = {},
                              const std::function<void(double)>& on_watched = {}, std::string* kept_sound = nullptr);

// Samples [from, to) of a sound as analyse_video keeps it (16 kHz mono
// s16le), cut to what it holds: empty past its end. Never fails.
std::string_view kept_samples(std::string_view kept, size_t from, size_t to);

// Analyses every source in order (stage "analyse", its fraction moving
// with the frames read). When `kept_sounds` is given, it receives each
// source's sound as `analyse_video` keeps it, for sources of sound no longer
// than kKeptSoundMinutes (an empty one for the others, to be read again).
// When `kept_files` is given, each source's sound is kept in a file of the
// run's scratch folder instead, whatever its length (as kept_samples_from
// reads it, from the moment `on_speech` is told of the source): its path
// (where no file is when it could not be written whole), else an empty one;
// in memory only when the scratch folder cannot be made and `kept_sounds`
// is given. When `on_speech` is given, it is told each source's stretches
// that may hold speech (the source's index, the stretches) as
// `analyse_video` tells its listener. Fails with a sentence.
constexpr double kKeptSoundMinutes = 30;
using SpeechFound = std::function<void(size_t source, const std::vector<SpeechSpan>& spans)>;
Result<std::vector<Signals>> analyse_sources(const fs::path& ffmpeg, const std::vector<Source>& sources,
                                             Progress& progress, std::vector<std::string>* kept_sounds = nullptr,
                                             const SpeechFound& on_speech = {},
                                             std::vector<fs::path>* kept_files = nullptr);

// Samples [from, to) of a sound kept in a file by analyse_sources, cut to
// what it holds: none past its end. Fails with the system's words.
Result<std::vector<int16_t>> kept_samples_from(const fs::path& file, size_t from, size_t to);

// The sound of `video` between `from_s` and `to_s` as speech engines take
// it (16 kHz mono s16le). Fails with ffmpeg's words.
Result<std::string> sound_between(const fs::path& ffmpeg, const fs::path& video, double from_s, double to_s);

// How many speech engines listen side by side when nothing else runs: one
// core is left to the rest, at most four (each holds about 100 MiB of model).
int hearing_threads();

// The words said between `from_s` and `to_s` of `video`, in the video's own
// seconds, heard on two threads. Fails with ffmpeg's or the engine's words.
Result<std::vector<Word>> words_in_stretch(const fs::path& ffmpeg, const fs::path& video, double from_s, double to_s,
                                           const SpeechEngineFactory& engines);

// A stretch of a video's sound, in the video's own seconds. `kept`, when
// not empty, is the video's whole sound as analyse_video kept it: the
// stretch is then cut from it instead of being read again.
struct SoundStretch {
  fs::path video;
  double from_s = 0, to_s = 0;
  std::string_view kept = {};  // the video's whole sound, kept in memory
  fs::path kept_file = {};     // or in a file, as analyse_sources keeps it
};

// The words said in each of `stretches`, heard by up to `threads` engines
// side by side (made once for all of them, never more than the pieces of
// speech there are to hear: none for silence or no stretches), one list a
// stretch, in its video's own seconds; `on_heard`, when given, hears the
// share heard so far. Fails with ffmpeg's or the engine's words.
Result<std::vector<std::vector<Word>>> words_in_stretches(const fs::path& ffmpeg, const std::vector<SoundStretch>& stretches,
                                                          const SpeechEngineFactory& engines, int threads,
                                                          const std::function<void(double)>& on_heard = {});

}  // namespace orvy::worker
