/*
 * Checks the `probe_video` command from the call down to its answer, in two ways. The ProbeVideo
 * tests that need a video make small real clips with ffmpeg in a temporary folder and let the real
 * ffprobe read them. The FakeFfprobe tests put a shell script named ffprobe on PATH, which by
 * default prints a JSON report the test has just written, so that odd reports can be tried without
 * a file that causes them. Refusals are compared by their text, so a reworded message has to be
 * changed here too.
 */
#include "media/probe.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/process.h"
#include "testing/harness.h"
#include "testing/test_video.h"

namespace orvy::media {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;

// A failed ASSERT_TRUE returns from this helper only: the calling test goes on without the file.
// The arguments are passed as a list, so a path with spaces needs no quoting.
void ffmpeg(std::vector<std::string> args) {
  ProcessOptions o;
  o.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  auto r = run_captured(o);
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
}

// A refusal is recorded as a failure with its text, and the caller then gets a null Json, so an
// empty value is not dereferenced.
Json probe(TestApp& t, const fs::path& path) {
  auto r = t.call("probe_video", {{"path", path.string()}});
  EXPECT_TRUE(r.ok()) << r.error_text();
  return r.value.value_or(Json());
}

TEST(ProbeVideo, RealVideoWithSound) {
  TempDir tmp;
  TestApp t;
  fs::path video = tmp / "clip one.mp4";
  auto made = testing::make_test_video(
      video,
      {.pictures = "testsrc2=size=320x240:rate=25:duration=2", .sound = "sine=frequency=440:duration=2", .preset = ""});
  ASSERT_TRUE(made) << made.error();
  Json p = probe(t, video);
  std::vector<std::string> keys;
  // The keys are collected before any lookup: p is not const, so p["fps"] would add a missing fps
  // as null and hide the gap. Comparing vectors fixes the order of the keys as well.
  for (auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "file_hash", "size_bytes", "duration_s", "width", "height",
                                            "display_width", "display_height", "fps", "rotation", "video_codec",
                                            "has_audio"}));
  EXPECT_EQ(p["path"], video.string());
  EXPECT_EQ(p["name"], "clip one.mp4");
  EXPECT_EQ(p["file_hash"], *fingerprint_file(video));
  EXPECT_EQ(p["size_bytes"], fs::file_size(video));
  // The length of the finished file need not be exactly the 2 s asked for, so 1.9 to 2.1 passes.
  EXPECT_NEAR(p["duration_s"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(p["width"], 320);
  EXPECT_EQ(p["height"], 240);
  EXPECT_EQ(p["display_width"], 320);
  EXPECT_EQ(p["display_height"], 240);
  EXPECT_EQ(p["fps"], 25.0);
  EXPECT_EQ(p["rotation"], 0);
  EXPECT_EQ(p["video_codec"], "h264");
  EXPECT_EQ(p["has_audio"], true);
}

TEST(ProbeVideo, RealRotatedVideoSwapsDisplaySize) {
  TempDir tmp;
  TestApp t;
  fs::path flat = tmp / "flat.mp4", turned = tmp / "turned.mp4";
  auto made = testing::make_test_video(flat, {.pictures = "testsrc2=size=192x108:rate=30:duration=1", .preset = ""});
  ASSERT_TRUE(made) << made.error();
  // Copying the stream leaves the coded picture at 192x108, so width stays 192 and only the
  // rotation turns the display size into 108x192.
  ffmpeg({"-i", flat.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", turned.string()});
  Json p = probe(t, turned);
  EXPECT_EQ(p["rotation"], 90);
  EXPECT_EQ(p["width"], 192);
  EXPECT_EQ(p["display_width"], 108);
  EXPECT_EQ(p["display_height"], 192);
  EXPECT_EQ(p["has_audio"], false);
}

TEST(ProbeVideo, RealDualLensFileIsRefused) {
  TempDir tmp;
  TestApp t;
  fs::path raw = tmp / "VID_raw.mp4";
  // Both -map options are needed: without them ffmpeg would pick a single video stream, and the
  // file would not hold the two equal square pictures that mark dual-lens footage.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=1", "-f", "lavfi", "-i",
          "testsrc2=size=64x64:duration=1", "-map", "0", "-map", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
          raw.string()});
  auto r = t.call("probe_video", {{"path", raw.string()}});
  EXPECT_EQ(r.error_text(),
            "This is 360 footage straight from the camera: each lens as its own picture, not yet stitched into one. "
            "Orvy can't stitch it yet. Export a flat or 360 MP4 from the Insta360 app or Studio and open that instead.");
}

TEST(ProbeVideo, RefusalsBeforeFfprobe) {
  TempDir tmp;
  TestApp t;
  fs::path missing = tmp / "missing.mp4";
  EXPECT_EQ(t.call("probe_video", {{"path", missing.string()}}).error_text(), "No such file: " + missing.string());
  // A folder is answered like a missing file.
  EXPECT_EQ(t.call("probe_video", {{"path", tmp.path().string()}}).error_text(), "No such file: " + tmp.path().string());
  EXPECT_EQ(t.call("probe_video", {{"path", "clip.mp4"}}).error_text(), "\u201c" "clip.mp4\u201d isn't a file Orvy can open.");
  EXPECT_EQ(t.call("probe_video", Json::object()).error_text(),
            "invalid args `path` for command `probe_video`: command probe_video missing required key path");
}

TEST(ProbeVideo, EmptyFileIsUnreadable) {
  TempDir tmp;
  TestApp t;
  testing::write_file(tmp / "empty.mp4", "");
  // The words in the brackets come from ffprobe, so only the fixed start is compared, and the
  // second check makes sure that the brackets are not empty.
  std::string e = t.call("probe_video", {{"path", (tmp / "empty.mp4").string()}}).error_text();
  EXPECT_TRUE(e.starts_with("That file could not be read. (")) << e;
  EXPECT_NE(e, "That file could not be read. ()");
}

// An ffprobe stand-in on PATH that prints a prepared report, to reach every
// rule of the report reading with real processes.
class FakeFfprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = tmp_ / "report.json";
    // A call whose first argument is -version succeeds without running the body, so a body that
    // fails affects only the real probe.
    testing::write_file(tmp_ / "bin/ffprobe", "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\n" + body_ + "\n");
    ::chmod((tmp_ / "bin/ffprobe").c_str(), 0755);
    // PATH holds nothing but this folder, which keeps an installed ffprobe out. A body must
    // therefore use shell built-ins or full paths, as the default one does with /bin/cat.
    path_.emplace("PATH", (tmp_ / "bin").string());
    video_ = tmp_ / "video.mp4";
    testing::write_file(video_, "not really a video");
  }
  // Replaces the script for the rest of the test. The file mode is not set again, so the rewrite
  // has to keep the execute permission given in SetUp.
  void set_body(const std::string& body) {
    testing::write_file(tmp_ / "bin/ffprobe", "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\n" + body + "\n");
  }
  // The report has to be on disk before the call, because the script reads it while the probe
  // runs. Each call probes the same video_, whose content matters only to the trailer rule.
  testing::CallOutcome probe_report(const Json& report) {
    testing::write_file(report_, report.dump());
    return t_.call("probe_video", {{"path", video_.string()}});
  }
  // Starts from a plain 1920x1080 h264 stream at 25 fps and replaces whole top-level members. A
  // member set to null stays in the report as null; to leave one out, erase it from the result.
  static Json stream(Json extra) {
    Json s = {{"codec_type", "video"}, {"codec_name", "h264"}, {"width", 1920}, {"height", 1080},
              {"avg_frame_rate", "25/1"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }
  // The default length is text, not a number, because the probe refuses a numeric duration;
  // ReportRefusals checks that.
  static Json report(std::vector<Json> streams, Json duration = "12.5") {
    Json out = Json::object();
    out["streams"] = Json::array();
    for (auto& s : streams) out["streams"].push_back(std::move(s));
    out["format"] = {{"duration", std::move(duration)}};
    return out;
  }

  // The order of these members matters: body_ is built from tmp_, and destruction runs backwards,
  // so PATH is restored before the folder it points to goes away.
  TempDir tmp_;
  std::string body_ = "/bin/cat " + (tmp_ / "report.json").string();
  std::optional<ScopedEnv> path_;
  fs::path report_, video_;
  TestApp t_;
};

TEST_F(FakeFfprobe, PictureSizeRotationAndRate) {
  struct Case {
    const char* name;
    Json stream;
    uint32_t display_width, display_height;
    int rotation;
    double fps;
  };
  // Pixel shape scales the width: 1440 at 4:3 gives 1440 * 4 / 3 = 1920, while 0:1 or text without
  // a colon counts as square. Quarter turns (-90, 90, 270) swap the sides and 180 does not; the
  // sign is kept, and 89.5 is reported as 90. An average rate of 0/0 falls back to r_frame_rate,
  // about 29.97 here, and with no usable rate fps is 0.
  std::vector<Case> cases = {
      {"square pixels", stream({}), 1920, 1080, 0, 25.0},
      {"4:3 pixels", stream({{"width", 1440}, {"sample_aspect_ratio", "4:3"}}), 1920, 1080, 0, 25.0},
      {"0:1 pixels", stream({{"sample_aspect_ratio", "0:1"}}), 1920, 1080, 0, 25.0},
      {"no colon", stream({{"sample_aspect_ratio", "43"}}), 1920, 1080, 0, 25.0},
      {"side data -90", stream({{"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", -90}}}}}),
       1080, 1920, -90, 25.0},
      {"side data 180", stream({{"side_data_list", {{{"rotation", 180}}}}}), 1920, 1080, 180, 25.0},
      {"fractional side data", stream({{"side_data_list", {{{"x", 1}}, {{"rotation", 89.5}}}}}), 1080, 1920, 90, 25.0},
      {"rotate tag", stream({{"tags", {{"rotate", "270"}}}}), 1080, 1920, 270, 25.0},
      {"bad rotate tag", stream({{"tags", {{"rotate", "left"}}}}), 1920, 1080, 0, 25.0},
      {"avg 0/0", stream({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "30000/1001"}}), 1920, 1080, 0,
       30000.0 / 1001.0},
      {"bare rate", stream({{"avg_frame_rate", "25"}}), 1920, 1080, 0, 25.0},
      {"no rate", stream({{"avg_frame_rate", nullptr}}), 1920, 1080, 0, 0.0},
  };
  for (const auto& c : cases) {
    auto r = probe_report(report({c.stream}));
    // Stops the whole test at the first refused case, since the lines below dereference the value.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    const Json& p = *r.value;
    EXPECT_EQ(p["display_width"], c.display_width) << c.name;
    EXPECT_EQ(p["display_height"], c.display_height) << c.name;
    EXPECT_EQ(p["rotation"], c.rotation) << c.name;
    EXPECT_DOUBLE_EQ(p["fps"].get<double>(), c.fps) << c.name;
    EXPECT_EQ(p["duration_s"], 12.5) << c.name;
  }
}

TEST_F(FakeFfprobe, StreamsCodecAndSound) {
  // Sound comes first in this report, so the picture stream has to be found by its type and not by
  // its position.
  Json cover = stream({{"codec_name", "mjpeg"}, {"disposition", {{"attached_pic", 1}}}});
  auto r = probe_report(report({{{"codec_type", "audio"}}, cover}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r.value)["video_codec"], "mjpeg");  // a cover picture is still the chosen stream
  EXPECT_EQ((*r.value)["has_audio"], true);
  Json nameless = stream({});
  // Erased rather than overridden, since stream() can only add or replace members.
  nameless.erase("codec_name");
  r = probe_report(report({nameless}));
  EXPECT_EQ((*r.value)["video_codec"], "unknown");
  EXPECT_EQ((*r.value)["has_audio"], false);
}

TEST_F(FakeFfprobe, ReportRefusals) {
  const std::string no_video = video_.string() + " has no video in it.";
  EXPECT_EQ(probe_report(report({{{"codec_type", "audio"}}})).error_text(), no_video);
  // A report with no `streams` member is answered like one without a video stream.
  EXPECT_EQ(probe_report({{"format", {{"duration", "3"}}}}).error_text(), no_video);
  EXPECT_EQ(probe_report(report({{{"codec_type", "Video"}}})).error_text(), no_video);
  EXPECT_EQ(probe_report(report({stream({{"width", 0}})})).error_text(),
            "Orvy could not read that file's picture size.");
  // Picture sizes must be numbers: "1080" as text is refused just like a width of 0.
  EXPECT_EQ(probe_report(report({stream({{"height", "1080"}})})).error_text(),
            "Orvy could not read that file's picture size.");
  EXPECT_EQ(probe_report(report({stream({})}, "N/A")).error_text(), "Orvy could not read that file's length.");
  EXPECT_EQ(probe_report(report({stream({})}, 12)).error_text(), "Orvy could not read that file's length.");
  // Written directly, because probe_report would dump a Json value and so always produce valid
  // JSON.
  testing::write_file(report_, "{not json");
  EXPECT_TRUE(t_.call("probe_video", {{"path", video_.string()}}).error_text().starts_with("unreadable ffprobe output: "));
}

TEST_F(FakeFfprobe, Raw360Rules) {
  const std::string refusal = "This is 360 footage straight from the camera";
  Json lens = stream({{"width", 2880}, {"height", 2880}});
  Json wide = stream({{"width", 5760}, {"height", 2880}});
  Json spherical = stream({{"width", 5760}, {"height", 2880},
                           {"side_data_list", {{{"side_data_type", "Spherical Mapping"}}}}});
  // Returns whether the 360 refusal came back. An error with another text fails the check inside,
  // so a false result cannot hide an unrelated refusal.
  auto refused = [&](std::vector<Json> streams) {
    std::string e = probe_report(report(std::move(streams))).error_text();
    EXPECT_TRUE(e.empty() || e.starts_with(refusal)) << e;
    return e.starts_with(refusal);
  };

  EXPECT_TRUE(refused({lens, lens}));  // two square lenses, no trailer needed
  // Two squares of different sizes, 2880 and 1440, are not a lens pair, and neither is a square
  // beside a 1920x1080 picture.
  EXPECT_FALSE(refused({lens, stream({{"width", 1440}, {"height", 1440}})}));
  EXPECT_FALSE(refused({lens, stream({})}));
  EXPECT_FALSE(refused({wide}));  // without the camera's trailer
  EXPECT_FALSE(refused({lens}));
  Json covered = stream({{"disposition", {{"attached_pic", 1}}}, {"width", 2880}, {"height", 2880}});
  EXPECT_FALSE(refused({lens, covered}));  // the cover picture is no lens

  // From here on the file ends with the trailer, so the checks that need a file without it must
  // stay above. With it, one 5760x2880 or one 2880x2880 picture is enough for a refusal, unless
  // the stream carries Spherical Mapping side data; a 1920x1080 picture still passes.
  testing::write_file(video_, "camera data" + std::string("8db42d694ccc418790edff439fe026bf"));
  EXPECT_TRUE(refused({wide}));
  EXPECT_TRUE(refused({lens}));
  EXPECT_FALSE(refused({spherical}));
  EXPECT_FALSE(refused({stream({})}));
}

TEST_F(FakeFfprobe, FfprobeFailures) {
  // The spaces around the message show that the error output is trimmed before it goes into the
  // brackets.
  set_body("echo '  Invalid data found when processing input ' >&2; exit 1");
  EXPECT_EQ(probe_report(Json()).error_text(), "That file could not be read. (Invalid data found when processing input)");
  set_body("exit 1");
  EXPECT_EQ(probe_report(Json()).error_text(), "That file could not be read. ()");
  // The shell kills itself, so the process ends by a signal and not with an exit code, which leads
  // to a different message that still carries the error output.
  set_body("echo crashed >&2; kill -9 $$");
  EXPECT_EQ(probe_report(Json()).error_text(), "ffprobe at ffprobe was stopped before it could run: crashed");
}

}  // namespace
}  // namespace orvy::media
