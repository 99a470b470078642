// Measures listening on real recorded speech of several kinds, each with its
// written text, clean and made harder (bench/speech_material.h says which
// material settings may be tuned on and which is held out). Each is heard as
// users give it: put in a video (H.264 and AAC), whose sound the worker
// reads, cuts into stretches and hears with its engines as a run does: the
// whole stretches, not what a run keeps of them (bench/stored_words_bench
// measures that). Beside it, Debian's plain command line,
// pocketsphinx_continuous with its default settings and the same English
// model, hears the sound ffmpeg reads from the same video. Both are scored
// against all that was said, in order: words right and content words heard
// (the same, counting only words that are not function words like "the",
// "to", "is"), and beside them the words heard that were not said (heard
// wrong: a share that grows with words made up would be no gain). The worker
// hears every kind twice, the stretches going to its two engines in another
// order, and says whether the words are the same.
//
// The time per minute is taken on several minutes of espeak-ng reading a
// text (pauses between sentences and between readings), on one thread and
// on the worker's usual number.
//
// A choice of the engine's settings or of the cutting is kept only where it
// does at least as well on the material held out, not only on what it was
// tuned on.
//
// Other engine settings are tried with --set NAME VALUE (replaces one of
// the engine's settings); --longest S cuts the stretches at S seconds at
// most; --kind WORD hears only the material whose name holds WORD; --sound
// clean|phone|noisy only that sound; --words shows the words heard;
// --worker-only leaves the plain command line out (its columns then read
// 0); --once hears each kind once, not twice.
//
//   build/bench/listen_bench [--set -NAME VALUE]... [--longest S] [--kind WORD] [--sound NAME]
//                            [minutes of espeak speech, default 5; 0: words only]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/video_signals.h"
#include "core/files.h"
#include "core/process.h"
#include "speech/transcriber.h"
#include "speech_material.h"

using namespace orvy;
using namespace orvy::worker;
using namespace orvy::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds(int who) {
  rusage use{};
  getrusage(who, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// `n` engines loaded before the clock starts, handed out once each: the
// times below are the hearing's, not the model's loading.
SpeechEngineFactory loaded(const SpeechEngineFactory& make, int n) {
  auto pool = std::make_shared<std::vector<std::unique_ptr<SpeechEngine>>>();
  for (int i = 0; i < n; ++i) {
    auto e = make();
    if (!e) die(e.error());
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

// The worker's way: the video's sound read and cut as a run does, and the
// stretches heard by two engines side by side.
std::vector<Word> worker_hears(const fs::path& ffmpeg, const fs::path& ffprobe, const fs::path& video,
                               const SpeechEngineFactory& engines, double longest, bool reversed, double* cpu_s) {
  Progress quiet(ProgressMode::off);
  auto sources = open_sources(ffprobe, {video.string()}, quiet);
  if (!sources) die(sources.error());
  std::string kept;
  auto signals = analyse_video(ffmpeg, sources->front(), {}, {}, &kept);
  if (!signals) die(signals.error());
  SpeechFinder finder;
  finder.feed(kept);
  auto spans = longest > 0 ? finder.spans(longest) : signals->speech;
  // The second hearing gives the engines the stretches in another order (and
  // so other stretches heard before each), as a run's queue may.
  std::vector<size_t> order(spans.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = reversed ? order.size() - 1 - k : k;
  const auto ready = loaded(engines, 2);
  const double cpu = cpu_seconds(RUSAGE_SELF);
  std::vector<std::vector<Word>> found(spans.size());
  // One stretch at a time per engine, each its own sound, so that the order
  // is the one asked for.
  std::vector<std::unique_ptr<SpeechEngine>> two;
  for (int i = 0; i < 2; ++i) {
    auto e = ready();
    if (!e) die(e.error());
    two.push_back(std::move(*e));
  }
  std::vector<std::thread> pool;
  for (size_t t = 0; t < 2; ++t)
    pool.emplace_back([&, t] {
      for (size_t i = t; i < order.size(); i += 2) {
        const auto& sp = spans[order[i]];
        const auto pcm = kept_samples(kept, sp.from, sp.to);
        auto words = two[t]->recognise(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2);
        if (!words) die(words.error());
        for (auto& w : *words) {
          w.start_s += static_cast<double>(sp.from) / kSpeechRate;
          w.end_s += static_cast<double>(sp.from) / kSpeechRate;
        }
        found[order[i]] = std::move(*words);
      }
    });
  for (auto& t : pool) t.join();
  *cpu_s = cpu_seconds(RUSAGE_SELF) - cpu;
  std::vector<Word> out;
  for (auto& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 5;
  double longest = 0;
  bool detail = false, plain_too = true, twice = true;
  std::string only, only_sound;
  std::vector<std::string> settings;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--set" && i + 2 < argc) {
      settings.push_back(argv[++i]);
      settings.push_back(argv[++i]);
    } else if (a == "--longest" && i + 1 < argc) {
      longest = std::atof(argv[++i]);
    } else if (a == "--kind" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--sound" && i + 1 < argc) {
      only_sound = argv[++i];
    } else if (a == "--words") {
      detail = true;
    } else if (a == "--worker-only") {
      plain_too = false;
    } else if (a == "--once") {
      twice = false;
    } else if (!a.empty() && a[0] != '-') {
      minutes = std::max(0, std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: listen_bench [--set -NAME VALUE]... [--longest S] [--kind WORD] [--sound NAME] [--words] "
                   "[--worker-only] [--once] [minutes]\n");
      return 2;
    }
  }
  auto engines = english_speech_engine(settings);
  if (!engines) die(engines.error());
  auto ffmpeg = find_media_tool("ffmpeg"), ffprobe = find_media_tool("ffprobe");
  if (!ffmpeg || !ffprobe) die("ffmpeg and ffprobe are needed");
  std::string tmpl = (fs::temp_directory_path() / "orvy-listen-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  std::printf("engine settings changed:");
  for (size_t i = 0; i < settings.size(); i += 2) std::printf(" %s %s", settings[i].c_str(), settings[i + 1].c_str());
  std::printf("%s", settings.empty() ? " none" : "");
  if (longest > 0) std::printf("; stretches of %.0f s at most", longest);
  std::printf("\n\n%-26s %5s %6s   %-15s   %-15s   %-13s   %s\n", "", "", "", "words right", "content words",
              "heard wrong", "same");
  std::printf("%-26s %5s %6s   %6s %8s   %6s %8s   %6s %6s   %s\n", "kind", "min", "words", "worker", "plain", "worker",
              "plain", "worker", "plain", "twice");
  double sound_s = 0, worker_cpu = 0, plain_cpu = 0;
  each_kind(dir, only, only_sound, [&](const Material& material, Sound kind, const std::vector<std::string>& said,
                                      const fs::path& video, double seconds) {
    double cpu_w = 0, cpu_again = 0, cpu_p = 0;
    const auto heard = worker_hears(*ffmpeg, *ffprobe, video, *engines, longest, false, &cpu_w);
    bool same = true;
    if (twice) {
      const auto again = worker_hears(*ffmpeg, *ffprobe, video, *engines, longest, true, &cpu_again);
      same = heard.size() == again.size();
      for (size_t i = 0; same && i < heard.size(); ++i) same = heard[i].text == again[i].text;
    }
    std::vector<std::string> heard_w, heard_p;
    for (const auto& w : heard) heard_w.push_back(w.text);
    if (plain_too)
      for (const auto& w : plain_hears(video, &cpu_p)) heard_p.push_back(w.text);
    const Score w = scored(said, heard_w), p = scored(said, heard_p);
    sound_s += seconds, worker_cpu += cpu_w, plain_cpu += cpu_p;
    const std::string name = material.name + ", " + sound_name(kind);
    std::printf("%-26s %5.1f %6zu   %5.1f%% %7.1f%%   %5.1f%% %7.1f%%   %6zu %6zu   %s%s\n", name.c_str(),
                seconds / 60, w.said, percent(w.right, w.said), percent(p.right, p.said),
                percent(w.content_right, w.content), percent(p.content_right, p.content), w.wrong(), p.wrong(),
                !twice ? "-" : same ? "yes" : "NO", material.tuned ? "   (tuned on)" : "");
    if (detail) {
      std::string text_w, text_p;
      for (const auto& x : heard_w) text_w += " " + x;
      for (const auto& x : heard_p) text_p += " " + x;
      std::printf("  worker:%s\n  plain:%s\n", text_w.c_str(), text_p.c_str());
    }
    std::fflush(stdout);
  });
  if (sound_s > 0)
    std::printf("processor time a minute of sound: worker %.2f s (2 engines, stretches only), plain %.2f s\n",
                60 * worker_cpu / sound_s, 60 * plain_cpu / sound_s);
  if (minutes == 0) {
    fs::remove_all(dir);
    return 0;
  }

  // Minutes of synthetic speech, for the time per minute only.
  ProcessOptions say;
  const std::string text =
      "Welcome back to the workshop. Today we are going to build a small wooden box with a sliding lid. "
      "First we measure the boards and mark the cuts with a sharp pencil. Then we saw along the lines, "
      "slowly and carefully, and sand the edges until they are smooth. After that we glue the sides "
      "together and clamp them for an hour. While the glue dries, we cut the groove for the lid. "
      "Finally we oil the wood and slide the lid into place. That is all for today, thank you for watching.";
  say.argv = {"espeak-ng", "-s", "160", "-w", (dir / "speech.wav").string(), text};
  ProcessOptions convert;
  convert.argv = {ffmpeg->string(), "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i",
                  (dir / "speech.wav").string(), "-af", "apad=pad_dur=1.5", "-t", std::to_string(minutes * 60), "-ac",
                  "1", "-ar", std::to_string(kSpeechRate), "-f", "s16le", (dir / "speech.raw").string()};
  auto said = run_captured(say);
  auto converted = said && said->status.success() ? run_captured(convert) : said;
  auto pcm = read_whole_file(dir / "speech.raw");
  fs::remove_all(dir);
  if (!converted || !converted->status.success() || !pcm) die("could not make the synthetic speech (espeak-ng, ffmpeg)");
  std::printf("\ntime per minute of sound (espeak-ng, %d minutes):\n", minutes);
  for (int threads : {1, hearing_threads()}) {
    const auto ready = loaded(*engines, threads);
    const auto start = Clock::now();
    const double cpu = cpu_seconds(RUSAGE_SELF);
    auto words = transcribe(*pcm, ready, threads);
    const double took = std::chrono::duration<double>(Clock::now() - start).count(), cpu_took = cpu_seconds(RUSAGE_SELF) - cpu;
    if (!words) die(words.error());
    std::printf("  %d engine%s: %.2f s, %.2f s of processor time (%zu words)\n", threads, threads == 1 ? "" : "s",
                took / minutes, cpu_took / minutes, words->size());
  }
  return 0;
}
