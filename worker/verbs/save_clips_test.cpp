#include "verbs/save_clips.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <set>

#include <fmt/format.h>

#include "core/file_lock.h"
#include "core/files.h"
#include "core/hash.h"
#include "render/word_file.h"
#include "test_support.h"
#include "testing/lock_waiters.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(SaveClipsArgs, ReadsRanksStyleAndPlace) {
  auto o = parse_save_clips_args({"/v/a.mp4", "--only", "3,1,3", "--format", "9:16", "--captions", "box", "--hook",
                                  "--end-text", "-bye", "--project-folder", "--project-name", "Trip", "--use-premade"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->only, (std::vector<uint32_t>{3, 1, 3}));
  EXPECT_EQ(o->format, "9:16");
  EXPECT_EQ(o->captions, "box");
  EXPECT_TRUE(o->hook && o->project_folder && o->use_premade && !o->premake);
  EXPECT_EQ(o->end_text, "-bye");
  EXPECT_EQ(o->project_name, "Trip");
  // Only the look counts for a clip made ahead; where it goes does not.
  EXPECT_EQ(o->identity, (std::vector<std::string>{"--format", "9:16", "--captions", "box", "--hook", "--end-text", "-bye"}));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--only", "1"}, "Nothing to save clips from \u2014 no video was given."},
      {{"/v/a.mp4", "--only", "0"}, "The option --only takes clip numbers from 1 joined by commas, not \"0\"."},
      {{"/v/a.mp4", "--only", "1,,2"}, "The option --only takes clip numbers from 1 joined by commas, not \"1,,2\"."},
      {{"/v/a.mp4", "--only", "-1"}, "The option --only takes clip numbers from 1 joined by commas, not \"-1\"."},
      {{"/v/a.mp4", "--only", "../1"}, "The option --only takes clip numbers from 1 joined by commas, not \"../1\"."},
      {{"/v/a.mp4", "--format"}, "The option --format needs a value."},
      {{"/v/a.mp4", "--shout"}, "Orvy does not know the option --shout."},
  };
  for (const auto& c : cases) {
    auto r = parse_save_clips_args(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Seconds of each stream of a file: {video, audio} (0 when missing).
std::array<double, 2> stream_lengths(const fs::path& file) {
  ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration,width,height", "-of", "json", file.string()};
  auto r = run_captured(probe);
  std::array<double, 2> out{0, 0};
  if (!r || !r->status.success()) return out;
  auto j = nlohmann::json::parse(r->out, nullptr, false);
  for (const auto& s : j["streams"]) {
    double d = std::atof(s.value("duration", "0").c_str());
    if (s["codec_type"] == "video") out[0] = d;
    if (s["codec_type"] == "audio") out[1] = d;
  }
  return out;
}

std::array<int, 2> picture_size(const fs::path& file) {
  ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                file.string()};
  auto r = run_captured(probe);
  std::array<int, 2> out{0, 0};
  if (r && r->status.success()) std::sscanf(r->out.c_str(), "%d,%d", &out[0], &out[1]);
  return out;
}

struct SaveWorld {
  ScratchDir dir;
  fs::path video;
  fs::path work = dir.path() / "work", out = dir.path() / "out";
  fs::path list;

  explicit SaveWorld(const std::string& pictures = "testsrc2=s=320x180:r=25:d=30")
      : video(testing::make_video(dir.path() / "Walk.mp4", pictures, "sine=frequency=300:duration=30")),
        list(work / "clips" / (*fingerprint_file(video) + ".json")) {
    fs::create_directories(list.parent_path());
    std::ofstream(list) << R"({"file_hash":")" << *fingerprint_file(video) << R"(","clips":[
      {"start_s":2,"end_s":8,"title":"Look at this","words":[[2.5,3.0,"look"],[3.1,3.6,"here"]],"kept":true},
      {"start_s":10,"end_s":20,"cut_words":[[12,14]],"poster":{"path":"/p.jpg","cx":0.8,"looked":true},
       "broll":[{"at_s":11,"end_s":12,"what":"boats","use":true},{"at_s":15,"end_s":16,"what":"sky","use":false}]}]})";
  }
  std::vector<std::string> env() const {
    return {"ORVY_WORK_DIR=" + work.string(), "ORVY_OUTPUT_DIR=" + out.string(), "ORVY_PROGRESS=json"};
  }
  nlohmann::json clips() const {
    std::ifstream in(list);
    return nlohmann::json::parse(in)["clips"];
  }
};

// What a run made goes onto the list only in turn with every other change
// of it (the application's edits take the same lock), so an edit made while
// the run worked is never written over.
TEST(SaveClipsVerb, PreviewsAndSavesWriteTheListInTurn) {
  SaveWorld w;
  const fs::path lock_file = w.work / "clips" / ".lock";
  auto text = [&] { return read_whole_file(w.list).value_or(""); };
  const std::vector<std::vector<std::string>> runs = {{"clip-previews", w.video.string()},
                                                      {"save-clips", w.video.string(), "--only", "1"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    const std::string before = text();
    auto held = FileLock::acquire(lock_file);
    ASSERT_TRUE(held) << held.error();
    auto run = std::async(std::launch::async, [&] { return testing::run_worker(args, w.env()); });
    ASSERT_TRUE(orvy::testing::wait_for_lock_waiter(lock_file));
    EXPECT_EQ(text(), before);
    *held = FileLock();
    auto done = run.get();
    ASSERT_EQ(done.status.code, 0) << done.err;
    EXPECT_NE(text(), before);
  }
}

TEST(SaveClipsVerb, RendersTheChosenClipsAndRecordsThem) {
  SaveWorld w;
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "2,1,2", "--format", "9:16", "--captions",
                                  "bold", "--hook", "--broll", "--progress-bar", "--project-folder"},
                                 w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto clips = w.clips();
  for (size_t i : {0u, 1u}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(clips[i]["saved"].is_object()) << clips[i].dump();
    fs::path file = clips[i]["saved"]["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), w.out / "Walk" / "Clips");
    auto size = picture_size(file);
    EXPECT_LT(size[0], size[1]);  // upright
    auto lengths = stream_lengths(file);
    const double want = i == 0 ? 6.0 : 8.0;  // the second has two seconds cut out
    EXPECT_NEAR(lengths[0], want, 0.15);
    EXPECT_NEAR(lengths[1], lengths[0], 0.1);  // sound and pictures end together
  }
  EXPECT_EQ(clips[0]["saved"]["captions"], "bold");
  EXPECT_TRUE(clips[1]["saved"]["captions"].is_null());  // no words to caption
  EXPECT_EQ(clips[1]["saved"]["notes"], nlohmann::json({"boats"}));
  // Nothing half-written is left beside them: the clips and their words,
  // a words file with no cues for the one with nothing said.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(w.out / "Walk" / "Clips")) names.insert(e.path().filename().string());
  const fs::path first = clips[0]["saved"]["path"].get<std::string>();
  const fs::path second = clips[1]["saved"]["path"].get<std::string>();
  EXPECT_EQ(names, (std::set<std::string>{first.filename().string(), first.stem().string() + ".srt",
                                          second.filename().string(), second.stem().string() + ".srt"}));
  EXPECT_EQ(read_whole_file(fs::path(second).replace_extension(".srt")).value_or("(none)"), srt_text({}));
}

// Each saved clip's words lie beside it at their times in the file: the
// stretches cut out of it are out of its words' clock too.
TEST(SaveClipsVerb, TheWordsBesideAClipKeepItsClockAfterCuts) {
  SaveWorld w;
  std::ofstream(w.list) << R"({"file_hash":")" << *fingerprint_file(w.video) << R"(","clips":[
    {"start_s":10,"end_s":20,"cut_words":[[12,14]],"kept":true,
     "words":[[10.5,11.0,"where"],[11.1,11.6,"to?"],[12.2,13.0,"um"],[14.5,15.0,"the"],[15.1,15.5,"harbour"]]}]})";
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "1"}, w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  const fs::path file = w.clips()[0]["saved"]["path"].get<std::string>();
  EXPECT_NEAR(stream_lengths(file)[0], 8.0, 0.15);
  EXPECT_EQ(read_whole_file(fs::path(file).replace_extension(".srt")).value_or("(none)"),
            "1\n00:00:00,500 --> 00:00:01,600\nwhere to?\n\n"
            "2\n00:00:02,500 --> 00:00:03,500\nthe harbour\n\n");
}

// A clip's name is free only when its subtitle file's is: the user's own
// subtitles in the Clips folder are never written over.
TEST(SaveClipsVerb, ASaveWritesOverNoSubtitlesOfTheUsers) {
  SaveWorld w;
  const fs::path clips = w.out / "Walk" / "Clips";
  fs::create_directories(clips);
  std::ofstream(clips / "Walk clip 1.srt") << "the user's own";
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "1", "--project-folder"}, w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(read_whole_file(clips / "Walk clip 1.srt").value_or(""), "the user's own");
  EXPECT_EQ(w.clips()[0]["saved"]["path"], (clips / "Walk clip 1 (2).mp4").string());
  EXPECT_TRUE(fs::is_regular_file(clips / "Walk clip 1 (2).srt"));
  EXPECT_FALSE(fs::exists(clips / "Walk clip 1.mp4"));
}

TEST(SaveClipsVerb, AFailedSaveChangesNothing) {
  SaveWorld w;
  std::ifstream before_in(w.list);
  const std::string before((std::istreambuf_iterator<char>(before_in)), {});
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "1,5"}, w.env());
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.out.find("There is no clip 5 in the list; it has 2."), std::string::npos) << run.out;
  std::ifstream after_in(w.list);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), {}), before);
  EXPECT_FALSE(fs::exists(w.out / "Walk"));
}

TEST(SaveClipsVerb, MadeAheadThenPickedUp) {
  SaveWorld w;
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "1", "--format", "1:1", "--premake"}, w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_TRUE(w.clips()[0]["saved"].is_null());
  ASSERT_TRUE(fs::exists(w.work / "cache" / "premade"));
  ASSERT_FALSE(fs::is_empty(w.work / "cache" / "premade"));
  EXPECT_FALSE(fs::exists(w.out / "Walk"));

  run = testing::run_worker({"save-clips", w.video.string(), "--only", "1", "--format", "1:1", "--project-folder",
                             "--use-premade"},
                            w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  bool used = false;
  for (const auto& e : run.events())
    if (e.value("message", "") == "Using clip 1 made ahead") used = true;
  EXPECT_TRUE(used) << run.err;
  fs::path file = w.clips()[0]["saved"]["path"].get<std::string>();
  auto size = picture_size(file);
  EXPECT_EQ(size[0], size[1]);
  EXPECT_TRUE(fs::is_empty(w.work / "cache" / "premade"));
}


// Bright pixels (luma over 128) in the frame of a file at `at_s`.
int bright_pixels(const fs::path& file, double at_s) {
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", fmt::format("{:.3f}", at_s), "-i", file.string(),
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"};
  auto r = run_captured(grab);
  EXPECT_TRUE(r && r->status.success() && !r->out.empty()) << file;
  if (!r) return 0;
  return static_cast<int>(std::count_if(r->out.begin(), r->out.end(), [](char c) { return static_cast<uint8_t>(c) > 128; }));
}

// A white square in the middle of a black picture, and a clip whose second
// sentence starts 3 s in ("Now" after "here."): it zooms in from 3 s, held
// from 3.3 s to 5.3 s. Seen at 4 s, saved with punch-ins and without, in a
// shape that crops the video (its own, or narrower) and in one fitted in
// whole: zoomed 1.12 times, the square covers 1.12² as much of the frame.
TEST(SaveClipsVerb, PunchInsZoomWhereTheFrameCropsTheVideo) {
  SaveWorld w("color=c=black:s=320x180:r=25:d=30,drawbox=x=120:y=50:w=80:h=80:color=white:t=fill");
  {
    std::ofstream(w.list) << R"({"file_hash":")" << *fingerprint_file(w.video) << R"(","clips":[
      {"start_s":2,"end_s":10,"words":[[2.5,3.0,"look"],[3.1,3.6,"here."],[5.0,5.5,"Now"],[5.6,6.2,"this"]]}]})";
  }
  struct Case {
    std::string format, frame;
    bool zooms;
  };
  const Case cases[] = {{"16:9", "centre", true}, {"9:16", "centre", true}, {"9:16", "fit", false}};
  int made = 0;
  auto save = [&](const Case& c, bool punch_ins) {
    std::vector<std::string> args = {"save-clips", w.video.string(), "--format", c.format, "--frame", c.frame};
    if (punch_ins) args.push_back("--punch-ins");
    auto run = testing::run_worker(args, w.env());
    EXPECT_EQ(run.status.code, 0) << run.err;
    // Kept aside: the next save takes the clip's file name again.
    const fs::path kept = w.dir.path() / fmt::format("made {}.mp4", ++made);
    fs::rename(w.clips()[0]["saved"]["path"].get<std::string>(), kept);
    return kept;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.frame);
    const fs::path plain = save(c, false), zoomed = save(c, true);
    ASSERT_EQ(picture_size(zoomed), picture_size(plain));
    // Before the zoom the two are the same picture.
    const double before = bright_pixels(plain, 1.5);
    ASSERT_GT(before, 1000);
    EXPECT_NEAR(bright_pixels(zoomed, 1.5) / before, 1.0, 0.03);
    EXPECT_NEAR(bright_pixels(plain, 4.0) / before, 1.0, 0.03);
    EXPECT_NEAR(bright_pixels(zoomed, 4.0) / before, c.zooms ? 1.12 * 1.12 : 1.0, 0.04);
  }
}

// Mean loudness (dB) of `length_s` seconds of a file's sound from `at_s`;
// -91 when there is no sound stream or only silence.
double mean_volume(const fs::path& p, double at_s, double length_s) {
  ProcessOptions opt;
  opt.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-ss", fmt::format("{}", at_s), "-t", fmt::format("{}", length_s),
              "-i", p.string(), "-map", "0:a:0?", "-af", "volumedetect", "-f", "null", "-"};
  auto r = run_captured(opt);
  if (!r) return -91.0;
  auto at = r->err.find("mean_volume:");
  return at == std::string::npos ? -91.0 : std::atof(r->err.c_str() + at + 12);
}

// Clips of 9 s from a silent video: music over the middle third (3 s to 6 s)
// only, lowered while a word is said (4.0 s to 4.6 s); no music; and tracks
// that are not there or reach out of the music folder.
TEST(SaveClipsVerb, TheClipsMusicPlaysUnderItsPartsAsRecorded) {
  ScratchDir dir;
  const fs::path video = testing::make_video(dir.path() / "Quiet.mp4", "testsrc2=s=320x180:r=25:d=14",
                                             "anullsrc=r=48000:cl=stereo:d=14");
  const fs::path work = dir.path() / "work", out = dir.path() / "out", music_dir = dir.path() / "music";
  fs::create_directories(work / "clips");
  fs::create_directories(music_dir);
  {
    // One second of tone: the clip needs it looped.
    ProcessOptions opt;
    opt.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=1", "-c:a", "aac",
                (music_dir / "tone.m4a").string()};
    ASSERT_TRUE(run_captured(opt)->status.success());
  }
  const std::string music = R"({"track":"orvy/tone.m4a","parts":["middle"],"voice":100,"music":80,"duck":true})";
  std::ofstream(work / "clips" / (*fingerprint_file(video) + ".json"))
      << R"({"file_hash":")" << *fingerprint_file(video) << R"(","clips":[
      {"start_s":1,"end_s":10,"words":[[5.0,5.6,"hello"]],"music":)" << music << R"(},
      {"start_s":2,"end_s":11,"words":[[6.0,6.6,"hello"]]},
      {"start_s":3,"end_s":12,"music":{"track":"orvy/gone.m4a","parts":["middle"],"voice":100,"music":80,"duck":true}},
      {"start_s":4,"end_s":13,"music":{"track":"orvy/../music/tone.m4a","parts":["middle"],"voice":100,"music":80,"duck":true}}]})";
  auto run = testing::run_worker({"save-clips", video.string(), "--only", "1,2,3,4"},
                                 {"ORVY_WORK_DIR=" + work.string(), "ORVY_OUTPUT_DIR=" + out.string(),
                                  "ORVY_PROGRESS=json", "ORVY_MUSIC_DIR=" + music_dir.string()});
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto clip = [&](int rank) { return out / "Quiet" / "Clips" / fmt::format("Quiet clip {}.mp4", rank); };

  EXPECT_GT(mean_volume(clip(1), 5.0, 0.4), -30.0);
  // Silent in the parts it does not play under.
  EXPECT_LT(mean_volume(clip(1), 0.5, 2.0), -80.0);
  EXPECT_LT(mean_volume(clip(1), 6.8, 2.0), -80.0);
  // At half its level (6 dB down) under the word.
  EXPECT_NEAR(mean_volume(clip(1), 4.1, 0.5), mean_volume(clip(1), 5.0, 0.4) - 6.0, 1.5);
  for (int rank : {2, 3, 4}) EXPECT_LT(mean_volume(clip(rank), 3.5, 2.0), -80.0) << rank;
  int told = 0;
  for (const auto& e : run.events())
    if (e.contains("message") && e["message"].is_string() &&
        e["message"].get<std::string>().find("could not be read, so clip") != std::string::npos)
      ++told;
  EXPECT_EQ(told, 2) << run.err;
}
// Boxed captions, read back from a frame of the saved clip: a block of the
// highlight colour round the lower third, dark letters on it, and nothing
// white (the words are not lit apart, nor drawn white on a dark block).
TEST(SaveClipsVerb, BoxedCaptionsStandOnABlockOfTheHighlightColour) {
  SaveWorld w("color=c=0x202028:s=320x180:r=25:d=30");
  auto run = testing::run_worker({"save-clips", w.video.string(), "--only", "1", "--format", "9:16", "--captions", "box",
                                  "--highlight", "coral"},
                                 w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  const fs::path saved = w.clips()[0]["saved"]["path"].get<std::string>();
  const auto [width, height] = picture_size(saved);
  ASSERT_GT(height, width);
  // 1 s into the clip: "look here" shows, "look" being said.
  const std::string frame = testing::frame_rgb(saved, 1.0);
  ASSERT_EQ(frame.size(), static_cast<size_t>(width) * height * 3);
  auto at = [&](int x, int y) {
    return reinterpret_cast<const unsigned char*>(frame.data()) + (static_cast<size_t>(y) * width + x) * 3;
  };
  // Coral is #ff8a7a; the encoder shifts it a little.
  auto coral = [](const unsigned char* p) {
    return p[0] > 215 && p[1] > 105 && p[1] < 175 && p[2] > 85 && p[2] < 165;
  };
  int block = 0, white = 0, x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = at(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
      if (!coral(p)) continue;
      ++block;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  EXPECT_EQ(white, 0);
  ASSERT_GT(block, width * height / 200) << "no block of the highlight colour";
  EXPECT_NEAR((y0 + y1) / 2.0, 0.68 * height, 0.04 * height);
  // Dark letters inside the block.
  int letters = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const unsigned char* p = at(x, y);
      letters += p[0] < 90 && p[1] < 90 && p[2] < 90;
    }
  EXPECT_GT(letters, block / 20) << "no dark letters on the block";
}

// A hook line in the middle with captions in the middle: while the line
// shows, the captions stand under its box, and after it they return to the
// middle. Read back from the saved clip: the rows the box covers and the
// rows the words cover are apart.
TEST(SaveClipsVerb, MiddleCaptionsStandUnderAMiddleHookLine) {
  SaveWorld w("color=c=0x202028:s=320x180:r=25:d=30");
  {
    std::ofstream(w.list) << R"({"file_hash":")" << *fingerprint_file(w.video) << R"(","clips":[
      {"start_s":0,"end_s":5,"title":"Would you marry a man like him, they asked us at the door that day",
       "words":[[0.5,0.9,"look"],[0.9,1.6,"here"],[3.2,3.9,"again"]]}]})";
  }
  auto run = testing::run_worker({"save-clips", w.video.string(), "--format", "9:16", "--captions", "bold",
                                  "--caption-place", "middle", "--hook", "--hook-place", "middle"},
                                 w.env());
  ASSERT_EQ(run.status.code, 0) << run.err;
  const fs::path saved = w.clips()[0]["saved"]["path"].get<std::string>();
  const auto size = picture_size(saved);
  const int width = size[0], height = size[1];
  // Runs of rows with bright pixels: [first, last] each.
  auto bands = [&](double at_s) {
    ProcessOptions grab;
    grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss", fmt::format("{:.3f}", at_s), "-i", saved.string(),
                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"};
    auto r = run_captured(grab);
    EXPECT_TRUE(r && r->status.success());
    std::vector<std::array<int, 3>> out;  // first row, last row, most bright pixels in a row
    for (int y = 0; r && y < height; ++y) {
      int bright = 0;
      for (int x = 0; x < width; ++x) bright += static_cast<uint8_t>(r->out[static_cast<size_t>(y) * width + x]) > 170;
      if (bright < 2) continue;
      if (!out.empty() && out.back()[1] == y - 1) {
        out.back()[1] = y;
        out.back()[2] = std::max(out.back()[2], bright);
      } else {
        out.push_back({y, y, bright});
      }
    }
    return out;
  };
  const auto with_hook = bands(1.0);
  // The box first, then the captions' lines, each apart from it.
  ASSERT_GE(with_hook.size(), 2u) << "the hook's box and the captions are not apart";
  EXPECT_GT(with_hook[0][2], width / 2) << "the upper band is not the hook's white box";
  EXPECT_LT(with_hook[0][1], height / 2) << "the hook's box reaches past the middle";
  for (size_t i = 1; i < with_hook.size(); ++i) {
    EXPECT_LT(with_hook[i][2], width / 2) << "a second box";
    EXPECT_GT(with_hook[i][0], height / 2) << "the captions did not move under the hook";
  }
  const auto after = bands(3.5);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR((after[0][0] + after[0][1]) / 2.0, height / 2.0, height * 0.03) << "the captions are not back in the middle";
}

}  // namespace
}  // namespace orvy::worker
