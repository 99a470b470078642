// Speech to text, on this computer: 16 kHz mono sound in, words with their
// times out. The engine sits behind `SpeechEngine`, so the rest of the worker
// knows nothing of it; `transcribe` finds the stretches of speech, hands them
// to engines on several threads, and puts the words back in order.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::worker {

constexpr int kSpeechRate = 16000;  // samples a second the engines take

// One recognised word and where it is said, in seconds of the whole sound.
struct Word {
  std::string text;
  double start_s = 0, end_s = 0;
};

// How much of the sound just before a stretch its engine is given first:
// the engine learns from it how loud the noise behind the speech is, so
// that it does not take the stretch's first words for the noise. Under
// steady noise a stretch heard with the 3 seconds before it keeps about as
// many words as one heard in a stream with all the sound before it; 1
// second is too little. A stretch's words never depend on anything but the
// sound, whichever engine hears it.
constexpr size_t kNoiseLead = 3 * kSpeechRate;

// One recogniser. Not thread-safe: use one per thread.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // The words of one stretch of speech (16 kHz mono samples), times from its
  // start. The first `lead` of the `count` samples are the sound just
  // before the stretch (kNoiseLead at most), heard only for the level of its
  // noise: no word is taken from them, and the stretch starts after them.
  // Fails with a short cause.
  virtual Result<std::vector<Word>> recognise(const int16_t* samples, size_t count, size_t lead) = 0;
  // A stretch with nothing before it.
  Result<std::vector<Word>> recognise(const int16_t* samples, size_t count) { return recognise(samples, count, 0); }
  // Makes a recognise() under way on another thread, or the next one, fail
  // soon; the engine hears nothing after. Thread-safe. An engine that
  // cannot stop partway hears to the end.
  virtual void interrupt() {}
};

// Makes engines; called once per worker thread.
using SpeechEngineFactory = std::function<Result<std::unique_ptr<SpeechEngine>>()>;

// The engine this build ships: PocketSphinx with Debian's US English model
// (ORVY_SPEECH_MODEL_DIR may name another model folder of the same layout).
// Fails with a sentence when the model is not installed. `settings`, pairs
// of an engine switch and its value ("-lw", "10"), replace the engine's
// usual settings; they are for measuring others.
Result<SpeechEngineFactory> english_speech_engine(std::vector<std::string> settings = {});

// Makes up to `count` engines one after another on a thread of its own,
// from the moment it is built, so that loading the model overlaps other
// work; `factory()` hands them out, waiting for one being made, and makes
// further ones on the asking thread once these are gone.
class EnginesMadeAhead {
 public:
  EnginesMadeAhead(SpeechEngineFactory make, int count);
  ~EnginesMadeAhead();
  EnginesMadeAhead(const EnginesMadeAhead&) = delete;
  EnginesMadeAhead& operator=(const EnginesMadeAhead&) = delete;
  // Valid while this object lives.
  SpeechEngineFactory factory();

 private:
  Result<std::unique_ptr<SpeechEngine>> take();
  SpeechEngineFactory make_;
  std::mutex mu_;
  std::condition_variable made_one_;
  std::deque<Result<std::unique_ptr<SpeechEngine>>> made_;
  int to_make_ = 0;
  bool stop_ = false;
  std::thread maker_;
};

// A stretch of sound that may hold speech, in samples.
struct SpeechSpan {
  size_t from = 0, to = 0;
};

// Finds the stretches of sound that may hold speech while the sound streams
// in: of every 10 ms it keeps only its loudness and whether it is a steady
// tone, so a long sound costs a few bytes a frame, not its samples.
class SpeechFinder {
 public:
  // More of the sound (16 kHz mono s16le), in any pieces.
  void feed(std::string_view pcm);
  // The stretches of all the sound fed so far loud enough over the sound's
  // own floor, and not a steady tone, to be speech, as pieces to be heard in
  // one go: whole sentences with the pauses inside them, cut at pauses that
  // end a sentence (and at the longest pause of what is longer than
  // `max_s`, at the quietest point of speech that goes on longer than that),
  // padded a little. In samples, in order, never overlapping. Never fails.
  std::vector<SpeechSpan> spans(double max_s = 10.0) const;
  // The stretches that sound like speech, as words whose text is not known
  // (seconds from the start): runs of speech frames joined over dips under
  // 0.15 s, so the gaps between them are pauses. Never fails.
  std::vector<Word> voiced() const;

 private:
  // Runs of speech frames [first, end), joined over gaps of under `join`
  // frames, clicks left out.
  std::vector<std::pair<size_t, size_t>> runs(size_t join) const;
  struct Frame {
    float db = -100;    // loudness
    bool tone = false;  // a steady pure tone (a beep, a hum)
  };
  std::vector<Frame> frames_;
  std::string carry_;  // the start of a frame still to come
  size_t bytes_ = 0;
};

// The stretches of `pcm` (16 kHz mono s16le) that may hold speech, as
// SpeechFinder finds them. Never fails.
std::vector<SpeechSpan> speech_spans(std::string_view pcm, double max_s = 10.0);

// Reads a sound from its start, handing it on in pieces of any length.
using SoundReader = std::function<Result<void>(const std::function<void(std::string_view)>& sink)>;

// The words said in the stretches `spans` of the sound that `read` gives,
// heard by up to `threads` engines side by side as the stretches arrive;
// only the stretches read but not yet heard are held. `on_progress` gets
// the share done (0..1). Fails with the reader's or the engine's sentence.
Result<std::vector<Word>> transcribe_stream(const std::vector<SpeechSpan>& spans, const SoundReader& read,
                                            const SpeechEngineFactory& engines, int threads,
                                            const std::function<void(double)>& on_progress = {});

// The words said in `pcm` (16 kHz mono s16le), in time order, using up to
// `threads` engines side by side. `on_progress` gets the share done (0..1).
// An empty or silent sound gives no words. Fails with the engine's sentence.
Result<std::vector<Word>> transcribe(std::string_view pcm, const SpeechEngineFactory& engines, int threads,
                                     const std::function<void(double)>& on_progress = {});

}  // namespace orvy::worker
