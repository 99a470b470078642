#include "verbs/save_clips.h"

#include <fstream>
#include <future>

#include "core/file_lock.h"
#include "core/files.h"
#include "core/hash.h"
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
  fs::path video = testing::make_video(dir.path() / "Walk.mp4", "testsrc2=s=320x180:r=25:d=30", "sine=frequency=300:duration=30");
  fs::path work = dir.path() / "work", out = dir.path() / "out";
  fs::path list = work / "clips" / (*fingerprint_file(video) + ".json");

  SaveWorld() {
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
  // Nothing half-written is left beside them.
  for (const auto& e : fs::directory_iterator(w.out / "Walk" / "Clips"))
    EXPECT_EQ(e.path().extension(), ".mp4") << e.path();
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

}  // namespace
}  // namespace orvy::worker
