// Speech to text on real recorded read speech with known transcripts (the
// public-domain recordings Debian ships for PocketSphinx), and the finding of
// speech in sound.
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <sstream>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/files.h"
#include "speech/engine_processes.h"
#include "speech/hearing_queue.h"
#include "speech/transcriber.h"
#include "test_support.h"
#include "testing/word_alignment.h"

namespace orvy::worker {
namespace {

namespace fs = std::filesystem;
using ::orvy::testing::aligned_words;
using ::orvy::testing::transcript_words;

const fs::path kRecordings = "/usr/share/pocketsphinx/test/data/librivox";

size_t words_right(const std::vector<std::string>& said, const std::vector<std::string>& heard) {
  return aligned_words(said, heard).size();
}

std::vector<std::string> texts(const std::vector<Word>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

// The samples of a 16 kHz mono 16-bit WAV file (its 44-byte header dropped).
std::string wav_samples(const fs::path& p) {
  auto all = read_whole_file(p);
  EXPECT_TRUE(all && all->size() > 44) << p;
  return all ? all->substr(44) : std::string();
}

struct Recording {
  std::string id;
  std::vector<std::string> said;
};

std::vector<Recording> recordings() {
  std::vector<Recording> out;
  std::ifstream in(kRecordings / "transcription");
  for (std::string line; std::getline(in, line);) {
    auto open = line.rfind('(');
    if (open == std::string::npos) continue;
    out.push_back({line.substr(open + 1, line.rfind(')') - open - 1), transcript_words(line.substr(0, open))});
  }
  return out;
}

TEST(Transcriber, GetsMostWordsOfRecordedReadSpeechRightAndInPlace) {
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto list = recordings();
  ASSERT_EQ(list.size(), 5u);
  // All five recordings in one sound, 1.5 s of silence before each, so that
  // every utterance's words must come out inside its own stretch.
  const std::string gap(2 * kSpeechRate * 3 / 2, '\0');
  std::string sound;
  std::vector<std::pair<double, double>> spans;
  for (const auto& r : list) {
    sound += gap;
    double from = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    sound += wav_samples(kRecordings / (r.id + ".wav"));
    spans.push_back({from, static_cast<double>(sound.size()) / (2 * kSpeechRate)});
  }
  double last = -1;
  auto words = transcribe(sound, *engines, 2, [&](double f) {
    EXPECT_GE(f, last);
    last = f;
  });
  ASSERT_TRUE(words) << words.error();
  EXPECT_DOUBLE_EQ(last, 1.0);
  size_t said = 0, right = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    std::vector<std::string> heard;
    for (const auto& w : *words)
      if (w.end_s > spans[k].first && w.start_s < spans[k].second) {
        // Word times sit inside the utterance, to half a second.
        EXPECT_GE(w.start_s, spans[k].first - 0.5) << w.text;
        EXPECT_LE(w.end_s, spans[k].second + 0.5) << w.text;
        EXPECT_LT(w.start_s, w.end_s) << w.text;
        heard.push_back(w.text);
      }
    said += list[k].said.size();
    right += words_right(list[k].said, heard);
  }
  for (size_t i = 1; i < words->size(); ++i) EXPECT_LE((*words)[i - 1].start_s, (*words)[i].start_s);
  const double share = static_cast<double>(right) / static_cast<double>(said);
  std::printf("[ measure  ] words right: %zu of %zu (%.1f%%)\n", right, said, share * 100);
  // The engine's settings hear 54 of the 71 words here (their first pass
  // alone heard 55, and with a language weight of 7 56, of 8 52). Under 75%
  // means a setting lost words.
  EXPECT_GE(share, 0.75);
}

std::string tone(double seconds, double hz, double level) {
  std::string out;
  for (size_t i = 0; i < static_cast<size_t>(seconds * kSpeechRate); ++i) {
    auto v = static_cast<int16_t>(level * 32767 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kSpeechRate));
    out.append(reinterpret_cast<const char*>(&v), 2);
  }
  return out;
}

TEST(Transcriber, SilenceAndASteadyToneHoldNoSpeech) {
  EXPECT_TRUE(speech_spans("").empty());
  EXPECT_TRUE(speech_spans(std::string(2 * kSpeechRate * 3, '\0')).empty());
  // Beeps a second apart over silence: loud, but not speech.
  std::string beeps;
  for (int i = 0; i < 5; ++i) beeps += tone(0.25, 440, 0.5) + std::string(2 * kSpeechRate * 3 / 4, '\0');
  EXPECT_TRUE(speech_spans(beeps).empty());
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto none = transcribe(beeps, *engines, 2);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Transcriber, VoicedStretchesLieOnTheSpeechApartByPauses) {
  // The five recordings, 1.5 s of silence before each, fed in odd pieces.
  auto list = recordings();
  const std::string gap(2 * kSpeechRate * 3 / 2, '\0');
  std::string sound;
  std::vector<std::pair<double, double>> said;
  for (const auto& r : list) {
    sound += gap;
    const double from = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    sound += wav_samples(kRecordings / (r.id + ".wav"));
    said.push_back({from, static_cast<double>(sound.size()) / (2 * kSpeechRate)});
  }
  SpeechFinder finder;
  for (size_t at = 0; at < sound.size(); at += 777) finder.feed(std::string_view(sound).substr(at, 777));
  const auto voiced = finder.voiced();
  ASSERT_FALSE(voiced.empty());
  std::vector<double> covered(said.size(), 0);
  for (size_t i = 0; i < voiced.size(); ++i) {
    const auto& v = voiced[i];
    EXPECT_TRUE(v.text.empty());
    EXPECT_GE(v.end_s - v.start_s, 0.1 - 1e-9);
    if (i) { EXPECT_GE(v.start_s - voiced[i - 1].end_s, 0.15 - 1e-9); }
    // Inside one of the recordings, never in the silence between them.
    auto in = std::find_if(said.begin(), said.end(), [&](const auto& u) {
      return v.start_s >= u.first - 0.02 && v.end_s <= u.second + 0.02;
    });
    ASSERT_NE(in, said.end()) << v.start_s << " to " << v.end_s;
    covered[static_cast<size_t>(in - said.begin())] += v.end_s - v.start_s;
  }
  for (size_t k = 0; k < said.size(); ++k) EXPECT_GE(covered[k], 0.5 * (said[k].second - said[k].first)) << k;

  // Beeps are loud, but not speech.
  SpeechFinder beeps;
  for (int i = 0; i < 5; ++i) beeps.feed(tone(0.25, 440, 0.5) + std::string(2 * kSpeechRate * 3 / 4, '\0'));
  EXPECT_TRUE(beeps.voiced().empty());
}

TEST(Transcriber, StretchesOfSeveralVideosAreEachHeardInTheirOwnTime) {
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  auto list = recordings();
  ASSERT_GE(list.size(), 2u);
  // Two sound files: a recording after 2 s of silence, another after 3 s.
  testing::ScratchDir dir;
  auto delayed = [&](const Recording& r, int ms, const std::string& name) {
    const fs::path out = dir.path() / name;
    ProcessOptions make;
    make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (kRecordings / (r.id + ".wav")).string(),
                 "-af", fmt::format("adelay={}", ms), "-c:a", "aac", out.string()};
    auto made = run_captured(make);
    EXPECT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
    return out;
  };
  const fs::path a = delayed(list[0], 2000, "a.m4a"), b = delayed(list[1], 3000, "b.m4a");
  const double a_end = 2.0 + wav_samples(kRecordings / (list[0].id + ".wav")).size() / (2.0 * kSpeechRate);
  const double b_end = 3.0 + wav_samples(kRecordings / (list[1].id + ".wav")).size() / (2.0 * kSpeechRate);
  // The fourth stretch is cut from b's whole sound, kept in memory as the
  // analysis keeps it. The fifth is cut from a file kept for b that holds
  // silence (so that what is heard shows where its sound came from), the
  // sixth from a kept file that is gone (read again from the video).
  auto kept_b = sound_between(*ffmpeg, b, 0, b_end + 5);
  ASSERT_TRUE(kept_b) << kept_b.error();
  const fs::path kept_file = dir.path() / "b.s16";
  std::ofstream(kept_file, std::ios::binary) << std::string(kept_b->size(), '\0');
  const std::vector<SoundStretch> stretches = {{b, 2.5, b_end + 0.5},
                                               {a, 0.0, a_end + 0.3},
                                               {a, 0.5, 1.5},
                                               {b, 2.5, b_end + 0.5, *kept_b},
                                               {.video = b, .from_s = 2.5, .to_s = b_end + 0.5, .kept_file = kept_file},
                                               {.video = b, .from_s = 2.5, .to_s = b_end + 0.5,
                                                .kept_file = dir.path() / "gone.s16"}};
  auto heard = words_in_stretches(*ffmpeg, stretches, *engines, 2);
  ASSERT_TRUE(heard) << heard.error();
  ASSERT_EQ(heard->size(), 6u);
  const std::pair<const Recording*, double> want[] = {{&list[1], 3.0}, {&list[0], 2.0}, {}, {&list[1], 3.0}, {},
                                                      {&list[1], 3.0}};
  for (size_t k : {0, 1, 3, 5}) {
    std::vector<std::string> words;
    for (const auto& w : (*heard)[k]) {
      // In the video's own time, where the recording is said.
      EXPECT_GE(w.start_s, want[k].second - 0.5) << k << " " << w.text;
      EXPECT_LE(w.end_s, stretches[k].to_s + 0.05) << k << " " << w.text;
      words.push_back(w.text);
    }
    EXPECT_GE(words_right(want[k].first->said, words), want[k].first->said.size() / 2) << k;
  }
  EXPECT_TRUE((*heard)[2].empty());  // silence
  // Cut from the kept sound, b is heard where it is heard when read again.
  ASSERT_FALSE((*heard)[0].empty() || (*heard)[3].empty());
  EXPECT_NEAR((*heard)[3].front().start_s, (*heard)[0].front().start_s, 0.2);
  EXPECT_NEAR((*heard)[3].back().end_s, (*heard)[0].back().end_s, 0.2);
  EXPECT_TRUE((*heard)[4].empty());  // the kept file's silence, not the video
  ASSERT_FALSE((*heard)[5].empty());
  EXPECT_NEAR((*heard)[5].front().start_s, (*heard)[0].front().start_s, 0.2);
}

// The recordings one after another, `gap_s` of silence before each: the
// sound and where each recording lies in it (seconds).
std::pair<std::string, std::vector<std::pair<double, double>>> laid_out(const std::vector<Recording>& list, double gap_s) {
  const std::string gap(2 * static_cast<size_t>(gap_s * kSpeechRate), '\0');
  std::string sound;
  std::vector<std::pair<double, double>> at;
  for (const auto& r : list) {
    sound += gap;
    const double from = static_cast<double>(sound.size()) / (2 * kSpeechRate);
    sound += wav_samples(kRecordings / (r.id + ".wav"));
    at.push_back({from, static_cast<double>(sound.size()) / (2 * kSpeechRate)});
  }
  return {sound + gap, at};
}

TEST(Transcriber, PiecesHoldWholeSentencesCutOnlyBetweenThem) {
  // Pauses between sentences shorter and longer than the one that ends a
  // piece; the pauses inside the recordings are shorter still.
  for (double gap_s : {0.4, 1.0, 3.0}) {
    const auto [sound, at] = laid_out(recordings(), gap_s);
    // Room for two or three of the recordings in a piece.
    const auto spans = speech_spans(sound, 20.0);
    ASSERT_FALSE(spans.empty()) << gap_s;
    for (size_t i = 0; i < spans.size(); ++i) {
      const double from = static_cast<double>(spans[i].from) / kSpeechRate, to = static_cast<double>(spans[i].to) / kSpeechRate;
      EXPECT_LE(to - from, 20.5) << gap_s;
      for (const auto& [a, b] : at) {
        // A recording lies wholly inside a piece or wholly outside it.
        const bool inside = from <= a + 0.05 && to >= b - 0.05, outside = to <= a + 0.3 || from >= b - 0.3;
        EXPECT_TRUE(inside || outside) << gap_s << ": piece " << from << "-" << to << ", recording " << a << "-" << b;
      }
    }
    // Never more pieces than sentences: a short one is heard with its neighbour.
    EXPECT_LE(spans.size(), at.size()) << gap_s;
    if (gap_s < 1) { EXPECT_LT(spans.size(), at.size()) << gap_s; }
  }
}

TEST(Transcriber, WordsHeardWithTheSentencesAroundThemKeepTheirTimes) {
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto alone = (*engines)();
  ASSERT_TRUE(alone) << alone.error();
  const auto list = recordings();
  // Pauses that the pieces take in whole: the engine must not shift the
  // words after them.
  const auto [sound, at] = laid_out(list, 0.8);
  auto words = transcribe(sound, *engines, 2);
  ASSERT_TRUE(words) << words.error();
  size_t compared = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    const std::string pcm = wav_samples(kRecordings / (list[k].id + ".wav"));
    auto own = (*alone)->recognise(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2);
    ASSERT_TRUE(own) << own.error();
    std::vector<Word> mine;
    for (const auto& w : *words)
      if ((w.start_s + w.end_s) / 2 > at[k].first && (w.start_s + w.end_s) / 2 < at[k].second) mine.push_back(w);
    // Each word heard as on the recording alone is where it was there, to half a second.
    for (auto [i, j] : aligned_words(texts(*own), texts(mine))) {
      EXPECT_NEAR(mine[j].start_s, (*own)[i].start_s + at[k].first, 0.5) << k << " " << mine[j].text;
      EXPECT_NEAR(mine[j].end_s, (*own)[i].end_s + at[k].first, 0.5) << k << " " << mine[j].text;
      ++compared;
    }
  }
  EXPECT_GE(compared, 40u);
}

TEST(Transcriber, LongSpeechIsSplitIntoPiecesThatKeepEveryPart) {
  auto list = recordings();
  std::string speech;
  for (int round = 0; round < 2; ++round)
    for (const auto& r : list) speech += wav_samples(kRecordings / (r.id + ".wav"));
  auto spans = speech_spans(speech, 8.0);
  ASSERT_GE(spans.size(), 4u);
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_LT(spans[i].from, spans[i].to);
    EXPECT_LE(spans[i].to - spans[i].from, static_cast<size_t>(8.5 * kSpeechRate));
    if (i) { EXPECT_LE(spans[i - 1].to, spans[i].from); }
  }
}

TEST(Transcriber, SoundReadInPiecesGivesTheSameStretchesAndWords) {
  auto list = recordings();
  ASSERT_GE(list.size(), 2u);
  const std::string gap(2 * kSpeechRate, '\0');
  const std::string sound = gap + wav_samples(kRecordings / (list[0].id + ".wav")) + gap +
                            wav_samples(kRecordings / (list[1].id + ".wav")) + gap;
  // Pieces of an odd number of bytes split samples and frames alike.
  auto in_pieces = [&](size_t size) {
    return [&sound, size](const std::function<void(std::string_view)>& sink) -> Result<void> {
      for (size_t at = 0; at < sound.size(); at += size) sink(std::string_view(sound).substr(at, size));
      return {};
    };
  };
  const auto whole = speech_spans(sound);
  ASSERT_GE(whole.size(), 2u);
  SpeechFinder finder;
  ASSERT_TRUE(in_pieces(333)([&](std::string_view piece) { finder.feed(piece); }));
  const auto pieced = finder.spans();
  ASSERT_EQ(pieced.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(pieced[i].from, whole[i].from) << i;
    EXPECT_EQ(pieced[i].to, whole[i].to) << i;
  }

  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto at_once = transcribe(sound, *engines, 1);
  ASSERT_TRUE(at_once) << at_once.error();
  ASSERT_FALSE(at_once->empty());
  // Engines made ahead, fewer than the threads asking: the last one is made on demand.
  EnginesMadeAhead ahead(*engines, 1);
  auto streamed = transcribe_stream(pieced, in_pieces(777), ahead.factory(), 2);
  ASSERT_TRUE(streamed) << streamed.error();
  ASSERT_EQ(streamed->size(), at_once->size());
  // The same words; their edges may move by a few frames with the engine that
  // heard the stretch (an engine that decoded an earlier stretch searches a
  // little differently), never by as much as a caption would show.
  for (size_t i = 0; i < at_once->size(); ++i) {
    EXPECT_EQ((*streamed)[i].text, (*at_once)[i].text) << i;
    EXPECT_NEAR((*streamed)[i].start_s, (*at_once)[i].start_s, 0.5) << i;
    EXPECT_NEAR((*streamed)[i].end_s, (*at_once)[i].end_s, 0.5) << i;
  }

  // Each stretch is given after the sound just before it, however the
  // sound came in: all there is before the first, kNoiseLead before the
  // others.
  struct Given {
    std::vector<int16_t> samples;
    size_t lead;
  };
  std::mutex given_mu;
  std::vector<Given> given;
  struct Noting final : SpeechEngine {
    Noting(std::mutex& m, std::vector<Given>& g) : mu(m), given(g) {}
    Result<std::vector<Word>> recognise(const int16_t* samples, size_t count, size_t lead) override {
      std::lock_guard lock(mu);
      given.push_back({std::vector<int16_t>(samples, samples + count), lead});
      return std::vector<Word>{};
    }
    std::mutex& mu;
    std::vector<Given>& given;
  };
  SpeechEngineFactory noting = [&]() -> Result<std::unique_ptr<SpeechEngine>> {
    return std::unique_ptr<SpeechEngine>(new Noting(given_mu, given));
  };
  ASSERT_TRUE(transcribe_stream(pieced, in_pieces(777), noting, 2));
  ASSERT_EQ(given.size(), pieced.size());
  std::vector<int16_t> all(sound.size() / 2);
  std::memcpy(all.data(), sound.data(), all.size() * 2);
  size_t full_leads = 0;
  for (const auto& sp : pieced) {
    const size_t lead = std::min(kNoiseLead, sp.from);
    full_leads += lead == kNoiseLead;
    const std::vector<int16_t> want(all.begin() + static_cast<long>(sp.from - lead), all.begin() + static_cast<long>(sp.to));
    EXPECT_TRUE(std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.lead == lead && g.samples == want; }))
        << sp.from << "-" << sp.to;
  }
  EXPECT_LT(pieced.front().from, kNoiseLead);  // the first has less before it
  EXPECT_GE(full_leads, 1u);

  // A reader that fails is the transcription's failure.
  auto broken = transcribe_stream(pieced, [](const auto&) -> Result<void> { return fail("the pipe broke"); }, *engines, 2);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("the pipe broke"), std::string::npos) << broken.error();
}

// Under steady noise a stretch heard after the noise before it keeps words
// that one heard alone loses: its engine otherwise takes the start of the
// speech for the noise.
TEST(Transcriber, SpeechUnderNoiseIsHeardWithTheNoiseBeforeIt) {
  auto list = recordings();
  ASSERT_GE(list.size(), 5u);
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto engine = (*engines)();
  ASSERT_TRUE(engine) << engine.error();
  size_t with_lead = 0, alone = 0, said = 0;
  uint32_t seed = 12345;
  for (size_t r = 0; r < list.size(); ++r) {
    const std::string speech = wav_samples(kRecordings / (list[r].id + ".wav"));
    std::vector<int16_t> x(kNoiseLead + speech.size() / 2);
    std::memcpy(x.data() + kNoiseLead, speech.data(), speech.size() / 2 * 2);
    double power = 0;
    for (size_t i = kNoiseLead; i < x.size(); ++i) power += static_cast<double>(x[i]) * x[i];
    // Pink noise (white noise through three leaky sums) 10 dB under the speech.
    std::vector<double> noise(x.size());
    double b0 = 0, b1 = 0, b2 = 0, noise_power = 0;
    for (auto& n : noise) {
      seed = seed * 1664525u + 1013904223u;
      const double white = static_cast<double>(seed >> 8) / (1u << 24) - 0.5;
      b0 = 0.99765 * b0 + white * 0.0990460;
      b1 = 0.96300 * b1 + white * 0.2965164;
      b2 = 0.57000 * b2 + white * 1.0526913;
      n = b0 + b1 + b2 + white * 0.1848;
      noise_power += n * n;
    }
    const double gain = std::sqrt(power / static_cast<double>(x.size() - kNoiseLead) / 10.0 /
                                  (noise_power / static_cast<double>(noise.size())));
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<int16_t>(std::clamp(x[i] + gain * noise[i], -32768.0, 32767.0));
    auto led = (*engine)->recognise(x.data(), x.size(), kNoiseLead);
    auto bare = (*engine)->recognise(x.data() + kNoiseLead, x.size() - kNoiseLead);
    ASSERT_TRUE(led && bare);
    with_lead += words_right(list[r].said, texts(*led));
    alone += words_right(list[r].said, texts(*bare));
    said += list[r].said.size();
    // The words' times are the stretch's, not the lead's.
    if (!led->empty()) EXPECT_LT(led->back().end_s, static_cast<double>(speech.size() / 2) / kSpeechRate + 0.05);
  }
  std::printf("words right: %zu with the noise before, %zu without, of %zu\n", with_lead, alone, said);
  EXPECT_GE(with_lead, alone + 3);
}

// The hearing queue: stretches of two sounds heard in the background, the
// ones waited for first; each stretch's words are those it has heard alone.
TEST(HearingQueue, HearsWhatIsWaitedForFirstAndEveryStretchOnceOnAsFewEnginesAsAsked) {
  auto list = recordings();
  ASSERT_GE(list.size(), 4u);
  const auto [first, first_at] = laid_out({list[0], list[1]}, 1.0);
  const auto [second, second_at] = laid_out({list[2], list[3]}, 1.0);
  const std::vector<std::string> sounds = {first, second};
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  // Engines alive: the most at once, and how many now.
  struct Alive {
    std::mutex mu;
    std::condition_variable changed;
    int now = 0, most = 0;
  } alive;
  struct Counted final : SpeechEngine {
    Counted(std::unique_ptr<SpeechEngine> e, Alive& a) : engine(std::move(e)), alive(a) {}
    ~Counted() override {
      std::lock_guard lock(alive.mu);
      --alive.now;
      alive.changed.notify_all();
    }
    Result<std::vector<Word>> recognise(const int16_t* samples, size_t count, size_t lead) override {
      return engine->recognise(samples, count, lead);
    }
    std::unique_ptr<SpeechEngine> engine;
    Alive& alive;
  };
  SpeechEngineFactory counted = [&]() -> Result<std::unique_ptr<SpeechEngine>> {
    auto made = (*engines)();
    if (!made) return fail(made.error());
    std::lock_guard lock(alive.mu);
    alive.most = std::max(alive.most, ++alive.now);
    return std::unique_ptr<SpeechEngine>(new Counted(std::move(*made), alive));
  };
  auto reader = [&](size_t s) {
    return [&sounds, s](const SpeechSpan& sp) -> Result<std::vector<int16_t>> {
      std::vector<int16_t> samples(sp.to - sp.from);
      std::memcpy(samples.data(), sounds[s].data() + 2 * sp.from, 2 * samples.size());
      return samples;
    };
  };
  std::vector<std::vector<SpeechSpan>> spans = {speech_spans(first), speech_spans(second)};
  ASSERT_GE(spans[0].size(), 2u);
  ASSERT_GE(spans[1].size(), 2u);
  // What each stretch says heard on its own.
  std::vector<std::vector<std::vector<Word>>> alone(2);
  for (size_t s = 0; s < 2; ++s)
    for (const auto& sp : spans[s]) {
      auto heard = transcribe_stream({sp}, [&](const auto& sink) -> Result<void> { return sink(sounds[s]), Result<void>{}; },
                                     *engines, 1);
      ASSERT_TRUE(heard) << heard.error();
      alone[s].push_back(*heard);
    }
  {
    HearingQueue queue(counted, 1, counted);
    queue.hear_in_background(1);
    queue.add(1, spans[1], reader(1));  // in any order
    queue.add(0, spans[0], reader(0));
    std::vector<double> shares;
    ASSERT_TRUE(queue.hear_now({{}, {spans[1].size() - 1}}, [&](double f) { shares.push_back(f); }));
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    ASSERT_TRUE(queue.hear_all());
    for (size_t s = 0; s < 2; ++s)
      for (size_t k = 0; k < spans[s].size(); ++k) {
        const auto words = queue.words(s, k);
        ASSERT_EQ(words.size(), alone[s][k].size()) << s << " " << k;
        for (size_t i = 0; i < words.size(); ++i) {
          EXPECT_EQ(words[i].text, alone[s][k][i].text);
          // In the sound's own time, as the stretch heard alone.
          EXPECT_NEAR(words[i].start_s, alone[s][k][i].start_s, 0.5);
          EXPECT_GE(words[i].start_s, static_cast<double>(spans[s][k].from) / kSpeechRate - 0.01);
        }
      }
    EXPECT_FALSE(queue.words(0, 0).empty());
    // Every stretch heard: the engines are dropped while the queue lives on.
    std::unique_lock lock(alive.mu);
    ASSERT_TRUE(alive.changed.wait_for(lock, std::chrono::minutes(1), [&] { return alive.now == 0; }));
    EXPECT_GE(alive.most, 1);
    EXPECT_LE(alive.most, 2);
  }

  // A stretch that cannot be read fails whoever waits next, with its words.
  HearingQueue broken(*engines, 1, *engines);
  broken.add(0, spans[0], [](const SpeechSpan&) -> Result<std::vector<int16_t>> { return fail("the disk went away"); });
  auto r = broken.hear_all();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the disk went away"), std::string::npos) << r.error();
}

// A background engine hears at the lowest priority, so on a busy machine
// it may hardly hear at all: a stretch it holds is heard again by an engine
// of the usual priority once it is waited for and nothing else is left,
// the background engine is stopped, and the words are those the stretch
// gives alone. With no background engine allowed, none is asked for.
TEST(HearingQueue, AStretchWaitedForIsTakenOverFromAStalledBackgroundEngine) {
  auto list = recordings();
  ASSERT_GE(list.size(), 2u);
  const std::string sound = laid_out({list[0], list[1]}, 1.0).first;
  const auto spans = speech_spans(sound);
  ASSERT_GE(spans.size(), 2u);
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  std::vector<std::vector<Word>> alone;
  for (const auto& sp : spans) {
    auto heard = transcribe_stream({sp}, [&](const auto& sink) -> Result<void> { return sink(sound), Result<void>{}; },
                                   *engines, 1);
    ASSERT_TRUE(heard) << heard.error();
    alone.push_back(*heard);
  }
  // An engine the processor is never given to: it hears nothing until it
  // is stopped.
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool started = false, stopped = false;
  };
  struct Stalled final : SpeechEngine {
    explicit Stalled(Gate& g) : gate(g) {}
    Result<std::vector<Word>> recognise(const int16_t*, size_t, size_t) override {
      std::unique_lock lock(gate.mu);
      gate.started = true;
      gate.changed.notify_all();
      gate.changed.wait(lock, [&] { return gate.stopped; });
      return fail("stopped");
    }
    void interrupt() override {
      std::lock_guard lock(gate.mu);
      gate.stopped = true;
      gate.changed.notify_all();
    }
    Gate& gate;
  };
  auto stalled = [](Gate& gate) -> SpeechEngineFactory {
    return [&gate]() -> Result<std::unique_ptr<SpeechEngine>> { return std::unique_ptr<SpeechEngine>(new Stalled(gate)); };
  };
  const HearingQueue::StretchReader read = [&sound](const SpeechSpan& sp) -> Result<std::vector<int16_t>> {
    std::vector<int16_t> samples(sp.to - sp.from);
    std::memcpy(samples.data(), sound.data() + 2 * sp.from, 2 * samples.size());
    return samples;
  };
  auto same_as_alone = [&](const HearingQueue& queue) {
    for (size_t k = 0; k < spans.size(); ++k) {
      const auto words = queue.words(0, k);
      ASSERT_EQ(texts(words), texts(alone[k])) << k;
      for (size_t i = 0; i < words.size(); ++i)
        EXPECT_NEAR(words[i].start_s, alone[k][i].start_s, 0.011);  // both in the sound's own time
    }
  };
  {
    Gate gate;
    HearingQueue queue(*engines, 1, stalled(gate));
    queue.hear_in_background(1);
    queue.add(0, spans, read);
    {
      std::unique_lock lock(gate.mu);
      ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::minutes(1), [&] { return gate.started; }));
    }
    ASSERT_TRUE(queue.hear_all());
    same_as_alone(queue);
    std::lock_guard lock(gate.mu);
    EXPECT_TRUE(gate.stopped);
  }
  {
    Gate gate;
    HearingQueue queue(*engines, 1, stalled(gate));
    queue.add(0, spans, read);
    ASSERT_TRUE(queue.hear_all());
    same_as_alone(queue);
    std::lock_guard lock(gate.mu);
    EXPECT_FALSE(gate.started);
  }
}

// Engines in processes of their own (forked from one that loaded the
// model, as they are asked for) hear as an engine of this process does, each
// on its own, also one asked for after others were dropped; one whose
// process is gone, or whose model is missing, says so.
TEST(EngineProcesses, HearAsEnginesHereDoAndSayWhenTheyCannot) {
  auto list = recordings();
  ASSERT_GE(list.size(), 2u);
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto here = (*engines)();
  ASSERT_TRUE(here) << here.error();
  auto started = EngineProcesses::start(ORVY_WORKER_EXE);
  ASSERT_TRUE(started) << started.error();
  {
    std::vector<std::unique_ptr<SpeechEngine>> taken;
    for (bool low : {false, false, true}) {
      auto e = (*started)->take(low);
      ASSERT_TRUE(e) << e.error();
      taken.push_back(std::move(*e));
    }
    for (size_t r = 0; r < 2; ++r) {
      const std::string pcm = wav_samples(kRecordings / (list[r].id + ".wav"));
      const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
      auto want = (*here)->recognise(samples, pcm.size() / 2);
      ASSERT_TRUE(want) << want.error();
      ASSERT_FALSE(want->empty());
      for (auto& engine : taken) {
        auto got = engine->recognise(samples, pcm.size() / 2);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), want->size());
        for (size_t i = 0; i < want->size(); ++i) {
          EXPECT_EQ((*got)[i].text, (*want)[i].text);
          EXPECT_NEAR((*got)[i].start_s, (*want)[i].start_s, 0.011);
          EXPECT_NEAR((*got)[i].end_s, (*want)[i].end_s, 0.011);
        }
      }
      // Engines come and go: one dropped, a new one in its place.
      taken.erase(taken.begin());
      auto again = (*started)->factory()();
      ASSERT_TRUE(again) << again.error();
      taken.push_back(std::move(*again));
    }
  }
  started->reset();  // every engine process ends once its socket is closed

  // A model that is not there: each engine gives the model's sentence.
  testing::ScratchDir empty;
  ::setenv("ORVY_SPEECH_MODEL_DIR", empty.path().c_str(), 1);
  auto missing = EngineProcesses::start(ORVY_WORKER_EXE);
  ::unsetenv("ORVY_SPEECH_MODEL_DIR");
  ASSERT_TRUE(missing) << missing.error();
  for (bool low : {false, true}) {
    auto engine = (*missing)->take(low);
    ASSERT_TRUE(engine) << engine.error();
    const int16_t quiet[1600] = {};
    auto refused = (*engine)->recognise(quiet, 1600);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("pocketsphinx-en-us"), std::string::npos) << refused.error();
  }
}

// The fields of a process's /proc stat file after its name (which may hold
// spaces and parentheses itself), from the state on; empty when it is gone.
std::string stat_fields(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close == std::string::npos ? std::string() : stat.substr(close + 1);
}

// The processes whose parent is `pid`, ended ones not yet reaped included.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    long ppid = 0;
    char state = 0;
    if (std::sscanf(stat_fields(e.path() / "stat").c_str(), " %c %ld", &state, &ppid) == 2 && ppid == pid)
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The scheduling policy of process `pid` (SCHED_OTHER, SCHED_IDLE, …), or -1.
long policy_of(pid_t pid) {
  // The state is the third field of the file, the policy the 41st.
  std::istringstream fields(stat_fields(fmt::format("/proc/{}/stat", pid)));
  std::string field;
  for (int k = 3; k <= 41; ++k)
    if (!(fields >> field)) return -1;
  return std::stol(field);
}

// Waits (a minute at most) until `done` holds, looking again every 20 ms.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// An engine's process ends as soon as the engine is dropped, also when it
// is stopped partway through a stretch (the hearing then fails), and is
// reaped at once: the engines' process keeps no ended engine behind.
TEST(EngineProcesses, AnEngineEndsWhenDroppedOrStoppedPartwayAndLeavesNothingBehind) {
  auto list = recordings();
  ASSERT_GE(list.size(), 4u);
  const std::string first = wav_samples(kRecordings / (list[0].id + ".wav"));
  const std::string longer = laid_out({list[0], list[1], list[2], list[3]}, 1.0).first;
  auto started = EngineProcesses::start(ORVY_WORKER_EXE);
  ASSERT_TRUE(started) << started.error();
  pid_t server = 0;
  ASSERT_TRUE(eventually([&] {
    for (pid_t p : children_of(::getpid())) {
      std::ifstream in(fmt::format("/proc/{}/cmdline", p));
      const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmd.find("hear-engines") != std::string::npos) server = p;
    }
    return server > 0;
  }));
  auto kept = (*started)->take();
  auto dropped = (*started)->take();
  auto stopped = (*started)->take(true);
  ASSERT_TRUE(kept && dropped && stopped);
  for (auto* e : {&*kept, &*dropped, &*stopped}) {
    auto heard = (*e)->recognise(reinterpret_cast<const int16_t*>(first.data()), first.size() / 2);
    ASSERT_TRUE(heard) << heard.error();
  }
  ASSERT_EQ(children_of(server).size(), 3u);
  // Only the engine of the lowest priority runs on what other work leaves.
  std::vector<long> policies;
  for (pid_t p : children_of(server)) policies.push_back(policy_of(p));
  std::sort(policies.begin(), policies.end());
  EXPECT_EQ(policies, (std::vector<long>{SCHED_OTHER, SCHED_OTHER, SCHED_IDLE}));
  dropped->reset();
  Result<std::vector<Word>> partway = std::vector<Word>{};
  std::thread hearing([&] {
    partway = (*stopped)->recognise(reinterpret_cast<const int16_t*>(longer.data()), longer.size() / 2);
  });
  (*stopped)->interrupt();
  hearing.join();
  EXPECT_FALSE(partway);
  EXPECT_TRUE(eventually([&] { return children_of(server).size() == 1; }));
  // The one kept still hears.
  auto again = (*kept)->recognise(reinterpret_cast<const int16_t*>(first.data()), first.size() / 2);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->empty());
}

// Stretches reach the engines in whatever order a run's queue gives them, so
// a stretch must be heard the same whatever its engine heard before: here a
// fresh engine, and one that first heard the other recordings, some under
// loud hiss.
TEST(Transcriber, AStretchIsHeardTheSameWhateverItsEngineHeardBefore) {
  auto list = recordings();
  ASSERT_GE(list.size(), 3u);
  auto engines = english_speech_engine();
  ASSERT_TRUE(engines) << engines.error();
  auto fresh = (*engines)(), used = (*engines)();
  ASSERT_TRUE(fresh && used);
  auto hear = [](SpeechEngine& e, const std::string& pcm) {
    auto words = e.recognise(reinterpret_cast<const int16_t*>(pcm.data()), pcm.size() / 2);
    EXPECT_TRUE(words) << words.error();
    return words ? *words : std::vector<Word>{};
  };
  std::string hiss;
  uint32_t x = 1;
  for (size_t i = 0; i < 2 * kSpeechRate; ++i) {
    x = x * 1103515245u + 12345u;
    const auto v = static_cast<int16_t>(static_cast<int>((x >> 16) % 16001) - 8000);
    hiss.append(reinterpret_cast<const char*>(&v), 2);
  }
  for (size_t k = 0; k < list.size(); ++k) {
    SCOPED_TRACE(list[k].id);
    const std::string pcm = wav_samples(kRecordings / (list[k].id + ".wav"));
    const auto want = hear(**fresh, pcm);
    ASSERT_FALSE(want.empty());
    hear(**used, hiss + wav_samples(kRecordings / (list[(k + 1) % list.size()].id + ".wav")) + hiss);
    hear(**used, wav_samples(kRecordings / (list[(k + 2) % list.size()].id + ".wav")));
    const auto got = hear(**used, pcm);
    ASSERT_EQ(texts(got), texts(want));
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].start_s, want[i].start_s) << want[i].text;
      EXPECT_EQ(got[i].end_s, want[i].end_s) << want[i].text;
    }
    // The fresh engine too has heard something now.
    std::swap(fresh, used);
  }
}

TEST(Transcriber, AMissingModelIsASentence) {
  setenv("ORVY_SPEECH_MODEL_DIR", "/nonexistent/model", 1);
  auto engines = english_speech_engine();
  unsetenv("ORVY_SPEECH_MODEL_DIR");
  ASSERT_FALSE(engines);
  EXPECT_NE(engines.error().find("English speech model"), std::string::npos) << engines.error();
}

TEST(Transcriber, OtherEngineSettingsAreTakenAndUnknownOnesRefused) {
  const struct {
    std::vector<std::string> settings;
    bool taken;
  } cases[] = {
      {{"-lw", "7", "-bestpath", "yes"}, true},
      {{"-nosuch", "1"}, false},
      {{"-lw"}, false},
      {{"-maxhmmpf", "many"}, false},
  };
  for (const auto& c : cases) {
    auto engines = english_speech_engine(c.settings);
    ASSERT_TRUE(engines) << engines.error();
    auto engine = (*engines)();
    EXPECT_EQ(static_cast<bool>(engine), c.taken) << c.settings[0];
    if (!engine) { EXPECT_NE(engine.error().find("settings were refused"), std::string::npos) << engine.error(); }
  }
}

}  // namespace
}  // namespace orvy::worker
