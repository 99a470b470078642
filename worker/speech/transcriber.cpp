#include "speech/transcriber.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include "core/paths.h"

namespace orvy::worker {

namespace {

constexpr size_t kFrame = kSpeechRate / 100;  // 10 ms

std::vector<int16_t> samples_of(std::string_view pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

struct FrameFacts {
  double db = -100;    // loudness
  bool tone = false;   // a steady pure tone (a beep, a hum): predictable from two samples back
};

std::vector<FrameFacts> frame_facts(const std::vector<int16_t>& s) {
  std::vector<FrameFacts> out(s.size() / kFrame);
  for (size_t f = 0; f < out.size(); ++f) {
    const int16_t* x = s.data() + f * kFrame;
    double energy = 0;
    for (size_t i = 0; i < kFrame; ++i) energy += static_cast<double>(x[i]) * x[i];
    double rms = std::sqrt(energy / kFrame) / 32768.0;
    out[f].db = rms > 0 ? 20.0 * std::log10(rms) : -100.0;
    // Second-order linear prediction over the frame (covariance method): a
    // pure tone is predicted all but exactly from its last two samples.
    double p11 = 0, p22 = 0, p12 = 0, c0 = 0, c1 = 0, c2 = 0;
    for (size_t i = 2; i < kFrame; ++i) {
      double v = x[i], v1 = x[i - 1], v2 = x[i - 2];
      p11 += v1 * v1, p22 += v2 * v2, p12 += v1 * v2;
      c0 += v * v, c1 += v * v1, c2 += v * v2;
    }
    double det = p11 * p22 - p12 * p12;
    if (c0 > 0 && std::abs(det) > 1e-12 * p11 * p22) {
      double a1 = (c1 * p22 - c2 * p12) / det, a2 = (c2 * p11 - c1 * p12) / det;
      out[f].tone = (c0 - a1 * c1 - a2 * c2) / c0 < 0.003;
    }
  }
  return out;
}

// PocketSphinx, quiet (its log would mix with the progress lines).
// PocketSphinx sets up and tears down process-wide state (its log file among
// it) when a decoder is made or freed, so engines made on several threads at
// once corrupt the heap. Making and freeing engines takes turns.
std::mutex& engine_turns() {
  static std::mutex mu;
  return mu;
}

class SphinxEngine final : public SpeechEngine {
 public:
  explicit SphinxEngine(ps_decoder_t* ps, cmd_ln_t* config) : ps_(ps), config_(config) {}
  ~SphinxEngine() override {
    std::lock_guard turn(engine_turns());
    ps_free(ps_);
    cmd_ln_free_r(config_);
  }

  Result<std::vector<Word>> recognise(const int16_t* samples, size_t count) override {
    std::vector<Word> words;
    if (ps_start_utt(ps_) < 0) return fail("the recogniser would not start");
    if (ps_process_raw(ps_, samples, count, FALSE, TRUE) < 0) {
      ps_end_utt(ps_);
      return fail("the recogniser could not read the sound");
    }
    if (ps_end_utt(ps_) < 0) return fail("the recogniser stopped partway");
    const double frate = cmd_ln_int32_r(config_, "-frate");
    for (ps_seg_t* seg = ps_seg_iter(ps_); seg; seg = ps_seg_next(seg)) {
      const char* w = ps_seg_word(seg);
      if (!w || !*w || *w == '<' || *w == '[' || *w == '+') continue;
      std::string text = w;
      // Alternative pronunciations come as "word(2)".
      if (auto paren = text.find('('); paren != std::string::npos && paren > 0) text.erase(paren);
      int sf = 0, ef = 0;
      ps_seg_frames(seg, &sf, &ef);
      words.push_back({text, sf / frate, (ef + 1) / frate});
    }
    return words;
  }

 private:
  ps_decoder_t* ps_;
  cmd_ln_t* config_;
};

}  // namespace

Result<SpeechEngineFactory> english_speech_engine() {
  fs::path dir = "/usr/share/pocketsphinx/model/en-us";
  if (auto custom = env_var("ORVY_SPEECH_MODEL_DIR"); custom && is_absolute_text(*custom)) dir = *custom;
  const fs::path hmm = dir / "en-us", lm = dir / "en-us.lm.bin", dict = dir / "cmudict-en-us.dict";
  std::error_code ec;
  if (!fs::is_regular_file(hmm / "mdef", ec) || !fs::is_regular_file(lm, ec) || !fs::is_regular_file(dict, ec))
    return fail(fmt::format("Orvy can't listen to speech: its English speech model is not in {}. (Install pocketsphinx-en-us.)",
                            path_text(dir)));
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  return SpeechEngineFactory([hmm, lm, dict]() -> Result<std::unique_ptr<SpeechEngine>> {
    std::lock_guard turn(engine_turns());
    // Settled on read speech with known transcripts: one forward pass with a
    // heavier language weight and capped active models is as right as the
    // three-pass default, in about two thirds of the time.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", "-samprate", "16000", "-fwdflat", "no",
                                   "-bestpath", "no", "-maxhmmpf", "5000", "-maxwpf", "10", "-lw", "8", nullptr);
    if (!config) return fail("the speech model's settings were refused");
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
      cmd_ln_free_r(config);
      return fail("the speech model could not be loaded");
    }
    return std::unique_ptr<SpeechEngine>(new SphinxEngine(ps, config));
  });
}

std::vector<SpeechSpan> speech_spans(std::string_view pcm, double max_s) {
  const auto s = samples_of(pcm);
  const auto facts = frame_facts(s);
  std::vector<SpeechSpan> out;
  if (facts.empty()) return out;
  // The floor: the quietest tenth of the sound.
  std::vector<double> levels;
  for (const auto& f : facts) levels.push_back(f.db);
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 10), levels.end());
  const double bar = std::max(levels[levels.size() / 10] + 10.0, -55.0);
  std::vector<bool> speech(facts.size());
  for (size_t f = 0; f < facts.size(); ++f) speech[f] = facts[f].db > bar && !facts[f].tone;
  // Runs of speech frames, joined over pauses shorter than 0.3 s; runs under
  // 0.1 s are clicks.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t f = 0; f < speech.size();) {
    if (!speech[f]) {
      ++f;
      continue;
    }
    size_t e = f;
    while (e < speech.size() && speech[e]) ++e;
    if (!runs.empty() && f - runs.back().second < 30) runs.back().second = e;
    else runs.push_back({f, e});
    f = e;
  }
  std::erase_if(runs, [](const auto& r) { return r.second - r.first < 10; });
  const size_t max_frames = static_cast<size_t>(std::max(2.0, max_s) * 100);
  std::vector<std::pair<size_t, size_t>> pieces;
  for (auto [a, b] : runs) {
    // Too long for one go: split at the quietest moment of the middle half.
    while (b - a > max_frames) {
      size_t lo = a + max_frames / 4, hi = a + max_frames * 3 / 4, cut = lo;
      for (size_t f = lo; f < hi; ++f)
        if (facts[f].db < facts[cut].db) cut = f;
      pieces.push_back({a, cut});
      a = cut;
    }
    pieces.push_back({a, b});
  }
  // 0.25 s more on each side for the words' soft edges, never over the next
  // piece, and none where a long run was split.
  const size_t pad = 25;
  size_t taken = 0;  // frames already given to earlier pieces
  for (size_t k = 0; k < pieces.size(); ++k) {
    size_t a = pieces[k].first, b = pieces[k].second;
    size_t lo = std::max(taken, a > pad ? a - pad : 0);
    if (k > 0 && pieces[k - 1].second == a) lo = a;
    size_t hi = std::min(facts.size(), b + pad);
    if (k + 1 < pieces.size()) hi = std::min(hi, pieces[k + 1].first == b ? b : std::max(b, (b + pieces[k + 1].first) / 2));
    out.push_back({lo * kFrame, std::min(s.size(), hi * kFrame)});
    taken = hi;
  }
  return out;
}

Result<std::vector<Word>> transcribe(std::string_view pcm, const SpeechEngineFactory& engines, int threads,
                                     const std::function<void(double)>& on_progress) {
  const auto spans = speech_spans(pcm);
  if (spans.empty()) return std::vector<Word>{};
  const auto samples = samples_of(pcm);
  // Longest first, so the threads finish together.
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return spans[a].to - spans[a].from > spans[b].to - spans[b].from; });
  size_t total = 0;
  for (const auto& sp : spans) total += sp.to - sp.from;
  std::vector<std::vector<Word>> found(spans.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  std::string error;
  size_t done = 0;
  auto work = [&] {
    auto engine = engines();
    if (!engine) {
      std::lock_guard lock(mu);
      if (error.empty()) error = engine.error();
      failed = true;
      return;
    }
    for (size_t k; !failed && (k = next.fetch_add(1)) < order.size();) {
      const auto& sp = spans[order[k]];
      auto words = (*engine)->recognise(samples.data() + sp.from, sp.to - sp.from);
      std::lock_guard lock(mu);
      if (!words) {
        if (error.empty()) error = words.error();
        failed = true;
        return;
      }
      const double at = static_cast<double>(sp.from) / kSpeechRate;
      for (auto& w : *words) {
        w.start_s += at;
        w.end_s += at;
      }
      found[order[k]] = std::move(*words);
      done += sp.to - sp.from;
      if (on_progress) on_progress(static_cast<double>(done) / static_cast<double>(total));
    }
  };
  const int n = std::clamp(threads, 1, static_cast<int>(std::min<size_t>(spans.size(), 16)));
  std::vector<std::thread> pool;
  for (int i = 1; i < n; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failed) return fail(fmt::format("Orvy could not listen to the speech. ({})", error));
  std::vector<Word> words;
  for (auto& f : found) words.insert(words.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
  return words;
}

}  // namespace orvy::worker
