// Finding ffmpeg and ffprobe (ORVY_FFMPEG_DIR first, then absolute PATH
// entries), and probing a video once while it stays the same.
#include "media_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "core/paths.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name), old_(env_var(name)) { set(value); }
  ~EnvOverride() { set(old_); }

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_, v->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

fs::path fake_tool(const fs::path& dir, const char* name) {
  fs::create_directories(dir);
  fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\nexit 0\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(FindMediaTool, ShippedFolderThenAbsolutePathEntries) {
  testing::ScratchDir dir;
  fs::path shipped = fake_tool(dir.path() / "shipped", "ffprobe");
  fs::path on_path = fake_tool(dir.path() / "bin", "ffprobe");
  fake_tool(dir.path() / "rel", "ffprobe");
  std::ofstream(dir.path() / "bin" / "ffmpeg") << "not executable";

  EnvOverride path("PATH", "rel:" + (dir.path() / "bin").string());
  {
    EnvOverride ffdir("ORVY_FFMPEG_DIR", (dir.path() / "shipped").string());
    EXPECT_EQ(find_media_tool("ffprobe").value(), shipped);
  }
  {
    // A relative folder is never used: not in ORVY_FFMPEG_DIR, not on PATH.
    auto cwd = fs::current_path();
    fs::current_path(dir.path());
    EnvOverride ffdir("ORVY_FFMPEG_DIR", "shipped");
    auto found = find_media_tool("ffprobe");
    fs::current_path(cwd);
    EXPECT_EQ(found.value(), on_path);
  }
  EnvOverride ffdir("ORVY_FFMPEG_DIR", std::nullopt);
  auto missing = find_media_tool("ffmpeg");  // the one on PATH cannot be run
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("sudo apt install ffmpeg"), std::string::npos);
}

// A probe kept for a video answers for it while the video stays as it was,
// without running ffprobe; the video changed, another file, or a kept file
// that does not parse, and ffprobe is run again.
TEST(ProbeVideoKept, AnswersFromWhatWasKeptUntilTheVideoChanges) {
  testing::ScratchDir dir;
  const fs::path video = dir.path() / "a.mp4", kept = dir.path() / "media" / "probe.json";
  auto make = [&](const fs::path& where, const char* size) {
    auto made = ::orvy::testing::make_test_video(where, {.pictures = fmt::format("testsrc2=s={}:r=25:d=1", size)});
    ASSERT_TRUE(made) << made.error();
  };
  ASSERT_NO_FATAL_FAILURE(make(video, "160x90"));
  auto ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffprobe) << ffprobe.error();
  const fs::path no_probe = fake_tool(dir.path() / "bin", "ffprobe");  // answers nothing

  auto first = probe_video_kept(*ffprobe, video, kept);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->width, 160);
  auto again = probe_video_kept(no_probe, video, kept);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->width, 160);
  EXPECT_EQ(again->fps, first->fps);
  EXPECT_EQ(again->duration_s, first->duration_s);

  // Another file is not answered for by this one's report.
  fs::copy_file(video, dir.path() / "b.mp4");
  EXPECT_FALSE(probe_video_kept(no_probe, dir.path() / "b.mp4", kept));

  // The video made again, larger: probed afresh.
  ASSERT_NO_FATAL_FAILURE(make(video, "320x180"));
  EXPECT_FALSE(probe_video_kept(no_probe, video, kept));
  auto changed = probe_video_kept(*ffprobe, video, kept);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->width, 320);
  EXPECT_EQ(probe_video_kept(no_probe, video, kept).value().width, 320);

  // A kept file that does not parse is replaced.
  std::ofstream(kept, std::ios::trunc) << "{\"file\":";
  EXPECT_FALSE(probe_video_kept(no_probe, video, kept));
  ASSERT_TRUE(probe_video_kept(*ffprobe, video, kept));
  EXPECT_EQ(probe_video_kept(no_probe, video, kept).value().height, 180);
}

TEST(ProbeVideoKept, ReadsAnyKeptReportWithoutOverflow) {
  // probe.json is a file anyone may have written: a bit rate beyond any
  // count of bits is the largest count (the video is then never copied as
  // it is), a negative or missing one is none.
  testing::ScratchDir dir;
  const fs::path video = dir.path() / "a.mp4", kept = dir.path() / "probe.json";
  std::ofstream(video) << "not a video";
  struct stat st {};
  ASSERT_EQ(::stat(video.c_str(), &st), 0);
  auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
  const std::string identity = fmt::format(R"({{"dev":{},"ino":{},"size":{},"mtime_ns":{},"ctime_ns":{}}})",
                                           static_cast<unsigned long long>(st.st_dev),
                                           static_cast<unsigned long long>(st.st_ino),
                                           static_cast<long long>(st.st_size), ns(st.st_mtim), ns(st.st_ctim));
  const struct {
    const char* bit_rate;
    long long read;
  } cases[] = {{R"("1e300")", std::numeric_limits<long long>::max()},
               {"1e19", std::numeric_limits<long long>::max()},
               {R"("-5")", 0},
               {"null", 0},
               {R"("2500000")", 2500000}};
  for (const auto& c : cases) {
    std::ofstream(kept, std::ios::trunc)
        << R"({"file":)" << identity
        << R"(,"report":{"streams":[{"codec_type":"video","width":64,"height":48}],"format":{"duration":"2","bit_rate":)"
        << c.bit_rate << "}}}";
    auto facts = probe_video_kept("/nonexistent/ffprobe", video, kept);
    ASSERT_TRUE(facts) << c.bit_rate << ": " << facts.error();
    EXPECT_EQ(facts->bit_rate, c.read) << c.bit_rate;
  }
}

}  // namespace
}  // namespace orvy::worker

namespace orvy::worker {
namespace {

// A feeder writing `frames` raw 8x8 grey pictures of level `level`.
std::vector<std::string> grey_feeder(int level, int frames) {
  return {"-f", "lavfi", "-i", fmt::format("color=c=0x{0:02x}{0:02x}{0:02x}:s=8x8:r=10", level), "-frames:v",
          std::to_string(frames), "-f", "rawvideo", "-pix_fmt", "gray", "pipe:3"};
}

// The feeders' pictures reach the run in their order, each whole, however
// many start ahead; a feeder that fails fails the run with its words.
// A full disk under ffmpeg's output reads as the sentence that says what to
// do, whether the header could not be written (ffmpeg then fails) or only
// the trailer (ffmpeg then ends well, with a file that is not whole).
// A file that is no video, and one gone from its place, are told in a
// sentence that says what to do, not in ffprobe's words.
TEST(ProbeVideo, AFileThatIsNoVideoIsASentence) {
  testing::ScratchDir dir;
  auto ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(ffprobe) << ffprobe.error();
  std::ofstream(dir.path() / "notes.txt") << "not a video\n";
  auto notes = probe_video(*ffprobe, dir.path() / "notes.txt");
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error(),
            "notes.txt isn't a video Orvy can open: it is another kind of file, or a damaged one. Choose a video, "
            "such as an MP4, MOV or MKV file.");
  auto gone = probe_video(*ffprobe, dir.path() / "gone.mp4");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Orvy can't find gone.mp4 any more. Open the video again from where it is now.");
}

TEST(RunFfmpeg, AFullDiskReadsAsItsSentence) {
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  for (const char* format : {"mp4", "matroska"}) {
    auto r = run_ffmpeg(*ffmpeg, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-c:v", "libx264", "-threads", "4",
                                  "-f", format, "-y", "/dev/full"});
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error(), "The disk is full. Free some space, then try again.") << format;
  }
}

TEST(RunFfmpegFed, FeedersPourInTurnAndAFailureTells) {
  testing::ScratchDir dir;
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  const fs::path out = dir.path() / "out.gray";
  const std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "gray", "-video_size", "8x8", "-framerate", "10",
                                         "-i", "pipe:3", "-f", "rawvideo", "-y", out.string()};
  const std::vector<std::pair<int, int>> pieces = {{20, 3}, {90, 1}, {160, 4}, {230, 2}};
  std::vector<std::vector<std::string>> feeders;
  for (auto [level, frames] : pieces) feeders.push_back(grey_feeder(level, frames));
  for (size_t ahead : {1u, 2u, 5u}) {
    SCOPED_TRACE(ahead);
    auto r = run_ffmpeg_fed(*ffmpeg, args, feeders, ahead);
    ASSERT_TRUE(r) << r.error();
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), 64u * 10);
    // Each piece's frames are of one level, brighter than the piece's before.
    size_t at = 0;
    int before = -1;
    for (auto [level, frames] : pieces) {
      const std::string piece = got.substr(at, static_cast<size_t>(64 * frames));
      at += piece.size();
      const int seen = static_cast<unsigned char>(piece[0]);
      EXPECT_EQ(piece, std::string(piece.size(), piece[0])) << "the piece of level " << level;
      EXPECT_GT(seen, before + 20) << "the piece of level " << level;
      before = seen;
    }
  }

  auto broken = feeders;
  broken[2] = {"-i", (dir.path() / "missing.mp4").string(), "-f", "rawvideo", "pipe:3"};
  auto r = run_ffmpeg_fed(*ffmpeg, args, broken, 2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("missing.mp4"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace orvy::worker
