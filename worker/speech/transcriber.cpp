#include "speech/transcriber.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include "core/paths.h"
#include "speech/front_end.h"

namespace orvy::worker {

namespace {

constexpr size_t kFrame = kSpeechRate / 100;  // 10 ms

// How stretches of speech are cut into pieces heard in one go: a pause of
// kSentencePause seconds or more may end a piece when the speech on either
// side of it lasts kLeast seconds or more; each piece has kPad seconds more
// on either side when the sound allows.
constexpr double kSentencePause = 0.6, kLeast = 2.0, kPad = 0.25;

// Loudness (dB) of one 10 ms frame, and whether it is a steady pure tone
// (predictable all but exactly from its last two samples).
std::pair<float, bool> frame_facts(const int16_t* x) {
  double energy = 0;
  for (size_t i = 0; i < kFrame; ++i) energy += static_cast<double>(x[i]) * x[i];
  double rms = std::sqrt(energy / kFrame) / 32768.0;
  const float db = rms > 0 ? static_cast<float>(20.0 * std::log10(rms)) : -100.0f;
  // Second-order linear prediction over the frame (covariance method).
  double p11 = 0, p22 = 0, p12 = 0, c0 = 0, c1 = 0, c2 = 0;
  for (size_t i = 2; i < kFrame; ++i) {
    double v = x[i], v1 = x[i - 1], v2 = x[i - 2];
    p11 += v1 * v1, p22 += v2 * v2, p12 += v1 * v2;
    c0 += v * v, c1 += v * v1, c2 += v * v2;
  }
  double det = p11 * p22 - p12 * p12;
  bool tone = false;
  if (c0 > 0 && std::abs(det) > 1e-12 * p11 * p22) {
    double a1 = (c1 * p22 - c2 * p12) / det, a2 = (c2 * p11 - c1 * p12) / det;
    tone = (c0 - a1 * c1 - a2 * c2) / c0 < 0.003;
  }
  return {db, tone};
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

  Result<std::vector<Word>> recognise(const int16_t* samples, size_t count, size_t lead) override {
    std::vector<Word> words;
    lead = std::min(lead, count);
    // Each stretch is heard as a stream of its own: the engine's estimates
    // of the channel (its noise level among them) start afresh instead of
    // from where the last stretch left them, so that a stretch gets the same
    // words whichever engine hears it and whatever that engine heard before.
    // The sound before it only goes through the engine's front end, which
    // tracks the noise from there on; nothing of it is searched.
    if (ps_start_stream(ps_) < 0) return fail("the recogniser would not start");
    if (lead > 0) note_noise(ps_, samples, lead);
    samples += lead, count -= lead;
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

void note_noise(ps_decoder_t* ps, const int16_t* x, size_t n) {
  fe_t* fe = ps_get_fe(ps);
  const size_t width = static_cast<size_t>(fe_get_output_size(fe));
  constexpr int32 kRows = 256;
  std::vector<mfcc_t> cep(width * kRows);
  std::vector<mfcc_t*> rows(kRows);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = cep.data() + i * width;
  fe_start_utt(fe);
  const int16* in = x;
  size_t left = n;
  while (left > 0) {
    int32 frames = kRows;
    const size_t before = left;
    if (fe_process_frames(fe, &in, &left, rows.data(), &frames, nullptr) < 0) break;
    if (left == before && frames == 0) break;
  }
  int32 last = 0;
  fe_end_utt(fe, rows[0], &last);
}

Result<SpeechEngineFactory> english_speech_engine(std::vector<std::string> settings) {
  fs::path dir = "/usr/share/pocketsphinx/model/en-us";
  if (auto custom = env_var("ORVY_SPEECH_MODEL_DIR"); custom && is_absolute_text(*custom)) dir = *custom;
  const fs::path hmm = dir / "en-us", lm = dir / "en-us.lm.bin", dict = dir / "cmudict-en-us.dict";
  std::error_code ec;
  if (!fs::is_regular_file(hmm / "mdef", ec) || !fs::is_regular_file(lm, ec) || !fs::is_regular_file(dict, ec))
    return fail(fmt::format("Orvy can't listen to speech: its English speech model is not in {}. (Install pocketsphinx-en-us.)",
                            path_text(dir)));
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  return SpeechEngineFactory([hmm, lm, dict, settings]() -> Result<std::unique_ptr<SpeechEngine>> {
    std::lock_guard turn(engine_turns());
    // Settled on recorded speech of several kinds with known transcripts,
    // clean and made harder (band-limited to a telephone's band, under
    // noise), each choice kept only where it holds on material it was not
    // tuned on (see bench/listen_ablation and bench/stored_words_bench).
    // The engine's own search, but for one cap: up to 10000 active models a
    // frame (not 30000), which kept every word of its full search in the
    // telephone band of every kind (5000 lost some). Narrower beams, fewer
    // Gaussians, fewer word exits a frame and a shorter phone lookahead
    // saved half the processor time (more under noise) but lost a sixth of
    // the content words of a woman's telephone prompts that the settings
    // were not tuned on (36 in 100 where Debian's plain command line keeps
    // 43; 43 now).
    // The flat second pass and the lattice rescoring after it, at language
    // weight 6.5 (the engine's defaults).
    // Each stretch is normalised on its own ("batch", as the model's own
    // parameters ask).
    // The silent frames inside a stretch are kept and decoded: dropped, they
    // would move every word after a pause earlier by the pause's length, and
    // words are lost on every kind.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", "-samprate", "16000", "-maxhmmpf", "10000",
                                   "-lw", "6.5", "-cmn", "batch", "-remove_silence", "no", nullptr);
    if (!config) return fail("the speech model's settings were refused");
    if (!settings.empty()) {
      // Not strict: strict parsing refuses a setting that is already set.
      // Unknown names, which it would then pass over, are refused here.
      bool known = settings.size() % 2 == 0;
      for (size_t i = 0; known && i < settings.size(); i += 2) known = cmd_ln_exists_r(config, settings[i].c_str());
      std::vector<char*> argv{const_cast<char*>("orvy")};  // the first is taken as the program's name
      for (const auto& s : settings) argv.push_back(const_cast<char*>(s.c_str()));
      if (!known || !cmd_ln_parse_r(config, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE)) {
        cmd_ln_free_r(config);
        return fail("the speech model's settings were refused");
      }
    }
    ps_decoder_t* ps = ps_init(config);
    if (!ps) {
      cmd_ln_free_r(config);
      return fail("the speech model could not be loaded");
    }
    return std::unique_ptr<SpeechEngine>(new SphinxEngine(ps, config));
  });
}

EnginesMadeAhead::EnginesMadeAhead(SpeechEngineFactory make, int count) : make_(std::move(make)), to_make_(std::max(0, count)) {
  maker_ = std::thread([this] {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (stop_ || to_make_ == 0) return;
      }
      auto engine = make_();
      std::lock_guard lock(mu_);
      made_.push_back(std::move(engine));
      --to_make_;
      made_one_.notify_all();
    }
  });
}

EnginesMadeAhead::~EnginesMadeAhead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  maker_.join();
}

SpeechEngineFactory EnginesMadeAhead::factory() {
  return [this] { return take(); };
}

Result<std::unique_ptr<SpeechEngine>> EnginesMadeAhead::take() {
  {
    std::unique_lock lock(mu_);
    made_one_.wait(lock, [&] { return !made_.empty() || to_make_ == 0 || stop_; });
    if (!made_.empty()) {
      auto engine = std::move(made_.front());
      made_.pop_front();
      return engine;
    }
  }
  return make_();
}

void SpeechFinder::feed(std::string_view pcm) {
  bytes_ += pcm.size();
  auto take = [&](const char* bytes) {
    int16_t x[kFrame];
    std::memcpy(x, bytes, sizeof x);
    auto [db, tone] = frame_facts(x);
    frames_.push_back({db, tone});
  };
  constexpr size_t kBytes = 2 * kFrame;
  if (!carry_.empty()) {
    const size_t more = std::min(kBytes - carry_.size(), pcm.size());
    carry_.append(pcm.substr(0, more));
    pcm.remove_prefix(more);
    if (carry_.size() < kBytes) return;
    take(carry_.data());
    carry_.clear();
  }
  for (; pcm.size() >= kBytes; pcm.remove_prefix(kBytes)) take(pcm.data());
  carry_.assign(pcm);
}

std::vector<std::pair<size_t, size_t>> SpeechFinder::runs(size_t join) const {
  const auto& facts = frames_;
  std::vector<std::pair<size_t, size_t>> runs;
  if (facts.empty()) return runs;
  // The floor: the quietest tenth of the sound.
  std::vector<float> levels;
  for (const auto& f : facts) levels.push_back(f.db);
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 10), levels.end());
  const double bar = std::max(levels[levels.size() / 10] + 10.0, -55.0);
  std::vector<bool> speech(facts.size());
  for (size_t f = 0; f < facts.size(); ++f) speech[f] = facts[f].db > bar && !facts[f].tone;
  // Runs of speech frames, joined over pauses shorter than `join` frames;
  // runs under 0.1 s are clicks.
  for (size_t f = 0; f < speech.size();) {
    if (!speech[f]) {
      ++f;
      continue;
    }
    size_t e = f;
    while (e < speech.size() && speech[e]) ++e;
    if (!runs.empty() && f - runs.back().second < join) runs.back().second = e;
    else runs.push_back({f, e});
    f = e;
  }
  std::erase_if(runs, [](const auto& r) { return r.second - r.first < 10; });
  return runs;
}

std::vector<Word> SpeechFinder::voiced() const {
  std::vector<Word> out;
  // Joined over the short dips inside words (stops, soft consonants).
  for (auto [a, b] : runs(15)) out.push_back({{}, a / 100.0, b / 100.0});
  return out;
}

std::vector<SpeechSpan> SpeechFinder::spans(double max_s) const {
  const auto& facts = frames_;
  const size_t total = bytes_ / 2;
  std::vector<SpeechSpan> out;
  const size_t max_frames = static_cast<size_t>(std::max(2.0, max_s) * 100);
  // Phrases: runs of speech apart by pauses of 0.3 s or more; one too long
  // for a piece is split at the quietest moment of its middle half.
  std::vector<std::pair<size_t, size_t>> phrases;
  for (auto [a, b] : runs(30)) {
    while (b - a > max_frames) {
      size_t lo = a + max_frames / 4, hi = a + max_frames * 3 / 4, cut = lo;
      for (size_t f = lo; f < hi; ++f)
        if (facts[f].db < facts[cut].db) cut = f;
      phrases.push_back({a, cut});
      a = cut;
    }
    phrases.push_back({a, b});
  }
  // Phrases are heard together, pauses and all, so that the engine's
  // normalisation and its word statistics see whole sentences: a group is
  // split at its longest pause while it lasts longer than `max_s`, or where
  // a pause long enough to end a sentence leaves at least kLeast on either
  // side.
  const size_t long_pause = static_cast<size_t>(kSentencePause * 100), least = static_cast<size_t>(kLeast * 100);
  std::vector<std::pair<size_t, size_t>> pieces;
  auto group = [&](auto& self, size_t i, size_t j) -> void {  // phrases [i, j]
    const size_t a = phrases[i].first, b = phrases[j].second;
    size_t cut = j;  // split after phrase `cut`; j: none
    size_t widest = 0;
    for (size_t k = i; k < j; ++k) {
      const size_t pause = phrases[k + 1].first - phrases[k].second;
      const bool may = b - a > max_frames ||
                       (pause >= long_pause && phrases[k].second - a >= least && b - phrases[k + 1].first >= least);
      // The longest pause that may split; of equal ones, the nearest the middle.
      auto off_middle = [&](size_t at) { return std::max(2 * at, a + b) - std::min(2 * at, a + b); };
      if (may && (cut == j || pause > widest || (pause == widest && off_middle(phrases[k].second) < off_middle(phrases[cut].second))))
        cut = k, widest = pause;
    }
    if (cut == j) return pieces.push_back({a, b});
    self(self, i, cut);
    self(self, cut + 1, j);
  };
  if (!phrases.empty()) group(group, 0, phrases.size() - 1);
  // A little more on each side for the words' soft edges, never over the
  // next piece, and none where a long phrase was split.
  const size_t pad = static_cast<size_t>(kPad * 100);
  size_t taken = 0;  // frames already given to earlier pieces
  for (size_t k = 0; k < pieces.size(); ++k) {
    size_t a = pieces[k].first, b = pieces[k].second;
    size_t lo = std::max(taken, a > pad ? a - pad : 0);
    if (k > 0 && pieces[k - 1].second == a) lo = a;
    size_t hi = std::min(facts.size(), b + pad);
    if (k + 1 < pieces.size()) hi = std::min(hi, pieces[k + 1].first == b ? b : std::max(b, (b + pieces[k + 1].first) / 2));
    out.push_back({lo * kFrame, std::min(total, hi * kFrame)});
    taken = hi;
  }
  return out;
}

std::vector<SpeechSpan> speech_spans(std::string_view pcm, double max_s) {
  SpeechFinder finder;
  finder.feed(pcm);
  return finder.spans(max_s);
}

Result<std::vector<Word>> transcribe_stream(const std::vector<SpeechSpan>& spans, const SoundReader& read,
                                            const SpeechEngineFactory& engines, int threads,
                                            const std::function<void(double)>& on_progress) {
  if (spans.empty()) return std::vector<Word>{};
  size_t total = 0;
  for (const auto& sp : spans) total += sp.to - sp.from;
  struct Piece {
    size_t index;
    std::vector<int16_t> samples;  // the sound before the stretch, then the stretch
    size_t lead = 0;
  };
  std::vector<std::vector<Word>> found(spans.size());
  std::deque<Piece> queue;
  size_t queued = 0, done = 0;  // samples waiting; samples heard
  bool read_all = false, failed = false;
  std::string error;
  std::mutex mu;
  std::condition_variable changed;
  const int n = std::clamp(threads, 1, static_cast<int>(std::min<size_t>(spans.size(), 16)));
  // The reading waits while this much is read but not heard.
  const size_t most_waiting = static_cast<size_t>(n + 2) * 30 * kSpeechRate;
  auto failing = [&](const std::string& why) {
    if (error.empty()) error = why;
    failed = true;
    changed.notify_all();
  };
  auto work = [&] {
    auto engine = engines();
    std::unique_lock lock(mu);
    if (!engine) return failing(engine.error());
    for (;;) {
      changed.wait(lock, [&] { return failed || read_all || !queue.empty(); });
      if (failed || queue.empty()) return;
      // The longest first, so that the engines finish close together.
      auto longest = std::max_element(queue.begin(), queue.end(), [](const Piece& a, const Piece& b) {
        return a.samples.size() < b.samples.size();
      });
      Piece piece = std::move(*longest);
      queue.erase(longest);
      queued -= piece.samples.size();
      changed.notify_all();
      lock.unlock();
      auto words = (*engine)->recognise(piece.samples.data(), piece.samples.size(), piece.lead);
      lock.lock();
      if (!words) return failing(words.error());
      const double at = static_cast<double>(spans[piece.index].from) / kSpeechRate;
      for (auto& w : *words) {
        w.start_s += at;
        w.end_s += at;
      }
      found[piece.index] = std::move(*words);
      done += spans[piece.index].to - spans[piece.index].from;
      if (on_progress) on_progress(static_cast<double>(done) / static_cast<double>(total));
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < n; ++i) pool.emplace_back(work);

  // The stretches are cut out of the sound as it is read and queued whole,
  // each after the sound before it (kNoiseLead of it, kept as it goes by).
  size_t next = 0, at = 0;  // the stretch being filled; samples read so far
  std::vector<int16_t> filling;
  size_t lead = 0;
  bool begun = false;  // the stretch being filled has its lead
  std::vector<int16_t> recent;  // up to kNoiseLead samples read last
  std::string odd;  // a sample split between two pieces
  auto hand_on = [&] {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return failed || queued + filling.size() <= most_waiting || queue.empty(); });
    queued += filling.size();
    queue.push_back({next++, std::move(filling), lead});
    filling = {};
    lead = 0, begun = false;
    changed.notify_all();
  };
  auto take = [&](const int16_t* x, size_t count) {
    const int16_t* const chunk = x;
    const size_t chunk_count = count;
    while (count > 0 && next < spans.size()) {
      const auto& sp = spans[next];
      if (at + count <= sp.from) break;
      const size_t skip = sp.from > at ? sp.from - at : 0;
      if (!begun) {
        // What came before: the samples kept, then this piece's up to here.
        const size_t here = static_cast<size_t>(x - chunk) + skip;
        lead = std::min<size_t>({kNoiseLead, sp.from, recent.size() + here});
        const size_t from_recent = lead > here ? lead - here : 0;
        filling.assign(recent.end() - static_cast<long>(from_recent), recent.end());
        filling.insert(filling.end(), chunk + here - (lead - from_recent), chunk + here);
        begun = true;
      }
      const size_t use = std::min(count - skip, sp.to - (at + skip));
      filling.insert(filling.end(), x + skip, x + skip + use);
      at += skip + use, x += skip + use, count -= skip + use;
      if (at >= sp.to) hand_on();
    }
    at += count;
    if (chunk_count >= kNoiseLead) {
      recent.assign(chunk + (chunk_count - kNoiseLead), chunk + chunk_count);
    } else {
      recent.insert(recent.end(), chunk, chunk + chunk_count);
      if (recent.size() > kNoiseLead) recent.erase(recent.begin(), recent.end() - static_cast<long>(kNoiseLead));
    }
  };
  auto sink = [&](std::string_view pcm) {
    {
      std::lock_guard lock(mu);
      if (failed) return;
    }
    if (!odd.empty() && !pcm.empty()) {
      odd.push_back(pcm.front());
      pcm.remove_prefix(1);
      int16_t v;
      std::memcpy(&v, odd.data(), 2);
      take(&v, 1);
      odd.clear();
    }
    std::vector<int16_t> x(pcm.size() / 2);
    if (!x.empty()) std::memcpy(x.data(), pcm.data(), x.size() * 2);
    take(x.data(), x.size());
    if (pcm.size() % 2) odd.assign(1, pcm.back());
  };
  auto reading = read(sink);
  // A sound that ended early: what there is of the stretch being filled.
  if (reading && next < spans.size() && filling.size() > lead) hand_on();
  {
    std::lock_guard lock(mu);
    if (!reading) failing(reading.error());
    read_all = true;
    changed.notify_all();
  }
  for (auto& t : pool) t.join();
  if (failed) return fail(fmt::format("Orvy could not listen to the speech. ({})", error));
  std::vector<Word> words;
  for (auto& f : found) words.insert(words.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
  return words;
}

Result<std::vector<Word>> transcribe(std::string_view pcm, const SpeechEngineFactory& engines, int threads,
                                     const std::function<void(double)>& on_progress) {
  return transcribe_stream(
      speech_spans(pcm), [&](const auto& sink) -> Result<void> { return sink(pcm), Result<void>{}; }, engines, threads,
      on_progress);
}

}  // namespace orvy::worker
