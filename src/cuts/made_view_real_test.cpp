// A cut made by the real worker (<build>/pipeline/orvy) from a generated video
// is read back through the made view and the timeline; its stills are put
// aside, taken back and made again; and a track the user adds is laid under
// the next cut.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <map>

#include "core/file_lock.h"
#include "core/process.h"
#include "library/testdata/fixture_db.h"
#include "run/run_test_support.h"
#include "testing/lock_waiters.h"
#include "testing/test_video.h"

namespace orvy::cuts {
namespace {

namespace fs = std::filesystem;

class MadeView : public run::test::RealWorkerFixture {
 protected:
  static void ffmpeg(std::vector<std::string> args) {
    ProcessOptions make;
    make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    make.argv.insert(make.argv.end(), args.begin(), args.end());
    auto made = run_captured(make);
    ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  }
  // The loudest sample of the file's sound in dB (-91 for silence or none), by ffmpeg.
  static double max_volume(const std::string& path) {
    ProcessOptions probe;
    probe.argv = {"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "volumedetect", "-vn", "-f", "null", "-"};
    auto out = run_captured(probe);
    if (!out) return -91;
    auto at = out->err.find("max_volume: ");
    return at == std::string::npos ? -91 : std::stod(out->err.substr(at + 12));
  }
  Json call_ok(const std::string& name, Json args) {
    auto r = t_.call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << r.error_text();
    return r.value.value_or(Json());
  }
  Json make_cut(const fs::path& video, Json look = nullptr) {
    Json args = {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"}, {"stills", 2},
                 {"useApi", false}, {"fast", true}};
    if (!look.is_null()) args["look"] = std::move(look);
    return call_ok("run_pipeline", std::move(args));
  }
};

TEST_F(MadeView, ResultsTimelineStillsAndMusic) {
  // A silent video: any sound in a cut of it is the music's.
  const fs::path video = dir_ / "videos/glide.mp4";
  auto recorded = testing::make_test_video(
      video,
      {.pictures =
           "color=c=0x204060:s=320x180:d=8:r=25[bg];testsrc2=s=80x80:r=25:d=8[sq];[bg][sq]overlay=x='20+t*25':y=50",
       .preset = ""});
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_EQ(make_cut(video)["ok"], true);
  const std::string hash = scalar("SELECT file_hash FROM runs ORDER BY id DESC LIMIT 1");
  const int64_t run_id = std::stoll(scalar("SELECT MAX(id) FROM runs"));

  Json made = call_ok("results", {{"fileHash", hash}});
  EXPECT_EQ(made["run_id"], run_id);
  ASSERT_TRUE(made["cut_path"].is_string());
  EXPECT_TRUE(fs::exists(made["cut_path"].get<std::string>()));
  EXPECT_TRUE(made["cut_written_ms"].is_number());
  EXPECT_EQ(made["needs_recut"], false);
  ASSERT_GT(made["clips"].get<int64_t>(), 0);
  EXPECT_EQ(made["was_clips"], made["clips"]);
  EXPECT_EQ(made["cut_clips"].size(), made["clips"].get<size_t>());
  for (const auto& m : made["cut_clips"]) EXPECT_EQ(m["in_video"], true);
  EXPECT_EQ(made["stills_asked"], 2);
  ASSERT_EQ(made["stills"].size(), 2u);
  for (const auto& s : made["stills"]) EXPECT_TRUE(fs::exists(s["path"].get<std::string>())) << s.dump();
  EXPECT_EQ(made["joins"]["wanted"], made["joins"]["rendered"]);

  Json line = call_ok("timeline", {{"fileHash", hash}});
  EXPECT_EQ(line["run_id"], run_id);
  EXPECT_EQ(line["source_file"], video.string());
  EXPECT_GT(line["segments"].size(), 0u);
  EXPECT_EQ(line["candidate_count"].get<size_t>(), line["segments"].size());
  EXPECT_NEAR(line["duration_s"].get<double>(), 8.0, 0.2);

  // Put the first still aside, take it back, then have it made again.
  const Json still = made["stills"][0];
  const int64_t still_id = still["id"];
  const fs::path picture = still["path"].get<std::string>();
  const fs::path aside = picture.parent_path() / "discarded" / picture.filename();
  ASSERT_TRUE(call_ok("remove_still", {{"id", still_id}}).is_null());
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_TRUE(fs::exists(aside));
  Json removed = call_ok("results", {{"fileHash", hash}});
  EXPECT_EQ(removed["stills"][0]["path"], aside.string());
  EXPECT_EQ(removed["stills"][0]["kept"], false);

  ASSERT_TRUE(call_ok("restore_still", {{"id", still_id}}).is_null());
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_EQ(call_ok("results", {{"fileHash", hash}})["stills"][0]["kept"], nullptr);

  // Which still the made view says the user swapped in, by id.
  auto swapped_in = [&] {
    const Json view = call_ok("results", {{"fileHash", hash}});
    std::map<int64_t, bool> added;
    for (const auto& s : view["stills"]) added[s["id"].get<int64_t>()] = s["added"].get<bool>();
    return added;
  };
  const int64_t other_id = made["stills"][1]["id"];
  EXPECT_EQ(swapped_in(), (std::map<int64_t, bool>{{still_id, false}, {other_id, false}}));

  const std::string before = testing::read_file(picture);
  const std::string frame_before = scalar(fmt::format("SELECT frame_ms FROM stills WHERE id = {}", still_id));
  Json again = call_ok("restill", {{"stillId", still_id}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  // The new frame is the user's choice now; the other still stays Orvy's.
  EXPECT_EQ(swapped_in(), (std::map<int64_t, bool>{{still_id, true}, {other_id, false}}));
  EXPECT_NE(scalar(fmt::format("SELECT frame_ms FROM stills WHERE id = {}", still_id)), frame_before);
  EXPECT_EQ(scalar(fmt::format("SELECT output_path FROM stills WHERE id = {}", still_id)), picture.string());
  const std::string after = testing::read_file(picture);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);  // another frame of a moving picture
  EXPECT_FALSE(fs::exists(picture.string() + ".orvy-part"));
  Json worker_says_no = call_ok("restill", {{"stillId", 999999}});
  EXPECT_EQ(worker_says_no["ok"], false);

  // Put aside while it is made again: the worker is stopped as it waits for
  // its turn, the still goes aside, and the new frame follows it there.
  {
    const fs::path lock_file = work() / "stills.lock";
    auto held = FileLock::acquire(lock_file);
    ASSERT_TRUE(held) << held.error();
    auto remade = std::async(std::launch::async, [&] { return t_.call("restill", {{"stillId", still_id}}); });
    LetGo let_go{held};
    ASSERT_NO_FATAL_FAILURE(stop_worker_at_lock(lock_file, let_go));
    const pid_t worker = let_go.stopped;
    ASSERT_TRUE(call_ok("remove_still", {{"id", still_id}}).is_null());
    ASSERT_EQ(::kill(worker, SIGCONT), 0);
    let_go.stopped = -1;
    auto outcome = remade.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error_text();
    EXPECT_EQ((*outcome.value)["ok"], true) << outcome.value->dump();
    EXPECT_EQ(scalar(fmt::format("SELECT output_path FROM stills WHERE id = {}", still_id)), aside.string());
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_NE(testing::read_file(aside), after);
    EXPECT_FALSE(fs::exists(picture.string() + ".orvy-part"));
  }

  // A track of the user's own, laid under the next cut.
  const fs::path beat = dir_ / "in/Beat.ogg";
  fs::create_directories(beat.parent_path());
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:a", "libvorbis", beat.string()});
  Json track = call_ok("add_music", {{"path", beat.string()}});
  ASSERT_EQ(track["id"], "mine/Beat.ogg");
  Json listed = call_ok("music_tracks", Json::object());
  bool found = false;
  for (const auto& t : listed) found = found || t["id"] == "mine/Beat.ogg";
  EXPECT_TRUE(found);
  EXPECT_LT(max_volume(made["cut_path"].get<std::string>()), -80);
  ASSERT_EQ(make_cut(video, {{"music", {{"track", track["id"]}}}})["ok"], true);
  Json with_music = call_ok("results", {{"fileHash", hash}});
  ASSERT_GT(with_music["run_id"].get<int64_t>(), run_id);
  EXPECT_GT(max_volume(with_music["cut_path"].get<std::string>()), -30);
}

}  // namespace
}  // namespace orvy::cuts
