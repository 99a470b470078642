#include "speech/hearing_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orvy::worker {

HearingQueue::HearingQueue(SpeechEngineFactory urgent, int urgent_count, SpeechEngineFactory background)
    : urgent_(std::move(urgent)), background_(std::move(background)) {
  for (int i = 0; i < std::max(1, urgent_count); ++i) threads_.emplace_back([this] { work(urgent_, false); });
}

void HearingQueue::hear_in_background(int count) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { work(background_, true); });
}

HearingQueue::~HearingQueue() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // Nobody waits for what the background engines hear now.
    for (auto& sound : sounds_)
      for (auto& st : sound.stretches)
        if (st.behind) st.behind->interrupt();
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

void HearingQueue::add(size_t sound, std::vector<SpeechSpan> stretches, StretchReader read) {
  {
    std::lock_guard lock(mu_);
    if (sounds_.size() <= sound) sounds_.resize(sound + 1);
    Sound& s = sounds_[sound];
    s.added = true;
    s.read = std::move(read);
    s.stretches.clear();
    for (const auto& span : stretches) {
      Stretch st;
      st.span = span;
      s.stretches.push_back(std::move(st));
    }
  }
  changed_.notify_all();
}

std::optional<HearingQueue::Pick> HearingQueue::next_locked(bool background) const {
  std::optional<Pick> pick;
  size_t longest = 0;
  for (size_t s = 0; s < sounds_.size(); ++s)
    for (size_t k = 0; k < sounds_[s].stretches.size(); ++k) {
      const Stretch& st = sounds_[s].stretches[k];
      if (st.started || st.urgent == background) continue;
      if (background) return Pick{s, k};
      // The longest first, so that the engines finish close together.
      const size_t length = st.span.to - st.span.from;
      if (!pick || length > longest) pick = Pick{s, k}, longest = length;
    }
  if (pick || background) return pick;
  // Nothing waited for is left to start: a stretch waited for that a
  // background engine is hearing, at the lowest priority and so perhaps
  // slowly, is heard again here, the longest first; whichever engine ends
  // first gives its words (a stretch is heard the same by any engine).
  for (size_t s = 0; s < sounds_.size(); ++s)
    for (size_t k = 0; k < sounds_[s].stretches.size(); ++k) {
      const Stretch& st = sounds_[s].stretches[k];
      if (!st.urgent || !st.behind || st.taken_over || st.heard) continue;
      const size_t length = st.span.to - st.span.from;
      if (!pick || length > longest) pick = Pick{s, k, true}, longest = length;
    }
  return pick;
}

void HearingQueue::work(const SpeechEngineFactory& make, bool background) {
  // Linux gives each thread its own priority: the lowest on this one, for
  // an engine that runs on it.
  if (background) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  std::unique_ptr<SpeechEngine> engine;
  std::unique_lock lock(mu_);
  auto has_work = [&] { return next_locked(background).has_value(); };
  auto drop_engine = [&] {
    auto gone = std::move(engine);
    lock.unlock();
    gone.reset();
    lock.lock();
  };
  for (;;) {
    if (engine && !has_work()) {
      drop_engine();  // nothing for it now: made again when there is
      continue;
    }
    changed_.wait(lock, [&] { return stop_ || !error_.empty() || has_work(); });
    if (stop_ || !error_.empty()) return;
    const Pick pick = *next_locked(background);
    Stretch& taken = sounds_[pick.sound].stretches[pick.k];
    if (pick.over) taken.taken_over = true;
    else taken.started = true;
    // Copies: sounds added meanwhile may move the stretches.
    const SpeechSpan span = taken.span;
    const StretchReader read = sounds_[pick.sound].read;
    lock.unlock();
    Result<std::vector<Word>> words = std::vector<Word>{};
    if (!engine) {
      auto made = make();
      if (made) engine = std::move(*made);
      else words = fail(made.error());
    }
    if (engine && background) {
      // From here an engine of the usual priority may take the stretch over.
      lock.lock();
      sounds_[pick.sound].stretches[pick.k].behind = engine.get();
      lock.unlock();
      changed_.notify_all();
    }
    if (engine) {
      // The stretch after the sound before it (see kNoiseLead).
      const SpeechSpan with_lead{span.from - std::min(span.from, kNoiseLead), span.to};
      auto samples = read(with_lead);
      const size_t lead = span.from - with_lead.from;
      if (!samples) words = fail(samples.error());
      else if (samples->size() > lead) words = engine->recognise(samples->data(), samples->size(), lead);
    }
    lock.lock();
    Stretch& done = sounds_[pick.sound].stretches[pick.k];
    if (background) done.behind = nullptr;
    if (done.heard) {
      // The other engine heard it first. One stopped partway hears no more.
      if (background) drop_engine();
      continue;
    }
    if (!words) {
      if (error_.empty()) error_ = words.error();
      changed_.notify_all();
      return;
    }
    const double at = static_cast<double>(span.from) / kSpeechRate;
    for (auto& w : *words) {
      w.start_s += at;
      w.end_s += at;
    }
    done.words = std::move(*words);
    done.heard = true;
    if (done.behind) done.behind->interrupt();  // taken over, and heard here first
    changed_.notify_all();
  }
}

Result<void> HearingQueue::hear_now(const std::vector<std::vector<size_t>>& which,
                                    const std::function<void(double)>& on_heard) {
  std::unique_lock lock(mu_);
  double total = 0;
  for (size_t s = 0; s < which.size() && s < sounds_.size(); ++s)
    for (size_t k : which[s])
      if (k < sounds_[s].stretches.size()) {
        Stretch& st = sounds_[s].stretches[k];
        st.urgent = true;
        total += static_cast<double>(st.span.to - st.span.from);
      }
  changed_.notify_all();
  double shown = -1;
  for (;;) {
    double heard = 0;
    for (size_t s = 0; s < which.size() && s < sounds_.size(); ++s)
      for (size_t k : which[s])
        if (k < sounds_[s].stretches.size() && sounds_[s].stretches[k].heard)
          heard += static_cast<double>(sounds_[s].stretches[k].span.to - sounds_[s].stretches[k].span.from);
    if (!error_.empty()) return fail(error_);
    const double share = total > 0 ? heard / total : 1.0;
    if (on_heard && share != shown) {
      shown = share;
      lock.unlock();
      on_heard(share);
      lock.lock();
      continue;  // looked at again: more may have been heard meanwhile
    }
    if (heard >= total) return {};
    changed_.wait(lock);
  }
}

Result<void> HearingQueue::hear_all(const std::function<void(double)>& on_heard) {
  std::vector<std::vector<size_t>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& s : sounds_) {
      all.emplace_back();
      for (size_t k = 0; k < s.stretches.size(); ++k) all.back().push_back(k);
    }
  }
  return hear_now(all, on_heard);
}

std::vector<Word> HearingQueue::words(size_t sound, size_t k) const {
  std::lock_guard lock(mu_);
  if (sound >= sounds_.size() || k >= sounds_[sound].stretches.size() || !sounds_[sound].stretches[k].heard) return {};
  return sounds_[sound].stretches[k].words;
}

}  // namespace orvy::worker
