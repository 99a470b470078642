// What the listening benchmarks share: real recorded speech of several kinds
// with its written text, from Debian's packages, each heard as it is and
// made harder, put in a video, the plain engine's words on that video's
// sound, and the scoring of heard words against the text.
//
// The material, and which of it settings may be tuned on:
//   - asterisk-core-sounds-en-g722: a woman's studio prompts for telephone
//     menus, those with no figures or described sounds in their text, in
//     the order the text file lists them. The second of every four is the
//     set the engine's settings are tuned on; the fourth of every four is
//     held out. They follow one another with 1 s pauses, as short prompts do;
//   - pocketsphinx-testdata: a man reading a novel (librivox) and spoken
//     playing cards, all ten recordings (held out; earlier settings were
//     chosen on half of them);
//   - espeak-ng reading plain sentences: a voice unlike any recorded one;
//     the second of every two sentences is a set to tune on, the first of
//     every two held out;
//   - alsa-utils: the speaker test's channel names, another man (held out).
// Each is heard as it is ("clean"), band-limited to a telephone's band (300
// to 3400 Hz, through 8 kHz: "phone") and with pink noise 10 dB under the
// speech ("noisy").
#pragma once
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "testing/word_alignment.h"

namespace orvy::bench {

namespace fs = std::filesystem;

constexpr int kRate = 16000;  // samples a second of every sound here (mono s16le)

struct Recording {
  std::string name;
  std::vector<std::string> said;
  std::string pcm;
};

struct Material {
  std::string name;
  bool tuned = false;
  double pause_s = 1.5;  // silence before each recording and after the last
  std::vector<Recording> recordings;
};

enum class Sound { clean, phone, noisy };
inline const char* sound_name(Sound s) { return s == Sound::clean ? "clean" : s == Sound::phone ? "phone" : "noisy"; }

// A heard word; times in seconds of the whole sound (0 when not known).
struct Heard {
  std::string text;
  double start_s = 0, end_s = 0;
};

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// A sound file as 16 kHz mono s16le, through ffmpeg.
inline std::string decoded(const fs::path& file) {
  ProcessOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f", "s16le", "pipe:1"};
  auto r = run_captured(o);
  if (!r || !r->status.success() || r->out.empty()) die("could not read " + file.string());
  return std::move(r->out);
}

// Lower case words of a written text: letters and apostrophes; a hyphen or
// any other mark parts words.
inline std::vector<std::string> words_of(const std::string& text) {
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
inline std::vector<Recording> testdata_list(const fs::path& dir, const std::string& list) {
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

// Sentences espeak-ng reads, of everyday talk on camera.
inline const std::vector<std::string>& espeak_sentences() {
  static const std::vector<std::string> s = {
      "Good morning everyone, and thanks for joining me in the kitchen today.",
      "We are going to bake a loaf of bread from flour, water, salt and yeast.",
      "Mix everything in a large bowl until the dough comes together.",
      "Then knead it on the table for about ten minutes.",
      "Cover the bowl with a towel and leave it somewhere warm.",
      "After an hour the dough should be twice as big.",
      "Shape it gently into a round loaf and put it on a tray.",
      "Heat the oven while the loaf rises a second time.",
      "Bake it until the crust is deep brown and sounds hollow underneath.",
      "Let it cool before you cut the first slice.",
      "My brother drove us to the lake early on Saturday.",
      "The water was cold but the sun came out after lunch.",
      "We rented a small boat and rowed across to the island.",
      "There were birds nesting in the tall grass near the shore.",
      "On the way back the wind picked up and the waves got bigger.",
      "Everybody was tired and hungry when we reached the car.",
      "This camera records sound through the little hole on the front.",
      "If you hold the phone sideways the picture fills the whole screen.",
      "Remember to clean the lens before you start filming.",
      "The battery lasts for about two hours of video.",
      "Our team won the match in the last minute of the game.",
      "The coach said the players never gave up.",
      "Next week we travel to the north of the country.",
      "Tickets for the final are already sold out.",
  };
  return s;
}

// Every material, in the order of the comment above. `scratch` is a folder
// for espeak-ng's files.
inline std::vector<Material> speech_materials(const fs::path& scratch) {
  std::vector<Material> out;
  // Prompts "name: Text." of the top folder, none with numbers written as
  // figures or a sound described in brackets.
  const fs::path prompts_dir = "/usr/share/asterisk/sounds/en_US_f_Allison";
  const fs::path prompt_texts = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz";
  ProcessOptions unzip;
  unzip.argv = {"gzip", "-dc", prompt_texts.string()};
  auto texts = run_captured(unzip);
  if (!texts || !texts->status.success()) die("could not read " + prompt_texts.string() + " (asterisk-core-sounds-en)");
  Material tuning{"prompts, tuning", true, 1.0, {}}, held{"prompts, held out", false, 1.0, {}};
  std::istringstream lines(texts->out);
  size_t eligible = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (line.empty() || line[0] == ';' || colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), text = line.substr(colon + 1);
    if (name.find('/') != std::string::npos || text.find_first_of("[]0123456789#*&%@") != std::string::npos) continue;
    auto said = words_of(text);
    std::error_code ec;
    if (said.empty() || !fs::is_regular_file(prompts_dir / (name + ".g722"), ec)) continue;
    const size_t k = eligible++ % 4;
    if (k == 1 || k == 3)
      (k == 1 ? tuning : held).recordings.push_back({name, std::move(said), decoded(prompts_dir / (name + ".g722"))});
  }
  if (tuning.recordings.size() < 50 || held.recordings.size() < 50)
    die("expected the prompts of asterisk-core-sounds-en-g722 in " + prompts_dir.string());
  out.push_back(std::move(tuning));
  out.push_back(std::move(held));

  const fs::path testdata = "/usr/share/pocketsphinx/test/data";
  Material read{"read speech", false, 1.5, testdata_list(testdata / "librivox", "transcription")};
  auto cards = testdata_list(testdata / "cards", "cards.transcription");
  read.recordings.insert(read.recordings.end(), std::make_move_iterator(cards.begin()), std::make_move_iterator(cards.end()));
  if (read.recordings.size() != 10) die("expected the ten recordings of pocketsphinx-testdata in " + testdata.string());
  out.push_back(std::move(read));

  Material espeak_tuning{"espeak-ng, tuning", true, 1.5, {}}, espeak_held{"espeak-ng, held out", false, 1.5, {}};
  for (size_t i = 0; i < espeak_sentences().size(); ++i) {
    const fs::path wav = scratch / ("espeak-" + std::to_string(i) + ".wav");
    ProcessOptions say;
    say.argv = {"espeak-ng", "-v", "en-us", "-s", "160", "-w", wav.string(), espeak_sentences()[i]};
    auto said = run_captured(say);
    if (!said || !said->status.success()) die("espeak-ng could not speak (is espeak-ng installed?)");
    (i % 2 == 1 ? espeak_tuning : espeak_held)
        .recordings.push_back({"sentence " + std::to_string(i + 1), words_of(espeak_sentences()[i]), decoded(wav)});
  }
  out.push_back(std::move(espeak_tuning));
  out.push_back(std::move(espeak_held));

  Material channels{"speaker test", false, 1.5, {}};
  for (const char* name : {"Front_Left", "Front_Center", "Front_Right", "Side_Left", "Side_Right", "Rear_Left",
                           "Rear_Center", "Rear_Right"})
    channels.recordings.push_back({name, words_of(name), decoded(fs::path("/usr/share/sounds/alsa") / (std::string(name) + ".wav"))});
  out.push_back(std::move(channels));
  return out;
}

// Every word said in `m`, in order.
inline std::vector<std::string> said_words(const Material& m) {
  std::vector<std::string> out;
  for (const auto& r : m.recordings) out.insert(out.end(), r.said.begin(), r.said.end());
  return out;
}

// The material's sound, each recording after its pause, a pause after the
// last; `at` receives where each lies, in seconds.
inline std::string joined(const Material& m, std::vector<std::pair<double, double>>* at = nullptr) {
  const std::string gap(2 * static_cast<size_t>(m.pause_s * kRate), '\0');
  std::string sound;
  for (const Recording& r : m.recordings) {
    sound += gap;
    const double from = static_cast<double>(sound.size()) / (2 * kRate);
    sound += r.pcm;
    if (at) at->push_back({from, static_cast<double>(sound.size()) / (2 * kRate)});
  }
  return sound + gap;
}

inline std::vector<int16_t> samples(const std::string& pcm) {
  std::vector<int16_t> x(pcm.size() / 2);
  if (!x.empty()) std::memcpy(x.data(), pcm.data(), 2 * x.size());
  return x;
}

inline std::string through_ffmpeg(const std::vector<std::string>& argv, const std::string& what) {
  ProcessOptions o;
  o.argv = argv;
  auto r = run_captured(o);
  if (!r || !r->status.success()) die("ffmpeg could not make " + what + ": " + (r ? r->err : r.error()));
  return std::move(r->out);
}

// The material's joined sound as `sound` asks; `dir` is for ffmpeg's files.
inline std::string sound_of(const Material& m, Sound sound, const fs::path& dir) {
  std::string pcm = joined(m);
  if (sound == Sound::clean) return pcm;
  const fs::path raw = dir / "plain.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    if (!out.flush()) die("could not write " + raw.string());
  }
  if (sound == Sound::phone)
    return through_ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-f", "s16le", "-ar", "16000", "-ac", "1", "-i",
                           raw.string(), "-af",
                           "highpass=f=300,highpass=f=300,lowpass=f=3400,lowpass=f=3400,aresample=8000,aresample=16000",
                           "-f", "s16le", "-ar", "16000", "-ac", "1", "pipe:1"},
                          "the telephone band");
  // Pink noise (the same every time), 10 dB under the speech's own level.
  const std::string noise_pcm = through_ffmpeg(
      {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
       "anoisesrc=color=pink:seed=17:sample_rate=16000:amplitude=0.25:duration=" + std::to_string(pcm.size() / 2.0 / kRate + 1),
       "-f", "s16le", "-ar", "16000", "-ac", "1", "pipe:1"},
      "the noise");
  double speech = 0, noise = 0;
  size_t n = 0;
  for (const auto& r : m.recordings)
    for (int16_t v : samples(r.pcm)) speech += static_cast<double>(v) * v, ++n;
  auto x = samples(pcm);
  const auto z = samples(noise_pcm);
  if (z.size() < x.size()) die("ffmpeg made too little noise");
  for (size_t i = 0; i < x.size(); ++i) noise += static_cast<double>(z[i]) * z[i];
  const double gain = std::sqrt(speech / static_cast<double>(n) / (noise / static_cast<double>(x.size()))) / std::sqrt(10.0);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(std::clamp(std::lround(x[i] + gain * z[i]), -32768L, 32767L));
  std::string out(2 * x.size(), '\0');
  std::memcpy(out.data(), x.data(), out.size());
  return out;
}

// A video (H.264 and AAC, as users give) whose sound is `pcm`, at `video`.
inline void make_video(const std::string& pcm, const fs::path& video) {
  const fs::path raw = video.parent_path() / "sound.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
    if (!out.flush()) die("could not write " + raw.string());
  }
  const double seconds = static_cast<double>(pcm.size()) / (2 * kRate);
  through_ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=gray:s=160x90:r=10:d=" + std::to_string(seconds), "-f", "s16le", "-ar", "16000", "-ac", "1",
                  "-i", raw.string(), "-c:v", "libx264", "-threads", "4", "-preset", "ultrafast", "-c:a", "aac", "-b:a",
                  "128k", "-shortest", video.string()},
                 "the video");
}

// Debian's plain command line, pocketsphinx_continuous with its default
// settings and the same English model, on the sound ffmpeg reads from the
// video; `cpu_s` receives its processor time.
inline std::vector<Heard> plain_hears(const fs::path& video, double* cpu_s = nullptr) {
  const fs::path model = "/usr/share/pocketsphinx/model/en-us";
  const fs::path wav = video.parent_path() / "plain.wav";
  through_ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video.string(), "-vn", "-ac", "1", "-ar", "16000",
                  wav.string()},
                 "the plain engine's sound");
  ProcessOptions ps;
  ps.argv = {"pocketsphinx_continuous", "-infile", wav.string(), "-time", "yes", "-logfn", "/dev/null",
             "-hmm", (model / "en-us").string(), "-lm", (model / "en-us.lm.bin").string(), "-dict",
             (model / "cmudict-en-us.dict").string()};
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  auto heard = run_captured(ps);
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  if (cpu_s)
    *cpu_s = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
  if (!heard || !heard->status.success()) die("pocketsphinx_continuous failed (is Debian's pocketsphinx installed?)");
  // Lines "word start end probability"; the utterances' whole texts between
  // them have no times.
  std::vector<Heard> out;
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

// Calls `hear(material, sound, said, video, seconds)` for each material whose
// name holds `only` (all when empty) in each sound named `only_sound` (all
// when empty): `video` (in `dir`) has that sound, `seconds` long, and
// `said` is every word said in it.
template <class Hear>
void each_kind(const fs::path& dir, const std::string& only, const std::string& only_sound, Hear&& hear) {
  for (const Material& material : speech_materials(dir)) {
    if (!only.empty() && material.name.find(only) == std::string::npos) continue;
    const auto said = said_words(material);
    for (Sound kind : {Sound::clean, Sound::phone, Sound::noisy}) {
      if (!only_sound.empty() && only_sound != sound_name(kind)) continue;
      const std::string sound = sound_of(material, kind, dir);
      const fs::path video = dir / "kind.mp4";
      make_video(sound, video);
      hear(material, kind, said, video, static_cast<double>(sound.size()) / (2 * kRate));
    }
  }
}

// Words that carry little of what is said: the rest are content words.
inline bool function_word(const std::string& w) {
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
  size_t wrong() const { return heard - right; }
};

// The words heard against all that was said, in order: words right, content
// words heard (words that are not function words), and words heard wrong.
inline Score scored(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  Score s;
  s.said = said.size();
  s.heard = heard.size();
  for (const auto& w : said) s.content += function_word(w) ? 0 : 1;
  for (const auto& [i, j] : orvy::testing::aligned_words(said, heard)) {
    ++s.right;
    if (!function_word(said[i])) ++s.content_right;
  }
  return s;
}

inline double percent(size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0; }

}  // namespace orvy::bench
