#include "render/cut_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/process.h"
#include "files.h"
#include "media_tools.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;
using namespace std::string_literals;

constexpr int kW = 160, kH = 96, kFps = 25;

// The grey level of source frame n as it is read back in full range: one
// step every frame, repeating every 15 frames, so a picture one frame early
// or late reads 9 levels off. All stay well below the white of a caption or
// the progress bar.
int level_of_frame(long n) { return static_cast<int>(std::lround(8 * (n % 15) * 255.0 / 219.0)); }

// Decoded grey pictures of `video`.
std::vector<std::string> grey_frames(const fs::path& video) {
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"};
  auto r = run_captured(grab);
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  std::vector<std::string> frames;
  if (!r) return frames;
  const size_t size = static_cast<size_t>(kW) * kH;
  for (size_t at = 0; at + size <= r->out.size(); at += size) frames.push_back(r->out.substr(at, size));
  return frames;
}

double stream_length(const fs::path& video, const std::string& which) {
  ProcessOptions probe;
  probe.argv = {"ffprobe", "-v", "error", "-select_streams", which, "-show_entries", "stream=duration", "-of", "csv=p=0",
                video.string()};
  auto r = run_captured(probe);
  return r && r->status.success() ? std::atof(r->out.c_str()) : -1;
}

// What a render of `video` needs: the ffmpeg to run, and the video probed as
// its source. Use under ASSERT_NO_FATAL_FAILURE.
void prepare_source(const fs::path& video, fs::path& ffmpeg, Source& src) {
  auto found = find_media_tool("ffmpeg");
  auto ffprobe = find_media_tool("ffprobe");
  ASSERT_TRUE(found && ffprobe);
  auto facts = probe_video(*ffprobe, video);
  ASSERT_TRUE(facts) << facts.error();
  ffmpeg = *found;
  src = Source{.path = video, .file_hash = "", .facts = *facts};
}

// The mean level of the picture's middle, away from captions and the bar.
int middle_level(const std::string& f) {
  long sum = 0, n = 0;
  for (int y = kH / 3; y < 2 * kH / 3; ++y)
    for (int x = kW / 4; x < 3 * kW / 4; ++x, ++n) sum += static_cast<unsigned char>(f[y * kW + x]);
  return static_cast<int>(sum / n);
}

// White pixels in rows [y0, y1).
int white_in_rows(const std::string& f, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < kW; ++x) n += static_cast<unsigned char>(f[y * kW + x]) > 200;
  return n;
}

// Captions of one white block over the top 30 rows from `from_s` to `to_s`
// (the cut's seconds), drawn with no font; `tags` go before the drawing.
void write_block_captions(const fs::path& path, double from_s, double to_s, const std::string& tags) {
  auto clock = [](double t) {
    const long cs = std::lround(t * 100);
    return fmt::format("0:{:02}:{:02}.{:02}", cs / 6000, cs / 100 % 60, cs % 100);
  };
  const std::string script = fmt::format(
      "[Script Info]\nScriptType: v4.00+\nPlayResX: {0}\nPlayResY: {1}\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\n"
      "Style: Block,Sans,20,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,{2},{3},Block,,0,0,0,,{{\\pos(0,0){4}\\p1}}m 0 0 l {0} 0 {0} 30 0 30{{\\p0}}\n",
      kW, kH, clock(from_s), clock(to_s), tags);
  EXPECT_TRUE(write_file_atomically(path, script));
}

// A cut of many moments is rendered in parts side by side and joined: each
// moment still opens on its own first frame, the sound ends with the
// pictures, and the captions and the progress bar keep the whole cut's clock
// in every part.
TEST(RenderCut, ManyMomentsKeepTheirFramesTheirSoundAndTheCutsClock) {
  ScratchDir dir;
  // Keyframes every 2 s, so most moments start between keyframes.
  auto src_path = testing::make_video(
      dir.path() / "count.mp4",
      fmt::format("color=c=black:s={}x{}:r={}:d=12,geq=lum='16+8*mod(N\\,15)':cb=128:cr=128", kW, kH, kFps),
      "sine=frequency=440:duration=12", {"-g", "50", "-crf", "4"});
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));

  // Starts and lengths on whole frames (40 ms), some lengths odd.
  const std::vector<std::pair<double, double>> moments = {{0.52, 0.80}, {2.20, 0.64}, {3.96, 1.00},
                                                          {5.08, 0.72}, {6.48, 0.88}, {8.04, 0.60},
                                                          {9.36, 0.96}, {10.64, 0.84}};
  std::vector<RenderPiece> pieces;
  double total = 0;
  for (auto [start, length] : moments) {
    pieces.push_back({.src = &src, .start_s = start, .length_s = length, .aim = {}, .aim_fps = 0, .mark = {}});
    total += length;
  }
  // Captions that stay the same through each event are drawn ahead as
  // pictures; with a tag that could change them within an event (a fade,
  // here of no length), ffmpeg's subtitle filter draws them on every frame.
  for (const char* tags : {"", "\\fad(0,0)"}) {
    SCOPED_TRACE(*tags ? "drawn by the subtitle filter" : "drawn ahead");
    // A caption shown during the sixth moment only (in the cut's own time): a
    // white block over the top rows, drawn with no font.
    double sixth = 0;
    for (size_t k = 0; k < 5; ++k) sixth += moments[k].second;
    // Between frames (every 40 ms), so that a change drawn a frame early or
    // late shows.
    const double shown_from = sixth + 0.13, shown_to = sixth + 0.53;
    const fs::path ass = dir.path() / "captions.ass";
    write_block_captions(ass, shown_from, shown_to, tags);
    RenderOptions o;
    o.captions_path = ass.string();
    o.progress_bar = true;
    o.fade_length = 0.0;  // plain joins: every frame shows its level
    const fs::path out = dir.path() / "cut.mp4";
    double seen = 0;
    // The parts are made in the work folder's scratch, not beside the cut.
    const char* had = std::getenv("ORVY_WORK_DIR");
    const std::optional<std::string> work_before = had ? std::optional<std::string>(had) : std::nullopt;
    ::setenv("ORVY_WORK_DIR", (dir.path() / "work").c_str(), 1);
    auto r = render_cut(ffmpeg, pieces, o, "fill", out, [&](double t) { seen = std::max(seen, t); });
    if (work_before) ::setenv("ORVY_WORK_DIR", work_before->c_str(), 1);
    else ::unsetenv("ORVY_WORK_DIR");
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(seen, total / 2);
    // Nothing made on the way is left beside the cut.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);  // the source, the captions and the cut

    auto frames = grey_frames(out);
    long want = 0;
    for (auto [start, length] : moments) want += std::lround(length * kFps);
    ASSERT_EQ(static_cast<long>(frames.size()), want);
    EXPECT_NEAR(stream_length(out, "a:0"), stream_length(out, "v:0"), 0.03);

    size_t i = 0;
    const int bar_rows = std::max(4, kH / 120);
    for (size_t k = 0; k < moments.size(); ++k) {
      const long first = std::lround(moments[k].first * kFps), count = std::lround(moments[k].second * kFps);
      for (long j = 0; j < count; ++j, ++i) {
        const auto& f = frames[i];
        EXPECT_NEAR(middle_level(f), level_of_frame(first + j), 3) << "moment " << k << ", frame " << j;
        // The bar has grown with the cut's time.
        const double t = static_cast<double>(i) / kFps;
        const int bar = white_in_rows(f, kH - bar_rows, kH) / bar_rows;
        EXPECT_NEAR(bar, t / total * kW, 3.0) << "bar at " << t << " s";
        // The caption shows while its word is said, and only then.
        const int caption = white_in_rows(f, 0, 30);
        if (t > shown_from && t < shown_to) {
          EXPECT_GT(caption, kW * 25) << "no caption at " << t << " s";
        } else {
          EXPECT_EQ(caption, 0) << "a caption at " << t << " s";
        }
      }
    }
  }
}

// Any text handed to a filter reaches it as it is: each is set as a frame's
// metadata through filter_value and printed back by ffmpeg into a file whose
// name goes through filter_value as well.
TEST(FilterValue, AnyTextReachesTheFilterWhole) {
  ScratchDir dir;
  auto ffmpeg = find_media_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg);
  const std::string cases[] = {
      "plain",
      "it's: 50% [vc]; a, b = c",
      "back\\slash \\' and \\:",
      "'",
      "\\",
      "  blanks around  ",
      "tab\there\tand\nline\r\nbreaks\n",
      std::string("nul\0inside", 10),
      "\U0001F600 \u00e9moji \u00fc",
      "\x01\x1f\x7f controls",
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string& text = cases[k];
    const fs::path printed = dir.path() / fmt::format("it's [{}]: a, b; c .txt", k);
    ProcessOptions run;
    run.argv = {ffmpeg->string(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                "color=s=16x16:d=0.04,metadata=mode=add:key=orvy:value=" + filter_value(text) +
                    ",metadata=mode=print:file=" + filter_value(printed.string()),
                "-f", "null", "-"};
    auto r = run_captured(run);
    ASSERT_TRUE(r && r->status.success()) << k << ": " << (r ? r->err : r.error());
    FILE* f = std::fopen(printed.c_str(), "rb");
    ASSERT_TRUE(f) << k;
    std::string got;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    std::fclose(f);
    const size_t at = got.find("orvy=");
    ASSERT_NE(at, std::string::npos) << k << ": " << got;
    got = got.substr(at + 5);
    ASSERT_TRUE(got.ends_with("\n")) << k;
    got.pop_back();
    std::string want = text;
    std::erase(want, '\0');
    EXPECT_EQ(got, want) << "case " << k;
  }
}

// A hook line of any text is drawn: the NUL of a title, the graph's own
// characters and line breaks cannot break the filter graph.
TEST(RenderCut, AHookOfAnyTextIsDrawn) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4", fmt::format("testsrc2=s={}x{}:r={}:d=1", kW, kH, kFps),
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  std::vector<RenderPiece> pieces = {{.src = &src, .start_s = 0, .length_s = 0.6, .aim = {}, .aim_fps = 0, .mark = {}}};
  RenderOptions o;
  o.hook_text = "Big\0day [vc]; it's: 50%,\nok\\"s;
  const fs::path out = dir.path() / "hooked.mp4";
  auto r = render_cut(ffmpeg, pieces, o, "fill", out, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(stream_length(out, "v:0"), 0.6, 0.05);
}

// A render in parts keeps its scratch files beside the cut under names that
// fit the file system, however long the cut's own name is.
TEST(RenderCut, ALongNameStillRendersInParts) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4", fmt::format("testsrc2=s={}x{}:r={}:d=3", kW, kH, kFps),
                                      "sine=frequency=440:duration=3");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  std::vector<RenderPiece> pieces;
  for (int k = 0; k < 6; ++k)
    pieces.push_back({.src = &src, .start_s = 0.4 * k, .length_s = 0.4, .aim = {}, .aim_fps = 0, .mark = {}});
  const fs::path out = dir.path() / (std::string(246, 'x') + ".mp4");  // 250 bytes
  auto r = render_cut(ffmpeg, pieces, RenderOptions{}, "fill", out, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(stream_length(out, "v:0"), 2.4, 0.1);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the source and the cut
}

// An ffmpeg that cannot read the captions drawn ahead (one before 5.1 reads
// no QOI pictures) still draws them: the run is made again with the
// subtitle filter drawing the script.
TEST(RenderCut, CaptionsShowWhenFfmpegCannotReadThemDrawnAhead) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4",
                                      fmt::format("color=c=black:s={}x{}:r={}:d=2", kW, kH, kFps),
                                      "sine=frequency=440:duration=2");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  const fs::path older = dir.path() / "ffmpeg";
  ASSERT_TRUE(write_file_atomically(
      older, fmt::format("#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in *.ffconcat) echo 'Invalid data found' >&2; "
                         "exit 1;; esac; done\nexec '{}' \"$@\"\n",
                         ffmpeg.string())));
  fs::permissions(older, fs::perms::owner_all);
  const fs::path ass = dir.path() / "captions.ass";
  write_block_captions(ass, 0.53, 1.13, "");
  RenderOptions o;
  o.captions_path = ass.string();
  const char* had = std::getenv("ORVY_WORK_DIR");
  const std::optional<std::string> work_before = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("ORVY_WORK_DIR", (dir.path() / "work").c_str(), 1);
  const fs::path out = dir.path() / "cut.mp4";
  auto r = render_cut(older, {{.src = &src, .start_s = 0, .length_s = 1.6, .aim = {}, .aim_fps = 0, .mark = {}}}, o,
                      "fill", out, nullptr);
  if (work_before) ::setenv("ORVY_WORK_DIR", work_before->c_str(), 1);
  else ::unsetenv("ORVY_WORK_DIR");
  ASSERT_TRUE(r) << r.error();
  auto frames = grey_frames(out);
  ASSERT_EQ(frames.size(), 40u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const double t = static_cast<double>(i) / kFps;
    const int caption = white_in_rows(frames[i], 0, 30);
    if (t > 0.53 && t < 1.13) {
      EXPECT_GT(caption, kW * 25) << "no caption at " << t << " s";
    } else {
      EXPECT_EQ(caption, 0) << "a caption at " << t << " s";
    }
  }
}

}  // namespace
}  // namespace orvy::worker
