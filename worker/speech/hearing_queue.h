// Hearing in the background: the stretches of speech of one or more sounds
// are heard by a few engines from the moment they are known, while other
// work goes on, and the stretches a caller waits for jump the queue.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "speech/transcriber.h"

namespace orvy::worker {

class HearingQueue {
 public:
  // The samples of one span of a sound (16 kHz mono): a stretch with the
  // sound before it. Fails with a sentence. Called on the engines' threads, one stretch at a time each.
  using StretchReader = std::function<Result<std::vector<int16_t>>(const SpeechSpan&)>;

  // `urgent` engines hear the stretches a caller waits for, at the usual
  // priority; engines made by `background` hear the others once asked to
  // (hear_in_background), at the lowest priority, on what the other work
  // leaves of the processor. Each is made from its factory when it has a
  // stretch to hear, and dropped once none is left for it, so that engines
  // waiting for work hold no memory.
  HearingQueue(SpeechEngineFactory urgent, int urgent_count, SpeechEngineFactory background);
  // Waits for the stretches being heard at the usual priority; the
  // background engines are interrupted, the others left unheard.
  ~HearingQueue();
  HearingQueue(const HearingQueue&) = delete;
  HearingQueue& operator=(const HearingQueue&) = delete;

  // Sound `sound` (0, 1, … in the order of the caller's sounds; any order of
  // adding, from any thread) has these stretches, in order and not
  // overlapping; they are heard in time order when nothing is asked for.
  void add(size_t sound, std::vector<SpeechSpan> stretches, StretchReader read);

  // Waits until the stretches `which[s]` of each sound `s` are heard, hearing
  // them before any other not yet started (the longest first). `on_heard`
  // hears the share of them heard so far (0..1). Sounds not added yet count
  // as having none. Fails with the reader's or the engine's words, also when
  // a stretch heard in the background failed before.
  Result<void> hear_now(const std::vector<std::vector<size_t>>& which,
                        const std::function<void(double)>& on_heard = {});

  // From now on `count` more engines hear in the background what nobody
  // waits for, the earliest first. Called by the queue's owner, not from
  // two threads at once.
  void hear_in_background(int count);

  // Waits until every stretch added is heard; as `hear_now`.
  Result<void> hear_all(const std::function<void(double)>& on_heard = {});

  // The words of stretch `k` of `sound`, in the sound's own seconds, once
  // heard (hear_now or hear_all said so); empty before.
  std::vector<Word> words(size_t sound, size_t k) const;

 private:
  struct Stretch {
    SpeechSpan span;
    bool urgent = false, started = false, heard = false;
    bool taken_over = false;  // heard again by an engine of the usual priority
    SpeechEngine* behind = nullptr;  // the background engine hearing it now
    std::vector<Word> words;
  };
  struct Sound {
    bool added = false;
    std::vector<Stretch> stretches;
    StretchReader read;
  };
  struct Pick {
    size_t sound = 0, k = 0;
    bool over = false;  // taken over from a background engine
  };
  // The next stretch a thread of this kind takes: one waited for, the
  // longest first, else one waited for that a background engine hears; for
  // a background thread one nobody waits for, the earliest first.
  std::optional<Pick> next_locked(bool background) const;
  void work(const SpeechEngineFactory& make, bool background);

  SpeechEngineFactory urgent_, background_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Sound> sounds_;
  std::string error_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvy::worker
