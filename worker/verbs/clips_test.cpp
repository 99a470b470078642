#include "verbs/clips.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "analysis/clip_finder.h"
#include "core/hash.h"
#include "core/process.h"
#include "media_tools.h"
#include "speech/transcriber.h"
#include "store/clip_list.h"
#include "test_support.h"
#include "testing/test_video.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(ClipsArgs, ReadsEveryOptionAndRefusesWhatItCannotUse) {
  auto o = parse_clips_args({"/v/a.mp4", "--no-api", "--length", "30s", "--count", "4", "--no-people", "--more",
                             "--kind", "-podcast", "--focus", "funny", "--look-for", "--the dog", "--from", "1.5",
                             "--to", "90", "--tighten", "/v/b.mp4"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->paths, (std::vector<std::string>{"/v/a.mp4", "/v/b.mp4"}));
  EXPECT_TRUE(o->no_api && o->no_people && o->more && o->tighten);
  EXPECT_EQ(o->length, "30s");
  EXPECT_EQ(o->count, 4u);
  EXPECT_EQ(o->kind, "-podcast");  // a value, even when it looks like a flag
  EXPECT_EQ(o->look_for, "--the dog");
  EXPECT_EQ(o->from_s, 1.5);
  EXPECT_EQ(o->to_s, 90.0);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "Nothing to find clips in \u2014 no video was given."},
      {{"/v/a.mp4", "--wild"}, "Orvy does not know the option --wild."},
      {{"/v/a.mp4", "--count"}, "The option --count needs a value."},
      {{"/v/a.mp4", "--count", "0"}, "The option --count takes a whole number from 1, not \"0\"."},
      {{"/v/a.mp4", "--count", "2x"}, "The option --count takes a whole number from 1, not \"2x\"."},
      {{"/v/a.mp4", "--from", "-3"}, "The option --from takes seconds, not \"-3\"."},
      {{"/v/a.mp4", "--to", "nan"}, "The option --to takes seconds, not \"nan\"."},
      {{"/v/a.mp4", "--from", "9", "--to", "9"}, "The part to search has to end after it starts."},
  };
  for (const auto& c : cases) {
    auto r = parse_clips_args(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// A talking video's signals: words of 0.3 s with 0.1 s between them, and a
// pause of 0.6 s after every eighth word; some motion that rises and falls.
Signals talking(double seconds) {
  Signals s;
  s.duration_s = seconds;
  s.listened = true;
  size_t ticks = static_cast<size_t>(seconds * kTicksPerSecond);
  for (size_t i = 0; i < ticks; ++i) {
    s.motion.push_back(20 + 15 * std::sin(i / 9.0));
    s.loudness.push_back(-20 + 5 * std::sin(i / 13.0));
  }
  double t = 0.5;
  for (int n = 0; t + 0.3 < seconds - 0.5; ++n) {
    s.words.push_back({"w" + std::to_string(n), t, t + 0.3});
    t += (n % 8 == 7) ? 0.9 : 0.4;
  }
  s.shot_changes_s = {41.23, 80.0};
  return s;
}

bool inside_a_word(const std::vector<Signals>& sig, const std::vector<MemberSpan>& members, double reel_s) {
  for (size_t m = 0; m < sig.size(); ++m) {
    double local = reel_s - members[m].offset_ms / 1000.0;
    for (const auto& w : sig[m].words)
      if (local > w.start_s + 0.005 && local < w.end_s - 0.005) return true;
  }
  return false;
}

TEST(FindSocialClips, KeepsToPausesLengthsCountsAndFences) {
  const std::vector<Signals> sig = {talking(150), talking(70)};
  const std::vector<MemberSpan> members = {{0, 150000}, {150000, 70000}};
  struct Case {
    std::string what;
    ClipSearch search;
    size_t want;  // at least this many (never more than asked)
  };
  const Case cases[] = {
      {"three short ones", {.count = 3, .length = "short"}, 3},
      {"thirty seconds at most", {.count = 4, .length = "30s"}, 4},
      {"long ones need room", {.count = 5, .length = "long"}, 2},
      {"inside a fence", {.count = 2, .length = "short", .from_s = 30, .to_s = 100}, 2},
      {"around what was taken", {.count = 3, .length = "short", .taken = {{0, 60}, {150, 200}}}, 3},
  };
  for (const auto& c : cases) {
    auto clips = find_social_clips(sig, members, c.search);
    ASSERT_GE(clips.size(), c.want) << c.what;
    ASSERT_LE(clips.size(), c.search.count) << c.what;
    auto [shortest, longest] = clip_length_range(c.search.length);
    for (size_t i = 0; i < clips.size(); ++i) {
      const auto& k = clips[i];
      SCOPED_TRACE(c.what + " clip " + std::to_string(i));
      EXPECT_GE(k.end_s - k.start_s, shortest - 0.02);
      EXPECT_LE(k.end_s - k.start_s, longest + 0.02);
      EXPECT_FALSE(inside_a_word(sig, members, k.start_s));
      EXPECT_FALSE(inside_a_word(sig, members, k.end_s));
      // Never across the join at 150 s.
      EXPECT_TRUE(k.end_s <= 150.0 + 1e-6 || k.start_s >= 150.0 - 1e-6);
      if (c.search.from_s) { EXPECT_GE(k.start_s, *c.search.from_s); }
      if (c.search.to_s) { EXPECT_LE(k.end_s, *c.search.to_s); }
      for (const auto& t : c.search.taken) EXPECT_TRUE(k.end_s <= t.first || k.start_s >= t.second);
      for (size_t j = 0; j < i; ++j) EXPECT_TRUE(k.end_s <= clips[j].start_s || k.start_s >= clips[j].end_s);
      // What it says is what was heard, word for word.
      EXPECT_FALSE(k.words.empty());
      std::string said;
      for (const auto& w : k.words) said += (said.empty() ? "" : " ") + w.text;
      EXPECT_EQ(k.said, said);
      EXPECT_GE(k.hook_s, k.start_s);
      EXPECT_LE(k.hook_s, k.end_s);
      EXPECT_GE(k.score, 0.0);
      EXPECT_LE(k.score, 1.0);
      for (const auto& p : k.pauses) EXPECT_TRUE(p[0] >= k.start_s && p[1] <= k.end_s && p[1] - p[0] >= 0.4);
    }
  }
  // Tightened clips start just before their first word and end just after the last.
  auto tight = find_social_clips(sig, members, {.count = 2, .length = "short", .tighten = true});
  ASSERT_EQ(tight.size(), 2u);
  for (const auto& k : tight) {
    EXPECT_NEAR(k.words.front().start_s - k.start_s, 0.15, 0.02);
    EXPECT_NEAR(k.end_s - k.words.back().end_s, 0.15, 0.02);
  }
}

// The same video before it is listened to: only where it sounds like speech.
Signals unheard(Signals s) {
  s.listened = false;
  for (const auto& w : s.words) s.voiced.push_back({{}, w.start_s, w.end_s});
  s.words.clear();
  return s;
}

TEST(FindSocialClips, UnheardTheStretchesOfSpeechStandInForTheWords) {
  const std::vector<Signals> heard = {talking(150)};
  const std::vector<Signals> sig = {unheard(heard[0])};
  const std::vector<MemberSpan> members = {{0, 150000}};
  for (const std::string length : {"short", "30s"}) {
    auto clips = find_social_clips(sig, members, {.count = 3, .length = length});
    ASSERT_EQ(clips.size(), 3u) << length;
    auto [shortest, longest] = clip_length_range(length);
    for (const auto& k : clips) {
      SCOPED_TRACE(length);
      EXPECT_GE(k.end_s - k.start_s, shortest - 0.02);
      EXPECT_LE(k.end_s - k.start_s, longest + 0.02);
      // Cut where the speech pauses, as with the words known.
      EXPECT_FALSE(inside_a_word(heard, members, k.start_s));
      EXPECT_FALSE(inside_a_word(heard, members, k.end_s));
      EXPECT_GE(k.stands_alone, 0.99);
      // Nothing is said until it is heard; the pauses are those of the sound.
      EXPECT_TRUE(k.said.empty());
      EXPECT_TRUE(k.words.empty());
      ASSERT_FALSE(k.pauses.empty());
      for (const auto& p : k.pauses) EXPECT_NEAR(p[1] - p[0], 0.6, 0.01);
    }
  }
}

// Words of 0.3 s, 0.1 s apart: ten from 10 s, a pause of 0.6 s, then a
// hundred from 14.5 s ("b0" from 14.5 to 14.8, "b1" from 14.9, ...).
std::vector<Word> heard_words() {
  std::vector<Word> out;
  for (int k = 0; k < 10; ++k) out.push_back({"a" + std::to_string(k), 10.0 + 0.4 * k, 10.3 + 0.4 * k});
  for (int k = 0; k < 100; ++k) out.push_back({"b" + std::to_string(k), 14.5 + 0.4 * k, 14.8 + 0.4 * k});
  return out;
}

TEST(SettleOnWords, EndsMoveOffWordsWithinTheRules) {
  struct Case {
    std::string what;
    double start, end;
    ClipSearch search;
    double lo = 0, hi = 100;
    std::vector<std::pair<double, double>> others = {};
    double want_start, want_end;
  };
  const Case cases[] = {
      {"between words already: kept", 14.3, 40.1, {.length = "30s"}, 0, 100, {}, 14.3, 40.1},
      {"inside a word: to where two words meet", 14.3, 40.2, {.length = "30s"}, 0, 100, {}, 14.3, 40.05},
      {"a pause within a second comes first", 14.6, 40.2, {.length = "30s"}, 0, 100, {}, 14.2, 40.05},
      {"never over the longest length", 14.6, 44.6, {.length = "30s"}, 0, 100, {}, 14.85, 44.45},
      {"clear of other clips", 14.6, 40.2, {.length = "30s"}, 0, 100, {{13.0, 14.4}}, 14.85, 40.05},
      {"inside the fence", 14.6, 40.2, {.length = "30s"}, 14.3, 100, {}, 14.85, 40.05},
      {"tightened down to its words", 14.3, 40.2, {.length = "auto", .tighten = true}, 0, 100, {}, 14.35, 40.05},
  };
  for (const auto& c : cases) {
    FoundClip k;
    k.start_s = c.start;
    k.end_s = c.end;
    k.hook_s = c.start;
    settle_on_words(k, heard_words(), c.search, c.lo, c.hi, c.others);
    EXPECT_NEAR(k.start_s, c.want_start, 1e-9) << c.what;
    EXPECT_NEAR(k.end_s, c.want_end, 1e-9) << c.what;
    EXPECT_GE(k.hook_s, k.start_s) << c.what;
    // Its words are those heard wholly inside it.
    std::string said;
    size_t inside = 0;
    for (const auto& w : heard_words())
      if (w.start_s >= k.start_s && w.end_s <= k.end_s) said += (inside++ ? " " : "") + w.text;
    EXPECT_EQ(k.said, said) << c.what;
    EXPECT_EQ(k.words.size(), inside) << c.what;
  }

  // The pause inside a clip is kept; a word with no place to end near it is
  // left as it was.
  FoundClip k{.start_s = 9.85, .end_s = 35.0};
  settle_on_words(k, heard_words(), {.length = "auto"}, 0, 100, {});
  EXPECT_NEAR(k.end_s, 34.85, 1e-9);
  ASSERT_EQ(k.pauses.size(), 1u);
  EXPECT_NEAR(k.pauses[0][0], 13.9, 1e-9);
  EXPECT_NEAR(k.pauses[0][1], 14.5, 1e-9);
  EXPECT_EQ(k.words.size(), 61u);
  FoundClip drawn{.start_s = 61.5, .end_s = 90};
  settle_on_words(drawn, {{"looooong", 60.0, 63.0}}, {.length = "auto"}, 0, 100, {});
  EXPECT_EQ(drawn.start_s, 61.5);
  EXPECT_TRUE(drawn.words.empty());
}

// Once its words are heard, a clip is told as it is: the silences it holds
// and whether it cuts into a sentence, not what the sound suggested before.
TEST(SettleOnWords, TheReasonIsTheClipsAsItIs) {
  // Words of 0.3 s, 0.1 s apart, from 5 s to 12.1 s; 8.3 s of silence; then
  // words again from 20.4 s to 45 s.
  std::vector<Word> heard;
  for (int k = 0; k < 18; ++k) heard.push_back({"a" + std::to_string(k), 5.0 + 0.4 * k, 5.3 + 0.4 * k});
  for (int k = 0; k < 62; ++k) heard.push_back({"b" + std::to_string(k), 20.4 + 0.4 * k, 20.7 + 0.4 * k});
  struct Case {
    std::string what;
    double start, end;
    std::string reason;
    double flow, stands;
  };
  const Case cases[] = {
      {"mid-sentence at both ends, holding the silence", 10.05, 40.05, "Lively opening, ends on a high, mostly talk", 0.72,
       0.5},
      {"a sentence said whole, with no silence", 4.6, 12.3,
       "Lively opening, no dead air, ends on a high, mostly talk, starts and ends on a pause", 1.0, 1.0},
  };
  for (const auto& c : cases) {
    FoundClip k{.start_s = c.start, .end_s = c.end, .score = 0.9, .hook = 0.8, .flow = 1.0, .payoff = 0.7,
                .stands_alone = 1.0, .reason = "Lively opening, no dead air, ends on a high, starts and ends on a pause"};
    settle_on_words(k, heard, {.length = "auto"}, 0, 100, {});
    EXPECT_EQ(k.reason, c.reason) << c.what;
    EXPECT_NEAR(k.flow, c.flow, 0.011) << c.what;
    EXPECT_EQ(k.stands_alone, c.stands) << c.what;
    EXPECT_EQ(k.hook, 0.8) << c.what;  // the picture and sound measures stay
    EXPECT_LE(k.score, 0.9) << c.what;
  }
}

TEST(FindSocialClips, AVideoWithoutWordsOrRoom) {
  Signals quiet;
  quiet.duration_s = 8;
  quiet.motion.assign(32, 10);
  quiet.loudness.assign(32, -90);
  // Shorter than any clip length: one clip of the whole video.
  auto clips = find_social_clips({quiet}, {{0, 8000}}, {.count = 3});
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start_s, 0.0);
  EXPECT_EQ(clips[0].end_s, 8.0);
  EXPECT_TRUE(clips[0].said.empty());
  quiet.duration_s = 4;
  EXPECT_TRUE(find_social_clips({quiet}, {{0, 4000}}, {.count = 3}).empty());
}

// A clip of a video without sound says nothing of its sound: no dead air, no
// pauses. With sound, the same pictures do.
TEST(FindSocialClips, AClipWithoutSoundSaysNothingOfItsSound) {
  struct Case {
    std::string what;
    std::vector<double> loudness;
    bool sound;
  };
  const Case cases[] = {
      {"no sound track", {}, false},
      {"a silent sound track", std::vector<double>(32, -90), false},
      {"sound", std::vector<double>(32, -20), true},
  };
  for (const auto& c : cases) {
    Signals s;
    s.duration_s = 8;
    for (int i = 0; i < 32; ++i) s.motion.push_back(i % 4 == 0 ? 40 : 30);
    s.loudness = c.loudness;
    auto clips = find_social_clips({s}, {{0, 8000}}, {.count = 3});
    ASSERT_EQ(clips.size(), 1u) << c.what;
    const std::string& reason = clips[0].reason;
    EXPECT_FALSE(reason.empty()) << c.what;
    EXPECT_EQ(reason.find("dead air") != std::string::npos, c.sound) << c.what << ": " << reason;
    EXPECT_EQ(reason.find("pause") != std::string::npos, c.sound) << c.what << ": " << reason;
  }
}

// ---- the verbs, run for real -------------------------------------------------

// Two minutes of speech (espeak-ng, said again and again) under a moving picture.
fs::path talking_video(const fs::path& dir, int seconds) {
  const fs::path video = dir / "talk.mp4";
  auto made = ::orvy::testing::make_talking_video(video, seconds, "320x180");
  EXPECT_TRUE(made) << made.error();
  return video;
}

nlohmann::json read_json(const fs::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(ClipsVerb, FindsClipsThenPreviewsThem) {
  ScratchDir dir;
  auto video = talking_video(dir.path(), 90);
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_PROGRESS=json"};
  auto run = testing::run_worker({"clips", video.string(), "--length", "short", "--count", "2"}, env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto events = run.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["stage"], "done");
  // The stages the interface weighs a finding by, each moving within itself.
  std::vector<std::string> stages;
  size_t heard = 0;
  for (const auto& e : events) {
    if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
    if (e["stage"] == "listen" && e.value("fraction", 0.0) > 0 && e.value("fraction", 0.0) < 1) ++heard;
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"probe", "analyse", "listen", "pick", "done"}));
  testing::expect_analysis_moves(events);
  EXPECT_GE(heard, 3u);
  const fs::path list_path = events.back()["clips_path"].get<std::string>();
  auto list = read_json(list_path);
  ASSERT_TRUE(list.is_object());
  EXPECT_EQ(list_path.filename().string(), list["file_hash"].get<std::string>() + ".json");
  ASSERT_EQ(list["clips"].size(), 2u);
  for (const auto& c : list["clips"]) {
    const double start = c["start_s"].get<double>(), end = c["end_s"].get<double>();
    EXPECT_GE(end - start, 14.98);
    EXPECT_LE(end - start, 30.02);
    // The words heard for each clip are its own, in the video's time.
    EXPECT_FALSE(c["said"].get<std::string>().empty()) << c.dump();
    ASSERT_GE(c["words"].size(), 10u) << c.dump();
    std::string said;
    for (const auto& w : c["words"]) {  // [start, end, text]
      EXPECT_GE(w[0].get<double>(), start - 1e-6) << c.dump();
      EXPECT_LE(w[1].get<double>(), end + 1e-6) << c.dump();
      said += (said.empty() ? "" : " ") + w[2].get<std::string>();
    }
    EXPECT_EQ(c["said"], said);
    EXPECT_TRUE(c["title"].is_null());
    EXPECT_TRUE(c["poster"].is_null());
    EXPECT_EQ(c["new"], true);
  }

  // More: a further clip that does not repeat the first.
  run = testing::run_worker({"clips", video.string(), "--length", "short", "--count", "1", "--more"}, env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto more = read_json(list_path);
  ASSERT_EQ(more["clips"].size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(more["clips"][i]["start_s"], list["clips"][i]["start_s"]);
    EXPECT_EQ(more["clips"][i]["new"], false);
    EXPECT_TRUE(more["clips"][2]["end_s"] <= more["clips"][i]["start_s"] ||
                more["clips"][2]["start_s"] >= more["clips"][i]["end_s"]);
  }
  EXPECT_EQ(more["clips"][2]["new"], true);

  // Previews give every clip its poster, and their words to clips without
  // any (as a clip the user added has none).
  for (size_t i : {0, 2}) {
    more["clips"][i]["words"] = nlohmann::json::array();
    more["clips"][i]["said"] = "";
  }
  {
    std::ofstream out(list_path);
    out << more.dump();
  }
  run = testing::run_worker({"clip-previews", video.string()}, env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto previewed = read_json(list_path);
  ASSERT_EQ(previewed["clips"].size(), 3u);
  for (const auto& c : previewed["clips"]) {
    ASSERT_TRUE(c["poster"].is_object()) << c.dump();
    EXPECT_EQ(c["poster"]["looked"], true);
    EXPECT_TRUE(fs::is_regular_file(c["poster"]["path"].get<std::string>()));
    EXPECT_GE(c["poster"]["cx"].get<double>(), 0.0);
    EXPECT_LE(c["poster"]["cx"].get<double>(), 1.0);
    ASSERT_GE(c["words"].size(), 10u) << c.dump();
    EXPECT_FALSE(c["said"].get<std::string>().empty());
    for (const auto& w : c["words"]) {
      EXPECT_GE(w[0].get<double>(), c["start_s"].get<double>() - 0.05) << c.dump();
      EXPECT_LE(w[1].get<double>(), c["end_s"].get<double>() + 0.05) << c.dump();
    }
  }
}

// The words of the whole sound of `video`, heard in one pass, as a highlight
// hears them (each stretch of speech whole).
std::vector<Word> words_of_whole(const fs::path& video) {
  ProcessOptions pcm;
  pcm.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-map", "0:a:0", "-ac", "1", "-ar", "16000",
              "-f", "s16le", "-"};
  auto sound = run_captured(pcm);
  EXPECT_TRUE(sound && sound->status.success());
  auto engines = english_speech_engine();
  EXPECT_TRUE(engines) << engines.error();
  if (!sound || !engines) return {};
  auto words = transcribe(sound->out, *engines, 2);
  EXPECT_TRUE(words) << words.error();
  return words ? *words : std::vector<Word>{};
}

// Speech that goes on and on: a clip's ends fall inside sentences, and its
// words are still those a highlight hears of the same stretch.
TEST(ClipsVerb, AClipSaysWhatTheWholeSoundSaysThere) {
  ScratchDir dir;
  auto video = talking_video(dir.path(), 60);
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_PROGRESS=json"};
  auto run = testing::run_worker({"clips", video.string(), "--length", "short", "--count", "2"}, env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  const auto whole = words_of_whole(video);
  ASSERT_FALSE(whole.empty());
  auto list = read_json(run.events().back()["clips_path"].get<std::string>());
  ASSERT_GE(list["clips"].size(), 1u);
  for (const auto& c : list["clips"]) {
    const double start = c["start_s"].get<double>(), end = c["end_s"].get<double>();
    std::string said;
    for (const Word& w : whole)
      if (w.start_s >= start - 0.02 && w.end_s <= end + 0.02) said += (said.empty() ? "" : " ") + w.text;
    EXPECT_EQ(c["said"].get<std::string>(), said) << start << "-" << end;
  }
}

TEST(ClipsVerb, PreviewsNeedAList) {
  ScratchDir dir;
  auto video = testing::make_video(dir.path() / "v.mp4", "testsrc2=s=160x90:r=25:d=6", "");
  auto run = testing::run_worker({"clip-previews", video.string()},
                                 {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_PROGRESS=json"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.out.find("Find clips in this video first"), std::string::npos) << run.out << run.err;
}

// The real engine, counted each time one is made.
struct CountedEngines {
  std::atomic<int> made{0};
  SpeechEngineFactory real;
  SpeechEngineFactory factory() {
    return [this] {
      ++made;
      return real();
    };
  }
};

TEST(ClipHearing, UsesNoMoreEnginesThanAllowedAndNoneWithNothingToHear) {
  ScratchDir dir;
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  auto engine = english_speech_engine();
  ASSERT_TRUE(engine) << engine.error();
  // 21 s of speech is more than one piece heard in one go (10 s at most).
  const fs::path talk = talking_video(dir.path(), 25);
  const fs::path quiet =
      testing::make_video(dir.path() / "quiet.mp4", "testsrc2=s=160x90:r=25:d=25", "anullsrc=r=48000:cl=mono");
  struct Case {
    std::string what;
    std::vector<SoundStretch> stretches;
    int most, least;  // engines made, of the two the hearing may use
    bool words;
  };
  const Case cases[] = {
      {"one clip: its pieces on both engines", {{talk, 2, 23}}, 2, 2, true},
      {"three clips: never more engines than allowed", {{talk, 2, 23}, {talk, 1, 22}, {talk, 3, 24}}, 2, 2, true},
      {"clips of silence: none heard, none made", {{quiet, 1, 22}, {quiet, 2, 23}, {quiet, 3, 24}}, 0, 0, false},
      {"no clips: none", {}, 0, 0, false},
  };
  for (const auto& c : cases) {
    CountedEngines engines{.real = *engine};
    auto heard = words_in_stretches(*ffmpeg, c.stretches, engines.factory(), 2);
    ASSERT_TRUE(heard) << c.what << ": " << heard.error();
    EXPECT_LE(engines.made.load(), c.most) << c.what;
    EXPECT_GE(engines.made.load(), c.least) << c.what;
    ASSERT_EQ(heard->size(), c.stretches.size()) << c.what;
    for (size_t k = 0; k < heard->size(); ++k) {
      EXPECT_EQ((*heard)[k].empty(), !c.words) << c.what << ", clip " << k;
      for (const Word& w : (*heard)[k]) {
        EXPECT_GE(w.start_s, c.stretches[k].from_s - 0.05) << c.what;
        EXPECT_LE(w.end_s, c.stretches[k].to_s + 0.05) << c.what;
      }
    }
  }
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClipsVerb, PreviewsMakeOnlyWhatIsMissing) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  auto video = talking_video(dir.path(), 30);
  auto hash = fingerprint_file(video);
  ASSERT_TRUE(hash) << hash.error();
  // Posters made before, each a file whose bytes would change were it made again.
  const fs::path before = dir.path() / "made-before";
  fs::create_directories(before);
  auto poster = [&](const std::string& name, bool looked) {
    const fs::path p = before / (name + ".jpg");
    std::ofstream(p) << "the poster of " << name << " as it was";
    return nlohmann::json{{"path", p.string()}, {"cx", 0.25}, {"looked", looked}};
  };
  const nlohmann::json some_words = nlohmann::json::array({nlohmann::json::array({14.0, 14.4, "hello"})});
  auto clip = [](double start, double end, nlohmann::json poster, nlohmann::json words) {
    return nlohmann::json{{"start_s", start}, {"end_s", end}, {"poster", std::move(poster)}, {"words", words},
                          {"said", words.empty() ? "" : "hello"}};
  };
  nlohmann::json list = {{"file_hash", *hash}, {"sources", {video.string()}}, {"duration_s", 30.0}};
  list["clips"] = {
      clip(2, 12, poster("words-missing", true), nlohmann::json::array()),  // only its words are missing
      clip(13, 22, nullptr, some_words),                                     // only its poster is missing
      clip(23, 29, poster("complete", true), some_words),                    // nothing is missing
      clip(3, 11, poster("not-looked-at", false), some_words),               // its poster was never looked at
      clip(14, 20, poster("cleared", true), some_words),                     // its poster's file was cleared away
  };
  fs::remove(before / "cleared.jpg");
  const fs::path list_path = clip_list_path(work, *hash);
  ASSERT_TRUE(write_clip_list(list_path, list));

  auto run = testing::run_worker({"clip-previews", video.string()},
                                 {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto events = run.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["previews"], 4);
  auto after = read_json(list_path);
  ASSERT_EQ(after["clips"].size(), 5u);
  const auto& clips = after["clips"];

  // Kept as they were, on disk and in the list.
  for (size_t i : {0, 2}) {
    EXPECT_EQ(clips[i]["poster"], list["clips"][i]["poster"]) << i;
    EXPECT_EQ(file_text(list["clips"][i]["poster"]["path"].get<std::string>()),
              "the poster of " + std::string(i == 0 ? "words-missing" : "complete") + " as it was");
  }
  for (size_t i : {1, 2, 3, 4}) EXPECT_EQ(clips[i]["words"], some_words) << i;
  // Made: the words that were missing, and the posters.
  ASSERT_GE(clips[0]["words"].size(), 5u) << clips[0].dump();
  EXPECT_FALSE(clips[0]["said"].get<std::string>().empty());
  for (size_t i : {1, 3, 4}) {
    ASSERT_TRUE(clips[i]["poster"].is_object()) << clips[i].dump();
    EXPECT_EQ(clips[i]["poster"]["looked"], true);
    const fs::path made = clips[i]["poster"]["path"].get<std::string>();
    EXPECT_EQ(made.parent_path().filename(), "posters");
    EXPECT_TRUE(file_text(made).starts_with("\xFF\xD8")) << made;  // a JPEG
    EXPECT_GE(clips[i]["poster"]["cx"].get<double>(), 0.0);
    EXPECT_LE(clips[i]["poster"]["cx"].get<double>(), 1.0);
  }
  EXPECT_EQ(file_text(before / "not-looked-at.jpg"), "the poster of not-looked-at as it was");
}

// A clip that opens on black (a fade in, a dark first shot) gets a poster of
// what it holds, not a black card; one that is black throughout keeps its
// black frame. Nothing tried is left beside the posters.
TEST(ClipsVerb, APosterIsNotTheBlackOpeningOfItsClip) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  const fs::path video = dir.path() / "opens-black.mp4";
  auto made = ::orvy::testing::make_test_video(
      video, {.pictures = "color=c=black:s=320x180:r=25:d=4,format=yuv420p[b];"
                          "testsrc2=s=320x180:r=25:d=8,format=yuv420p[t];[b][t]concat=n=2:v=1:a=0[out0]"});
  ASSERT_TRUE(made) << made.error();
  auto hash = fingerprint_file(video);
  ASSERT_TRUE(hash) << hash.error();
  const nlohmann::json words = nlohmann::json::array({nlohmann::json::array({5.0, 5.4, "hello"})});
  nlohmann::json list = {{"file_hash", *hash}, {"sources", {video.string()}}, {"duration_s", 12.0}};
  list["clips"] = {
      {{"start_s", 0.0}, {"end_s", 12.0}, {"hook_s", 0.5}, {"words", words}, {"said", "hello"}},
      {{"start_s", 0.5}, {"end_s", 3.5}, {"hook_s", 1.0}, {"words", words}, {"said", "hello"}},
  };
  const fs::path list_path = clip_list_path(work, *hash);
  ASSERT_TRUE(write_clip_list(list_path, list));
  auto run = testing::run_worker({"clip-previews", video.string()}, {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
  ASSERT_EQ(run.status.code, 0) << run.err;

  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  // The share of a poster's pixels that are lit.
  auto lit_share = [&](const fs::path& jpg) {
    auto grey = run_tool_output(*ffmpeg, {"-v", "error", "-i", jpg.string(), "-vf", "scale=64:36,format=gray", "-f", "rawvideo", "-"},
                                std::chrono::seconds(30));
    EXPECT_TRUE(grey && !grey->empty()) << jpg;
    if (!grey || grey->empty()) return 0.0;
    return static_cast<double>(std::count_if(grey->begin(), grey->end(), [](char c) { return static_cast<unsigned char>(c) > 60; })) /
           grey->size();
  };
  auto after = read_json(list_path);
  const fs::path opening = after["clips"][0]["poster"]["path"].get<std::string>();
  const fs::path black = after["clips"][1]["poster"]["path"].get<std::string>();
  EXPECT_GT(lit_share(opening), 0.5) << opening;
  EXPECT_LT(lit_share(black), 0.01) << black;
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(opening.parent_path())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{opening.filename().string(), black.filename().string()}));
}

}  // namespace
}  // namespace orvy::worker
