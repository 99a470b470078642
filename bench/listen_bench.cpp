// Measures listening: the share of words heard right on the read speech with
// known transcripts that Debian's pocketsphinx-testdata ships (the librivox
// sentences and the spoken playing cards), and the time it takes per minute
// of sound.
//
// The ten recordings, in the order their transcription files list them
// (librivox, then cards), are split once and for all into two halves: the
// first, third, fifth... (0870, 0890, 0930, cards 002, 004) is the half the
// cutting and the engine were tuned on; the second, fourth... (0880, 0920,
// cards 001, 003, 005) is held out and only ever reported.
//
// Each half is heard as one sound the way a video's sound is: its recordings
// one after another, 1.5 s of silence before each, cut into stretches by the
// worker's own finder and heard by its engines. Beside it, each recording
// decoded whole by one engine, the figure the cutting should come close to.
// Word times are compared with those of the recording decoded whole.
//
// The time per minute is taken on the halves and on several minutes of
// espeak-ng reading a text (pauses between sentences and between readings),
// on one thread and on the worker's usual number.
//
// Other engine settings are tried on the tuning half alone: --tuning hears
// only it (no held-out figure, no espeak-ng minutes), --set NAME VALUE
// replaces one of the engine's settings, and --repeat N hears the half N
// times and keeps the least processor time (the machine may be busy).
//
//   build/bench/listen_bench [--tuning] [--repeat N] [--set -NAME VALUE]...
//                            [minutes of espeak speech, default 5; 0: words only]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/video_signals.h"
#include "core/files.h"
#include "core/process.h"
#include "speech/transcriber.h"
#include "testing/word_alignment.h"

using namespace orvy;
using namespace orvy::worker;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kData = "/usr/share/pocketsphinx/test/data";

struct Recording {
  fs::path wav;
  std::vector<std::string> said;
  std::string pcm;
};

// Lines "<s> words </s> (id)" of `list`, the recording of each in `dir`.
std::vector<Recording> read_list(const fs::path& dir, const std::string& list) {
  std::vector<Recording> out;
  std::ifstream in(dir / list);
  for (std::string line; std::getline(in, line);) {
    auto open = line.rfind('(');
    if (open == std::string::npos) continue;
    Recording r;
    r.wav = dir / (line.substr(open + 1, line.rfind(')') - open - 1) + ".wav");
    r.said = orvy::testing::transcript_words(line.substr(0, open));
    auto all = read_whole_file(r.wav);
    if (!all || all->size() <= 44) continue;
    r.pcm = all->substr(44);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> texts(const std::vector<Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The processor time this process has used so far, all threads, seconds.
double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// `n` engines loaded before the clock starts, handed out once each: the
// times below are the hearing's, not the model's loading.
SpeechEngineFactory loaded(const SpeechEngineFactory& make, int n) {
  auto pool = std::make_shared<std::vector<std::unique_ptr<SpeechEngine>>>();
  for (int i = 0; i < n; ++i) {
    auto e = make();
    if (!e) {
      std::fprintf(stderr, "%s\n", e.error().c_str());
      std::exit(1);
    }
    pool->push_back(std::move(*e));
  }
  auto mu = std::make_shared<std::mutex>();
  return [pool, mu]() -> Result<std::unique_ptr<SpeechEngine>> {
    std::lock_guard lock(*mu);
    if (pool->empty()) return fail("no engine left");
    auto e = std::move(pool->back());
    pool->pop_back();
    return e;
  };
}

struct Figures {
  size_t said = 0, right = 0, whole_right = 0;
  double worst_shift = 0;  // seconds, a word's start against the whole decoding
  double sound_s = 0, heard_s = 0, cpu_s = 0;
};

Figures hear_half(const char* name, const std::vector<const Recording*>& half, const SpeechEngineFactory& engines,
                  SpeechEngine& alone, int repeat) {
  Figures f;
  const std::string gap(2 * kSpeechRate * 3 / 2, '\0');
  std::string sound;
  std::vector<std::pair<double, double>> at;
  for (const Recording* r : half) {
    sound += gap;
    const double from = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    sound += r->pcm;
    at.push_back({from, static_cast<double>(sound.size()) / (2 * kSpeechRate)});
  }
  sound += gap;
  f.sound_s = static_cast<double>(sound.size()) / (2 * kSpeechRate);
  Result<std::vector<Word>> words = fail("not heard");
  for (int i = 0; i < std::max(1, repeat); ++i) {
    const auto ready = loaded(engines, 2);
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    words = transcribe(sound, ready, 2);
    const double heard = seconds_since(start), used = cpu_seconds() - cpu;
    if (!words) {
      std::fprintf(stderr, "listening failed: %s\n", words.error().c_str());
      std::exit(1);
    }
    if (i == 0 || used < f.cpu_s) f.cpu_s = used, f.heard_s = heard;
  }
  std::printf("\n%s half:\n", name);
  for (size_t k = 0; k < half.size(); ++k) {
    std::vector<Word> mine;
    for (const auto& w : *words)
      if ((w.start_s + w.end_s) / 2 >= at[k].first - 0.75 && (w.start_s + w.end_s) / 2 < at[k].second + 0.75)
        mine.push_back(w);
    const auto& pcm = half[k]->pcm;
    auto whole = alone.recognise(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2);
    if (!whole) {
      std::fprintf(stderr, "listening failed: %s\n", whole.error().c_str());
      std::exit(1);
    }
    const auto hits = orvy::testing::aligned_words(half[k]->said, texts(mine));
    const auto whole_hits = orvy::testing::aligned_words(half[k]->said, texts(*whole));
    // Words both heard right: where the stretch put them against where
    // the whole decoding did.
    for (const auto& [i, j] : hits)
      for (const auto& [wi, wj] : whole_hits)
        if (wi == i) f.worst_shift = std::max(f.worst_shift, std::abs(mine[j].start_s - at[k].first - (*whole)[wj].start_s));
    f.said += half[k]->said.size();
    f.right += hits.size();
    f.whole_right += whole_hits.size();
    std::string heard;
    for (const auto& w : mine) heard += w.text + " ";
    std::printf("  %-45s %2zu/%2zu (whole %2zu)  %s\n", half[k]->wav.filename().c_str(), hits.size(),
                half[k]->said.size(), whole_hits.size(), heard.c_str());
  }
  std::printf("  %.2f s of processor time a minute of sound\n", 60 * f.cpu_s / f.sound_s);
  std::printf("  words right: %zu of %zu (%.1f%%); each recording decoded whole: %zu (%.1f%%); "
              "word starts within %.2f s of the whole decoding's\n",
              f.right, f.said, 100.0 * f.right / f.said, f.whole_right, 100.0 * f.whole_right / f.said, f.worst_shift);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 5, repeat = 1;
  bool tuning_only = false;
  std::vector<std::string> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tuning") {
      tuning_only = true;
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--set" && i + 2 < argc) {
      settings.push_back(argv[++i]);
      settings.push_back(argv[++i]);
    } else if (!a.empty() && a[0] != '-') {
      minutes = std::max(0, std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr, "usage: listen_bench [--tuning] [--repeat N] [--set -NAME VALUE]... [minutes]\n");
      return 2;
    }
  }
  auto engines = english_speech_engine(settings);
  if (!engines) {
    std::fprintf(stderr, "%s\n", engines.error().c_str());
    return 1;
  }
  auto list = read_list(kData / "librivox", "transcription");
  auto cards = read_list(kData / "cards", "cards.transcription");
  list.insert(list.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
  if (list.size() != 10) {
    std::fprintf(stderr, "expected the ten recordings of pocketsphinx-testdata in %s\n", kData.c_str());
    return 1;
  }
  std::vector<const Recording*> tuned, held_out;
  for (size_t i = 0; i < list.size(); ++i) (i % 2 == 0 ? tuned : held_out).push_back(&list[i]);
  auto alone = (*engines)();
  if (!alone) {
    std::fprintf(stderr, "%s\n", alone.error().c_str());
    return 1;
  }
  std::printf("engine settings changed:");
  for (size_t i = 0; i < settings.size(); i += 2) std::printf(" %s %s", settings[i].c_str(), settings[i + 1].c_str());
  std::printf("%s\n", settings.empty() ? " none" : "");
  const Figures t = hear_half("tuning", tuned, *engines, **alone, repeat);
  if (tuning_only) {
    std::printf("\nwords right: tuning half %.1f%%; %.2f s of processor time a minute of sound\n",
                100.0 * t.right / t.said, 60 * t.cpu_s / t.sound_s);
    return 0;
  }
  const Figures h = hear_half("held-out", held_out, *engines, **alone, repeat);

  std::printf("\nwords right: tuning half %.1f%%, held-out half %.1f%%\n", 100.0 * t.right / t.said,
              100.0 * h.right / h.said);
  if (minutes == 0) return 0;

  // Minutes of synthetic speech, for the time per minute.
  std::string tmpl = (fs::temp_directory_path() / "orvy-listen-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  ProcessOptions say;
  const std::string text =
      "Welcome back to the workshop. Today we are going to build a small wooden box with a sliding lid. "
              "First we measure the boards and mark the cuts with a sharp pencil. Then we saw along the lines, "
              "slowly and carefully, and sand the edges until they are smooth. After that we glue the sides "
              "together and clamp them for an hour. While the glue dries, we cut the groove for the lid. "
              "Finally we oil the wood and slide the lid into place. That is all for today, thank you for watching.";
  say.argv = {"espeak-ng", "-s", "160", "-w", (dir / "speech.wav").string(), text};
  ProcessOptions convert;
  convert.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", (dir / "speech.wav").string(),
                  "-af", "apad=pad_dur=1.5", "-t", std::to_string(minutes * 60), "-ac", "1", "-ar",
                  std::to_string(kSpeechRate), "-f", "s16le", (dir / "speech.raw").string()};
  auto said = run_captured(say);
  auto converted = said && said->status.success() ? run_captured(convert) : said;
  auto pcm = read_whole_file(dir / "speech.raw");
  fs::remove_all(dir);
  if (!converted || !converted->status.success() || !pcm) {
    std::fprintf(stderr, "could not make the synthetic speech (espeak-ng, ffmpeg)\n");
    return 1;
  }
  std::printf("\ntime per minute of sound:\n");
  std::printf("  recordings, 2 engines: %.2f s, %.2f s of processor time (%.1f s of sound)\n",
              60 * (t.heard_s + h.heard_s) / (t.sound_s + h.sound_s), 60 * (t.cpu_s + h.cpu_s) / (t.sound_s + h.sound_s),
              t.sound_s + h.sound_s);
  for (int threads : {1, hearing_threads()}) {
    const auto ready = loaded(*engines, threads);
    const auto start = Clock::now();
    const double cpu = cpu_seconds();
    auto words = transcribe(*pcm, ready, threads);
    const double took = seconds_since(start), cpu_took = cpu_seconds() - cpu;
    if (!words) return 1;
    std::printf("  %d minutes of espeak-ng, %d engine%s: %.2f s, %.2f s of processor time (%zu words)\n", minutes,
                threads, threads == 1 ? "" : "s", took / minutes, cpu_took / minutes, words->size());
  }
  // Words right on the synthetic speech as the stretches are cut into
  // pieces of at most so many seconds (the readings run on for about 30 s
  // with short pauses between sentences, so the limit decides the cuts).
  const auto once = testing::transcript_words(text);
  std::printf("\nwords right on %d minutes of espeak-ng, by the longest piece:\n", minutes);
  for (double most : {20.0, 10.0, 6.0}) {
    const auto spans = speech_spans(*pcm, most);
    auto words = transcribe_stream(
        spans, [&](const auto& sink) -> Result<void> { return sink(*pcm), Result<void>{}; }, loaded(*engines, 4), 4);
    if (!words) return 1;
    std::vector<std::string> heard, said;
    for (const auto& w : *words) heard.push_back(w.text);
    // Every reading, the last one perhaps cut short: said as often as begun.
    const size_t readings = spans.empty() ? 0 : static_cast<size_t>(std::ceil(minutes * 60 / 31.1));
    for (size_t k = 0; k < readings; ++k) said.insert(said.end(), once.begin(), once.end());
    const size_t right = testing::aligned_words(said, heard).size();
    std::printf("  at most %2.0f s: %zu pieces, %zu of %zu words right (%.1f%%)\n", most, spans.size(), right,
                said.size(), 100.0 * right / std::max<size_t>(1, said.size()));
  }
  return 0;
}
