#include "speech/hearing_queue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace orvy::worker {

HearingQueue::HearingQueue(SpeechEngineFactory engines, int engines_at_most)
    : engines_(std::move(engines)), most_engines_(std::max(1, engines_at_most)) {
  // A thread of each kind for every engine: the engines go to whichever
  // has a stretch to hear.
  for (int i = 0; i < most_engines_; ++i) {
    threads_.emplace_back([this] { work(false); });
    threads_.emplace_back([this] { work(true); });
  }
}

HearingQueue::~HearingQueue() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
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
  return pick;
}

void HearingQueue::work(bool background) {
  // Linux gives each thread its own priority; the lowest on this one. (It
  // cannot be raised again: stretches waited for go to the other threads.)
  if (background) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  std::unique_lock lock(mu_);
  for (;;) {
    // An engine goes to a stretch waited for before any other.
    changed_.wait(lock, [&] {
      return stop_ || !error_.empty() ||
             ((!idle_.empty() || made_ < most_engines_) && next_locked(background) && !(background && next_locked(false)));
    });
    if (stop_ || !error_.empty()) return;
    const Pick pick = *next_locked(background);
    Stretch& taken = sounds_[pick.sound].stretches[pick.k];
    taken.started = true;
    // Copies: sounds added meanwhile may move the stretches.
    const SpeechSpan span = taken.span;
    const StretchReader read = sounds_[pick.sound].read;
    std::unique_ptr<SpeechEngine> engine;
    if (!idle_.empty()) {
      engine = std::move(idle_.back());
      idle_.pop_back();
    } else {
      ++made_;
    }
    lock.unlock();
    Result<std::vector<Word>> words = std::vector<Word>{};
    if (!engine) {
      auto made = engines_();
      if (made) engine = std::move(*made);
      else words = fail(made.error());
    }
    if (engine) {
      auto samples = read(span);
      if (!samples) words = fail(samples.error());
      else if (!samples->empty()) words = engine->recognise(samples->data(), samples->size());
    }
    lock.lock();
    if (engine) idle_.push_back(std::move(engine));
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
    Stretch& done = sounds_[pick.sound].stretches[pick.k];
    done.words = std::move(*words);
    done.heard = true;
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
