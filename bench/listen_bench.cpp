// Measures listening on real recorded speech of several kinds, each with its
// written text, from Debian's packages:
//   - pocketsphinx-testdata: a man reading a novel (librivox) and spoken
//     playing cards, its ten recordings split once and for all into halves:
//     the first, third, fifth... in the order the transcription files list
//     them (0870, 0890, 0930, cards 002, 004) is the half the cutting and the
//     engine were tuned on; the others (0880, 0920, cards 001, 003, 005) are
//     held out;
//   - asterisk-core-sounds-en-g722: a woman's studio prompts for telephone
//     menus, every fourth prompt of five words or more (held out);
//   - alsa-utils: the speaker test's channel names, another man (held out).
// Each kind is heard as users give it: its recordings one after another,
// 1.5 s of silence before each, put in a video (H.264 and AAC), whose sound
// the worker reads, cuts into stretches and hears with its engines as a run
// does. Beside it, Debian's plain command line, pocketsphinx_continuous with
// its default settings and the same English model, hears the sound ffmpeg
// reads from the same video. Both are scored per recording (the words whose
// middle falls in or near it): words right (in order, against the text) and
// content words heard (the same, counting only words that are not function
// words like "the", "to", "is"), and beside them the words heard that were
// not said there (heard wrong: a share that grows with words made up would
// be no gain). The worker hears every kind twice, the
// stretches going to its two engines in another order, and says whether the
// words are the same.
//
// The time per minute is taken on several minutes of espeak-ng reading a
// text (pauses between sentences and between readings), on one thread and
// on the worker's usual number.
//
// A choice of the engine's settings or of the cutting is kept only where it
// does at least as well on the kinds held out, not only on the tuning half.
//
// Other engine settings are tried with --set NAME VALUE (replaces one of
// the engine's settings); --longest S cuts the stretches at S seconds at
// most; --kind WORD hears only the kinds whose name holds WORD; --words shows
// the words heard of each recording; --worker-only leaves the plain command
// line out (its columns then read 0).
//
//   build/bench/listen_bench [--set -NAME VALUE]... [--longest S] [--kind WORD]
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
#include "testing/word_alignment.h"

using namespace orvy;
using namespace orvy::worker;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kTestData = "/usr/share/pocketsphinx/test/data";
const fs::path kPrompts = "/usr/share/asterisk/sounds/en_US_f_Allison";
const fs::path kPromptTexts = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz";
const fs::path kChannels = "/usr/share/sounds/alsa";
const fs::path kModel = "/usr/share/pocketsphinx/model/en-us";

struct Recording {
  std::string name;
  std::vector<std::string> said;
  std::string pcm;  // 16 kHz mono s16le
};

struct Kind {
  std::string name;
  bool tuned = false;
  std::vector<Recording> recordings;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// A sound file as 16 kHz mono s16le, through ffmpeg.
std::string decoded(const fs::path& file) {
  ProcessOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"};
  auto r = run_captured(o);
  if (!r || !r->status.success() || r->out.empty()) die("could not read " + file.string());
  return std::move(r->out);
}

// Lower case words of a written text: letters and apostrophes; a hyphen or
// any other mark parts words.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c)) || (c == '\'' && !w.empty())) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(w), w.clear();
    }
  }
  if (!w.empty()) out.push_back(w);
  for (auto& x : out)
    while (!x.empty() && x.back() == '\'') x.pop_back();
  return out;
}

// Lines "<s> words </s> (id)" of `list`, the recording of each in `dir`.
std::vector<Recording> testdata_list(const fs::path& dir, const std::string& list) {
  std::vector<Recording> out;
  std::ifstream in(dir / list);
  for (std::string line; std::getline(in, line);) {
    auto open = line.rfind('(');
    if (open == std::string::npos) continue;
    Recording r;
    r.name = line.substr(open + 1, line.rfind(')') - open - 1);
    r.said = orvy::testing::transcript_words(line.substr(0, open));
    r.pcm = decoded(dir / (r.name + ".wav"));
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Kind> all_kinds() {
  std::vector<Kind> kinds;
  auto list = testdata_list(kTestData / "librivox", "transcription");
  auto cards = testdata_list(kTestData / "cards", "cards.transcription");
  list.insert(list.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
  if (list.size() != 10) die("expected the ten recordings of pocketsphinx-testdata in " + kTestData.string());
  Kind tuning{"testdata, tuning half", true, {}}, held{"testdata, held-out half", false, {}};
  for (size_t i = 0; i < list.size(); ++i) (i % 2 == 0 ? tuning : held).recordings.push_back(std::move(list[i]));
  kinds.push_back(std::move(tuning));
  kinds.push_back(std::move(held));

  // Prompts "name: Text." of the top folder, none with numbers written as
  // figures or a sound described in brackets.
  ProcessOptions unzip;
  unzip.argv = {"gzip", "-dc", kPromptTexts.string()};
  auto texts = run_captured(unzip);
  if (!texts || !texts->status.success()) die("could not read " + kPromptTexts.string() + " (asterisk-core-sounds-en)");
  Kind prompts{"phone prompts", false, {}};
  std::istringstream lines(texts->out);
  size_t eligible = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (line.empty() || line[0] == ';' || colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), text = line.substr(colon + 1);
    if (name.find('/') != std::string::npos || text.find_first_of("[]0123456789#*&%@") != std::string::npos) continue;
    auto said = words_of(text);
    std::error_code ec;
    if (said.size() < 5 || !fs::is_regular_file(kPrompts / (name + ".g722"), ec)) continue;
    if (eligible++ % 4 != 0) continue;
    prompts.recordings.push_back({name, std::move(said), decoded(kPrompts / (name + ".g722"))});
  }
  if (prompts.recordings.size() < 20) die("expected the prompts of asterisk-core-sounds-en-g722 in " + kPrompts.string());
  kinds.push_back(std::move(prompts));

  Kind channels{"speaker test", false, {}};
  for (const char* name : {"Front_Left", "Front_Center", "Front_Right", "Side_Left", "Side_Right", "Rear_Left",
                           "Rear_Center", "Rear_Right"})
    channels.recordings.push_back({name, words_of(name), decoded(kChannels / (std::string(name) + ".wav"))});
  kinds.push_back(std::move(channels));
  return kinds;
}

// Words that carry little of what is said: the rest are content words.
bool function_word(const std::string& w) {
  static const std::set<std::string> words = {
      "a", "an", "the", "and", "or", "but", "if", "of", "to", "in", "on", "at", "by", "for", "with", "from",
      "as", "into", "onto", "up", "out", "off", "over", "about", "than", "then", "so", "not", "no", "is",
      "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "have", "has", "had", "will",
      "would", "shall", "should", "can", "could", "may", "might", "must", "i", "me", "my", "you", "your",
      "he", "him", "his", "she", "her", "it", "its", "we", "us", "our", "they", "them", "their", "this",
      "that", "these", "those", "there", "here", "what", "which", "who", "whom", "when", "where", "how",
      "all", "any", "some", "each", "every", "one's", "it's", "i'm", "you're", "that's", "there's", "let's",
      "don't", "isn't", "can't", "won't", "also", "just", "very", "too", "now", "please"};
  return words.count(w) > 0;
}

struct Score {
  size_t said = 0, right = 0, content = 0, content_right = 0;
  size_t heard = 0;  // words heard, right or not
  void add(const Score& o) {
    said += o.said, right += o.right, content += o.content, content_right += o.content_right, heard += o.heard;
  }
};

// A kind's sound as one recording after another, 1.5 s of silence before
// each and after the last; `at` receives where each lies, in seconds.
std::string joined(const Kind& kind, std::vector<std::pair<double, double>>& at) {
  const std::string gap(2 * kSpeechRate * 3 / 2, '\0');
  std::string sound;
  for (const Recording& r : kind.recordings) {
    sound += gap;
    const double from = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    sound += r.pcm;
    at.push_back({from, static_cast<double>(sound.size()) / (2 * kSpeechRate)});
  }
  return sound + gap;
}

// Words heard against the texts, each recording given the words whose
// middle falls in it or within 0.75 s of it.
Score scored(const Kind& kind, const std::vector<std::pair<double, double>>& at, const std::vector<Word>& heard,
             std::string* shown = nullptr) {
  Score total;
  for (size_t k = 0; k < kind.recordings.size(); ++k) {
    std::vector<std::string> mine;
    for (const auto& w : heard)
      if ((w.start_s + w.end_s) / 2 >= at[k].first - 0.75 && (w.start_s + w.end_s) / 2 < at[k].second + 0.75)
        mine.push_back(w.text);
    const auto& said = kind.recordings[k].said;
    Score s;
    s.said = said.size();
    s.heard = mine.size();
    for (const auto& w : said) s.content += function_word(w) ? 0 : 1;
    for (const auto& [i, j] : orvy::testing::aligned_words(said, mine)) {
      ++s.right;
      if (!function_word(said[i])) ++s.content_right;
    }
    total.add(s);
    if (shown) {
      std::string line = "    " + kind.recordings[k].name + ": " + std::to_string(s.right) + "/" + std::to_string(s.said) + " ";
      for (const auto& w : mine) line += " " + w;
      *shown += line + "\n";
    }
  }
  return total;
}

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

// The plain command line on the sound ffmpeg reads from the video.
std::vector<Word> plain_hears(const fs::path& ffmpeg, const fs::path& video, const fs::path& dir, double* cpu_s) {
  const fs::path wav = dir / "plain.wav";
  ProcessOptions read;
  read.argv = {ffmpeg.string(), "-nostdin", "-v", "error", "-y", "-i", video.string(), "-vn", "-ac", "1", "-ar", "16000",
               wav.string()};
  auto r = run_captured(read);
  if (!r || !r->status.success()) die("ffmpeg could not read the sound of " + video.string());
  ProcessOptions ps;
  ps.argv = {"pocketsphinx_continuous", "-infile", wav.string(), "-time", "yes", "-logfn", "/dev/null",
             "-hmm", (kModel / "en-us").string(), "-lm", (kModel / "en-us.lm.bin").string(), "-dict",
             (kModel / "cmudict-en-us.dict").string()};
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  auto heard = run_captured(ps);
  *cpu_s = cpu_seconds(RUSAGE_CHILDREN) - cpu;
  if (!heard || !heard->status.success()) die("pocketsphinx_continuous failed (is Debian's pocketsphinx installed?)");
  // Lines "word start end probability"; the utterances' whole texts between
  // them have no times.
  std::vector<Word> out;
  std::istringstream lines(heard->out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string w, a, b, p, more;
    if (!(in >> w >> a >> b >> p) || (in >> more)) continue;
    char* end = nullptr;
    const double from = std::strtod(a.c_str(), &end);
    if (*end) continue;
    const double to = std::strtod(b.c_str(), &end);
    if (*end || w.empty() || w[0] == '<' || w[0] == '[' || w[0] == '+') continue;
    if (auto paren = w.find('('); paren != std::string::npos && paren > 0) w.erase(paren);
    out.push_back({w, from, to});
  }
  return out;
}

double percent(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0; }

}  // namespace

int main(int argc, char** argv) {
  int minutes = 5;
  double longest = 0;
  bool detail = false, plain_too = true;
  std::string only;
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
    } else if (a == "--words") {
      detail = true;
    } else if (a == "--worker-only") {
      plain_too = false;
    } else if (!a.empty() && a[0] != '-') {
      minutes = std::max(0, std::atoi(a.c_str()));
    } else {
      std::fprintf(stderr,
                   "usage: listen_bench [--set -NAME VALUE]... [--longest S] [--kind WORD] [--words] [--worker-only] "
                   "[minutes]\n");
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
  std::printf("\n\n%-24s %5s %6s   %-15s   %-15s   %-13s   %s\n", "", "", "", "words right", "content words",
              "heard wrong", "same");
  std::printf("%-24s %5s %6s   %6s %8s   %6s %8s   %6s %6s   %s\n", "kind", "min", "words", "worker", "plain", "worker",
              "plain", "worker", "plain", "twice");
  Score tuned_w, tuned_p, held_w, held_p;
  double sound_s = 0, worker_cpu = 0, plain_cpu = 0;
  for (const Kind& kind : all_kinds()) {
    if (!only.empty() && kind.name.find(only) == std::string::npos) continue;
    std::vector<std::pair<double, double>> at;
    const std::string sound = joined(kind, at);
    const fs::path raw = dir / "sound.raw", video = dir / "kind.mp4";
    {
      std::ofstream out(raw, std::ios::binary);
      out.write(sound.data(), static_cast<std::streamsize>(sound.size()));
      if (!out.flush()) die("could not write " + raw.string());
    }
    const double seconds = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    ProcessOptions make;
    make.argv = {ffmpeg->string(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "color=c=gray:s=160x90:r=10:d=" + std::to_string(seconds), "-f", "s16le", "-ar", "16000", "-ac", "1",
                 "-i", raw.string(), "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k",
                 "-shortest", video.string()};
    auto made = run_captured(make);
    if (!made || !made->status.success()) die("ffmpeg could not make the video: " + (made ? made->err : made.error()));
    double cpu_w = 0, cpu_again = 0, cpu_p = 0;
    const auto heard = worker_hears(*ffmpeg, *ffprobe, video, *engines, longest, false, &cpu_w);
    const auto again = worker_hears(*ffmpeg, *ffprobe, video, *engines, longest, true, &cpu_again);
    bool same = heard.size() == again.size();
    for (size_t i = 0; same && i < heard.size(); ++i) same = heard[i].text == again[i].text;
    const auto plain = plain_too ? plain_hears(*ffmpeg, video, dir, &cpu_p) : std::vector<Word>{};
    std::string shown_w, shown_p;
    const Score w = scored(kind, at, heard, &shown_w), p = scored(kind, at, plain, &shown_p);
    (kind.tuned ? tuned_w : held_w).add(w);
    (kind.tuned ? tuned_p : held_p).add(p);
    sound_s += seconds, worker_cpu += cpu_w, plain_cpu += cpu_p;
    std::printf("%-24s %5.1f %6zu   %5.1f%% %7.1f%%   %5.1f%% %7.1f%%   %6zu %6zu   %s%s\n", kind.name.c_str(),
                seconds / 60, w.said, percent(w.right, w.said), percent(p.right, p.said),
                percent(w.content_right, w.content), percent(p.content_right, p.content), w.heard - w.right,
                p.heard - p.right, same ? "yes" : "NO", kind.tuned ? "   (tuned on)" : "");
    if (detail) std::printf("  worker:\n%s  plain:\n%s", shown_w.c_str(), shown_p.c_str());
    std::fflush(stdout);
  }
  std::printf("%-24s %5s %6zu   %5.1f%% %7.1f%%   %5.1f%% %7.1f%%   %6zu %6zu\n", "all held out", "", held_w.said,
              percent(held_w.right, held_w.said), percent(held_p.right, held_p.said),
              percent(held_w.content_right, held_w.content), percent(held_p.content_right, held_p.content),
              held_w.heard - held_w.right, held_p.heard - held_p.right);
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
