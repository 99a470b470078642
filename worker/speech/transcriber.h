// Speech to text, on this computer: 16 kHz mono sound in, words with their
// times out. The engine sits behind `SpeechEngine`, so the rest of the worker
// knows nothing of it; `transcribe` finds the stretches of speech, hands them
// to engines on several threads, and puts the words back in order.
#pragma once
#include <functional>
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

// One recogniser. Not thread-safe: use one per thread.
class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;
  // The words of one stretch of speech (16 kHz mono samples), times from its
  // start. Fails with a short cause.
  virtual Result<std::vector<Word>> recognise(const int16_t* samples, size_t count) = 0;
};

// Makes engines; called once per worker thread.
using SpeechEngineFactory = std::function<Result<std::unique_ptr<SpeechEngine>>()>;

// The engine this build ships: PocketSphinx with Debian's US English model
// (ORVY_SPEECH_MODEL_DIR may name another model folder of the same layout).
// Fails with a sentence when the model is not installed.
Result<SpeechEngineFactory> english_speech_engine();

// A stretch of sound that may hold speech, in samples.
struct SpeechSpan {
  size_t from = 0, to = 0;
};

// The stretches of `pcm` (16 kHz mono s16le) loud enough over the sound's own
// floor, and not a steady tone, to be speech; merged over short pauses, split
// at the quietest point when longer than `max_s`, padded a little. Never fails.
std::vector<SpeechSpan> speech_spans(std::string_view pcm, double max_s = 20.0);

// The words said in `pcm` (16 kHz mono s16le), in time order, using up to
// `threads` engines side by side. `on_progress` gets the share done (0..1).
// An empty or silent sound gives no words. Fails with the engine's sentence.
Result<std::vector<Word>> transcribe(std::string_view pcm, const SpeechEngineFactory& engines, int threads,
                                     const std::function<void(double)>& on_progress = {});

}  // namespace orvy::worker
