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

// Decoded grey pictures of `video`, `w`×`h` each.
std::vector<std::string> grey_frames(const fs::path& video, int w = kW, int h = kH) {
  ProcessOptions grab;
  grab.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-f", "rawvideo", "-pix_fmt", "gray", "-"};
  auto r = run_captured(grab);
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  std::vector<std::string> frames;
  if (!r) return frames;
  const size_t size = static_cast<size_t>(w) * h;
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

// Runs render_cut with the work folder in `dir` (where its scratch goes).
Result<void> render_in(const fs::path& dir, const fs::path& ffmpeg, const std::vector<RenderPiece>& pieces,
                       const RenderOptions& o, const std::string& frame, const fs::path& out,
                       const std::function<void(double)>& on_time = nullptr) {
  const char* had = std::getenv("ORVY_WORK_DIR");
  const std::optional<std::string> work_before = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("ORVY_WORK_DIR", (dir / "work").c_str(), 1);
  auto r = render_cut(ffmpeg, pieces, o, frame, out, on_time);
  if (work_before) ::setenv("ORVY_WORK_DIR", work_before->c_str(), 1);
  else ::unsetenv("ORVY_WORK_DIR");
  return r;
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

// Captions of one white block over rows 66 to 90 from `from_s` to `to_s`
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
      "Dialogue: 0,{2},{3},Block,,0,0,0,,{{\\pos(0,0){4}\\p1}}m 0 66 l {0} 66 {0} 90 0 90{{\\p0}}\n",
      kW, kH, clock(from_s), clock(to_s), tags);
  EXPECT_TRUE(write_file_atomically(path, script));
}

// A cut of many moments has its pictures and its sound made apart, each fed
// the moments one after another, and then joined: each moment still opens on
// its own first frame, the sound ends with the pictures, and the captions
// and the progress bar keep the whole cut's clock.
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
    o.highlight = "white";
    o.fade_length = 0.0;  // plain joins: every frame shows its level
    const fs::path out = dir.path() / "cut.mp4";
    double seen = 0;
    // The pictures and the sound are made in the work folder's scratch, not
    // beside the cut.
    auto r = render_in(dir.path(), ffmpeg, pieces, o, "fill", out, [&](double t) { seen = std::max(seen, t); });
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
    const int bar_rows = std::max(3, static_cast<int>(std::lround(kH * 0.005)));
    for (size_t k = 0; k < moments.size(); ++k) {
      const long first = std::lround(moments[k].first * kFps), count = std::lround(moments[k].second * kFps);
      for (long j = 0; j < count; ++j, ++i) {
        const auto& f = frames[i];
        EXPECT_NEAR(middle_level(f), level_of_frame(first + j), 3) << "moment " << k << ", frame " << j;
        // The bar has grown with the cut's time.
        const double t = static_cast<double>(i) / kFps;
        const int bar = white_in_rows(f, 0, bar_rows - 1) / (bar_rows - 1);
        EXPECT_NEAR(bar, t / total * kW, 3.0) << "bar at " << t << " s";
        // The caption shows while its word is said, and only then.
        const int caption = white_in_rows(f, 66, 90);
        if (t > shown_from && t < shown_to) {
          EXPECT_GT(caption, kW * 20) << "no caption at " << t << " s";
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

// A cut of many moments made apart and joined is made whatever the length
// of its own name, and leaves nothing beside it.
TEST(RenderCut, ALongNameStillRendersAManyMomentCut) {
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
  const fs::path out = dir.path() / "cut.mp4";
  auto r = render_in(dir.path(), older, {{.src = &src, .start_s = 0, .length_s = 1.6, .aim = {}, .aim_fps = 0, .mark = {}}},
                     o, "fill", out);
  ASSERT_TRUE(r) << r.error();
  auto frames = grey_frames(out);
  ASSERT_EQ(frames.size(), 40u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const double t = static_cast<double>(i) / kFps;
    const int caption = white_in_rows(frames[i], 66, 90);
    if (t > 0.53 && t < 1.13) {
      EXPECT_GT(caption, kW * 20) << "no caption at " << t << " s";
    } else {
      EXPECT_EQ(caption, 0) << "a caption at " << t << " s";
    }
  }
}

// Pixels brighter than `level` in columns [x0, x1) and rows [y0, y1) of a
// `w` wide picture.
int bright_in(const std::string& f, int w, int x0, int x1, int y0, int y1, int level = 128) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += static_cast<unsigned char>(f[static_cast<size_t>(y) * w + x]) > level;
  return n;
}

// The mean level of rows [y0, y1) of a `w` wide picture.
int mean_of_rows(const std::string& f, int w, int y0, int y1) {
  long sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) sum += static_cast<unsigned char>(f[static_cast<size_t>(y) * w + x]);
  return static_cast<int>(sum / (static_cast<long>(y1 - y0) * w));
}

// A picture file (its type by its name) of one frame of a lavfi source.
void make_picture(const fs::path& where, const std::string& source) {
  ProcessOptions make;
  make.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", where.string()};
  auto r = run_captured(make);
  ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
}

// The longest hook line a clip keeps (120 characters, one word of 34
// letters among them) and the longest end card line (80 characters, one
// word of 45) are wrapped and made smaller until every glyph lies inside
// the tall picture's margins: nothing is drawn in its outer twentieths. The
// hook shows on a white box over the first 3 s only; the end line on the
// card after the moments, under the logo or in the middle.
TEST(RenderCut, TheLongestWordsStayInsideATallPicture) {
  ScratchDir dir;
  constexpr int w = 360, h = 640;
  auto src_path = testing::make_video(dir.path() / "dark.mp4", "color=c=0x202028:s=640x360:r=25:d=5",
                                      "sine=frequency=440:duration=5");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  const fs::path logo = dir.path() / "logo.png";
  ASSERT_NO_FATAL_FAILURE(make_picture(logo, "color=c=0x7ec487:s=48x48"));

  const std::string hook =
      "Would you marry a man like him? Supercalifragilisticexpialidocious is what they said, all of them, at the "
      "door that day.";
  const std::string end = "Follow along: Pneumonoultramicroscopicsilicovolcanoconiosis and more";
  ASSERT_EQ(hook.size(), 120u);
  // The second is cut from six moments, rendered in parts side by side: the
  // hook is drawn in the first part, the end line in the last.
  struct Case {
    const char* hook_place;
    bool with_logo;
    int moments;
  };
  for (const Case c : {Case{"top", true, 1}, Case{"middle", false, 6}}) {
    SCOPED_TRACE(c.hook_place);
    RenderOptions o;
    o.format = "9:16";
    o.hook_text = hook;
    o.hook_place = c.hook_place;
    o.end_card = "subscribe";
    o.end_text = end + std::string(80 - end.size(), '!');
    if (c.with_logo) {
      o.logo = logo.string();
      o.logo_corner = "top-right";
    }
    const fs::path out = dir.path() / "worded.mp4";
    std::vector<RenderPiece> pieces;
    for (int k = 0; k < c.moments; ++k)
      pieces.push_back({.src = &src, .start_s = 3.6 / c.moments * k, .length_s = 3.6 / c.moments, .aim = {},
                        .aim_fps = 0, .mark = {}});
    auto r = render_in(dir.path(), ffmpeg, pieces, o, "centre", out);
    ASSERT_TRUE(r) << r.error();
    auto frames = grey_frames(out, w, h);
    ASSERT_EQ(frames.size(), static_cast<size_t>((3.6 + kEndCardSeconds) * 25));
    const int edge = w / 20;
    for (size_t i = 0; i < frames.size(); ++i) {
      const double t = i / 25.0;
      const auto& f = frames[i];
      SCOPED_TRACE(fmt::format("at {:.2f} s", t));
      // The logo's corner (the top right, above row 80) is left out.
      const int logo_rows = c.with_logo ? 80 : 0;
      EXPECT_EQ(bright_in(f, w, 0, edge, 0, h) + bright_in(f, w, w - edge, w, logo_rows, h), 0) << "text at the edges";
      const int words = bright_in(f, w, edge, w / 2, 0, h) + bright_in(f, w, w / 2, w - edge, logo_rows, h);
      if (t < 2.96) {
        EXPECT_GT(words, w * 2) << "no hook box";
      } else if (t > 3.04 && t < 3.56) {
        EXPECT_EQ(words, 0) << "the hook stayed";
      } else if (t > 3.64) {
        EXPECT_GT(words, w / 4) << "no end line";
        // The line's place: under the logo, or across the middle.
        const int at = c.with_logo ? h * 62 / 100 : h / 2;
        EXPECT_GT(bright_in(f, w, edge, w - edge, at - 3, at + 3), 0) << "the end line is not at " << at;
      }
    }
  }
}

// A `fit` picture stands whole over a blurred, darker copy of itself that
// fills the bands around it, rather than black bars.
TEST(RenderCut, AFitPictureStandsOverItsBlurredCopy) {
  ScratchDir dir;
  constexpr int w = 180, h = 320;
  auto src_path = testing::make_video(dir.path() / "bright.mp4", "color=c=0xb0b0b0:s=320x180:r=25:d=1",
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  RenderOptions o;
  o.format = "9:16";
  const fs::path out = dir.path() / "fit.mp4";
  auto r = render_in(dir.path(), ffmpeg, {{.src = &src, .start_s = 0, .length_s = 0.8, .aim = {}, .aim_fps = 0, .mark = {}}},
                     o, "fit", out);
  ASSERT_TRUE(r) << r.error();
  auto frames = grey_frames(out, w, h);
  ASSERT_FALSE(frames.empty());
  const auto& f = frames[frames.size() / 2];
  // The picture is a band about 101 rows high across the middle.
  const int picture = mean_of_rows(f, w, h / 2 - 40, h / 2 + 40);
  const int above = mean_of_rows(f, w, 0, h / 5), below = mean_of_rows(f, w, h - h / 5, h);
  EXPECT_GT(picture, 150);
  for (int band : {above, below}) {
    EXPECT_GT(band, 60) << "a black band";
    EXPECT_NEAR(band, picture * 0.7, 20) << "the band is not the picture darkened";
  }
}

// A `fit` picture of the frame's own shape fills it: the same pixels as the
// picture cropped to fill the frame, to the moment's last frame, with no
// copy under it (laid over one, the last frame showed the picture before).
TEST(RenderCut, AFitPictureOfTheFramesShapeIsThePictureAlone) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "pattern.mp4", "testsrc2=s=320x180:r=25:d=1",
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  const std::vector<RenderPiece> pieces = {{.src = &src, .start_s = 0.2, .length_s = 0.6, .aim = {}, .aim_fps = 0, .mark = {}}};
  std::vector<std::vector<std::string>> seen;
  for (const char* frame : {"fit", "fill"}) {
    const fs::path out = dir.path() / fmt::format("{}.mp4", frame);
    auto r = render_in(dir.path(), ffmpeg, pieces, RenderOptions{}, frame, out);
    ASSERT_TRUE(r) << r.error();
    seen.push_back(grey_frames(out, 320, 180));
  }
  ASSERT_EQ(seen[0].size(), 15u);
  EXPECT_TRUE(seen[0] == seen[1]) << "the fitted picture differs from the picture filling the frame";
}

// A `fit` picture of another shape than the frame shows, over its blurred
// copy, each of its own frames in turn to the moment's last, whether the
// moments are read in one run or fed one after another (laid over the copy,
// each moment's last frame showed the picture before it).
TEST(RenderCut, AFitPictureOverItsCopyKeepsEveryFrame) {
  ScratchDir dir;
  constexpr int w = 180, h = 320;
  auto src_path = testing::make_video(
      dir.path() / "count.mp4", fmt::format("color=c=black:s=320x180:r={}:d=6,geq=lum='16+8*mod(N\\,15)':cb=128:cr=128", kFps),
      "sine=frequency=440:duration=6", {"-g", "50", "-crf", "4"});
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  RenderOptions o;
  o.format = "9:16";
  o.fade_length = 0.0;
  const std::vector<std::pair<double, double>> all = {{0.52, 0.44}, {1.60, 0.36}, {2.84, 0.40}, {4.04, 0.48}};
  for (size_t count : {size_t{1}, all.size()}) {
    SCOPED_TRACE(fmt::format("{} moments", count));
    std::vector<RenderPiece> pieces;
    for (size_t k = 0; k < count; ++k)
      pieces.push_back({.src = &src, .start_s = all[k].first, .length_s = all[k].second, .aim = {}, .aim_fps = 0, .mark = {}});
    const fs::path out = dir.path() / fmt::format("fit{}.mp4", count);
    auto r = render_in(dir.path(), ffmpeg, pieces, o, "fit", out);
    ASSERT_TRUE(r) << r.error();
    const auto frames = grey_frames(out, w, h);
    size_t i = 0;
    for (size_t k = 0; k < count; ++k) {
      const long first = std::lround(all[k].first * kFps), length = std::lround(all[k].second * kFps);
      for (long j = 0; j < length; ++j, ++i) {
        ASSERT_LT(i, frames.size());
        // The picture is a band about 101 rows high across the middle.
        EXPECT_NEAR(mean_of_rows(frames[i], w, h / 2 - 30, h / 2 + 30), level_of_frame(first + j), 3)
            << "moment " << k << ", frame " << j;
      }
    }
    EXPECT_EQ(i, frames.size());
  }
}

// An end card is held only with something on it: a subscribe line, or a
// logo or a line of its own for a logo card. A logo card without either
// adds nothing.
TEST(RenderCut, AnEndCardOnlyWithALogoOrASubscribeLine) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4", fmt::format("color=c=0x808080:s={}x{}:r={}:d=1", kW, kH, kFps),
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  const fs::path logo = dir.path() / "logo.png";
  ASSERT_NO_FATAL_FAILURE(make_picture(logo, "color=c=white:s=32x32"));
  struct Case {
    const char* card;
    bool logo;
    const char* text;
    double length;
  };
  for (const Case c : {Case{"card", false, "", 0.8}, Case{"card", false, "  ", 0.8}, Case{"card", true, "", 2.8},
                       Case{"card", false, "Follow us", 2.8}, Case{"subscribe", false, "", 2.8},
                       Case{"none", true, "Follow us", 0.8}}) {
    SCOPED_TRACE(fmt::format("{} {} and text \"{}\"", c.card, c.logo ? "with a logo" : "without a logo", c.text));
    RenderOptions o;
    o.end_card = c.card;
    o.end_text = c.text;
    if (c.logo) {
      o.logo = logo.string();
      o.logo_corner = "bottom-right";
    }
    const fs::path out = dir.path() / "carded.mp4";
    auto r = render_in(dir.path(), ffmpeg, {{.src = &src, .start_s = 0, .length_s = 0.8, .aim = {}, .aim_fps = 0, .mark = {}}},
                       o, "fill", out);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NEAR(stream_length(out, "v:0"), c.length, 0.05);
    if (c.length > 1 && c.logo) {
      // On the card: the last picture under a dark veil, the logo in the
      // middle and not in its corner.
      auto frames = grey_frames(out);
      ASSERT_GT(frames.size(), 30u);
      const auto& card = frames.back();
      EXPECT_LT(mean_of_rows(card, kW, 0, kH / 5), 70) << "no veil";
      EXPECT_GT(bright_in(card, kW, kW / 2 - 4, kW / 2 + 4, kH * 42 / 100 - 4, kH * 42 / 100 + 4, 200), 40);
      EXPECT_EQ(bright_in(card, kW, kW - 12, kW, kH - 12, kH, 200), 0);
      // Before it, the logo in its corner, a little see-through.
      const auto& moment = frames[5];
      EXPECT_GT(bright_in(moment, kW, kW - 12, kW - 8, kH - 12, kH - 8, 200), 10);
    }
    if (c.length > 1 && !c.logo) {
      // The card's line, white across the middle of the veil, and nothing
      // over the picture before it.
      auto frames = grey_frames(out);
      ASSERT_GT(frames.size(), 30u);
      EXPECT_GT(bright_in(frames.back(), kW, 0, kW, kH / 2 - 6, kH / 2 + 6, 200), 10) << "no line on the card";
      EXPECT_EQ(bright_in(frames[5], kW, 0, kW, 0, kH, 200), 0);
    }
  }
}

// A logo is checked from its header before ffmpeg decodes it whole: a
// picture that claims more than Orvy draws, or whose size cannot be read,
// stops the render with a sentence before ffmpeg starts; a WebP logo of an
// ordinary size is drawn.
TEST(RenderCut, ALogoPictureIsCheckedBeforeItIsDecoded) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4", fmt::format("color=c=0x808080:s={}x{}:r={}:d=1", kW, kH, kFps),
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  // A PNG of a few dozen bytes that claims 16000 x 16000 pixels.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  write_file_atomically(dir.path() / "huge.png", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(16000) +
                                                   be32(16000) + std::string("\x08\x06\0\0\0\0\0\0\0", 9) +
                                                   be32(0) + "IEND" + be32(0));
  write_file_atomically(dir.path() / "notes.png", "not a picture at all");
  ASSERT_NO_FATAL_FAILURE(make_picture(dir.path() / "wide.webp", "color=c=white:s=5000x2000"));
  ASSERT_NO_FATAL_FAILURE(make_picture(dir.path() / "logo.webp", "color=c=white:s=32x32"));
  const std::string unreadable = "Orvy can't read the size of the logo picture. Choose a PNG, JPEG or WebP picture as the logo.";
  auto too_large = [](int w, int h) {
    return fmt::format("The logo picture is {} \u00d7 {} pixels, larger than Orvy draws a logo (4096 pixels a side at "
                       "most). Choose a smaller picture as the logo.", w, h);
  };
  struct Case {
    const char* logo;
    const char* card;
    std::string error;  // "" when it renders
  };
  for (const Case& c : {Case{"huge.png", "none", too_large(16000, 16000)}, Case{"huge.png", "card", too_large(16000, 16000)},
                       Case{"notes.png", "none", unreadable}, Case{"wide.webp", "none", too_large(5000, 2000)},
                       Case{"logo.webp", "card", ""}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.logo, c.card));
    RenderOptions o;
    o.logo = (dir.path() / c.logo).string();
    o.logo_corner = "bottom-right";
    o.end_card = c.card;
    const fs::path out = dir.path() / "logo.mp4";
    auto r = render_in(dir.path(), ffmpeg, {{.src = &src, .start_s = 0, .length_s = 0.8, .aim = {}, .aim_fps = 0, .mark = {}}},
                       o, "fill", out);
    EXPECT_EQ(r ? "" : r.error(), c.error);
    if (!c.error.empty()) {
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// The progress bar runs along the top in the look's highlight colour.
TEST(RenderCut, TheProgressBarRunsAlongTheTopInTheHighlightColour) {
  ScratchDir dir;
  auto src_path = testing::make_video(dir.path() / "src.mp4", fmt::format("color=c=black:s={}x{}:r={}:d=1", kW, kH, kFps),
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  RenderOptions o;
  o.progress_bar = true;
  o.highlight = "#ff0000";
  const fs::path out = dir.path() / "bar.mp4";
  auto r = render_in(dir.path(), ffmpeg, {{.src = &src, .start_s = 0, .length_s = 0.8, .aim = {}, .aim_fps = 0, .mark = {}}},
                     o, "fill", out);
  ASSERT_TRUE(r) << r.error();
  const std::string got = testing::frame_rgb(out, 0.6);
  ASSERT_EQ(got.size(), static_cast<size_t>(kW) * kH * 3);
  auto px = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * kW + x) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(got[at]), static_cast<unsigned char>(got[at + 1]),
                              static_cast<unsigned char>(got[at + 2])};
  };
  const auto on = px(4, 1), past = px(kW - 4, 1), below = px(4, kH - 2);
  EXPECT_GT(on[0], 180);
  EXPECT_LT(on[1], 80);
  EXPECT_LT(past[0], 40) << "the bar ran ahead of the time";
  EXPECT_LT(below[0], 40) << "a bar at the foot";
}

// The featured person's arrow stands over them as the picture is framed: in
// a fitted picture, inside the picture's band rather than at the same share
// of the whole frame; in a cropped one, where the crop has moved them.
TEST(RenderCut, TheArrowPointsAtThePersonAsThePictureIsFramed) {
  ScratchDir dir;
  constexpr int w = 180, h = 320;
  // A wide black picture with a white figure near its top, a little right of the middle.
  auto src_path = testing::make_video(dir.path() / "figure.mp4",
                                      "color=c=black:s=320x180:r=25:d=1,drawbox=x=150:y=20:w=40:h=70:color=white:t=fill",
                                      "sine=frequency=440:duration=1");
  fs::path ffmpeg;
  Source src;
  ASSERT_NO_FATAL_FAILURE(prepare_source(src_path, ffmpeg, src));
  const std::array<double, 4> figure = {150 / 320.0, 20 / 180.0, 190 / 320.0, 90 / 180.0};  // x0, y0, x1, y1
  struct Case {
    const char* frame;
    double x, tip;  // where the arrow must point, in the frame's pixels
  };
  // Fitted: the picture is 180 × 101.25 across the middle (from row 109.4).
  // Cropped: 101.25 of its 320 columns from column 109.4, 1.78 times larger.
  const double fit_top = (h - 180 * 180.0 / 320) / 2, crop_k = h / 180.0, crop_x = (320 - 180 * 180.0 / 320) / 2;
  for (const Case c : {Case{"fit", 170 * 180.0 / 320, fit_top + 20 * 180.0 / 320},
                       Case{"centre", (170 - crop_x) * crop_k, 20 * crop_k}}) {
    SCOPED_TRACE(c.frame);
    RenderOptions o;
    o.format = "9:16";
    const fs::path out = dir.path() / "marked.mp4";
    auto r = render_in(dir.path(), ffmpeg,
                       {{.src = &src, .start_s = 0, .length_s = 0.8, .aim = {}, .aim_fps = 0, .mark = figure}}, o,
                       c.frame, out);
    ASSERT_TRUE(r) << r.error();
    const std::string got = testing::frame_rgb(out, 0.4);
    ASSERT_EQ(got.size(), static_cast<size_t>(w) * h * 3);
    // The yellow pixels: the arrow.
    int x0 = w, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t at = (static_cast<size_t>(y) * w + x) * 3;
        const int red = static_cast<unsigned char>(got[at]), green = static_cast<unsigned char>(got[at + 1]),
                  blue = static_cast<unsigned char>(got[at + 2]);
        if (red > 170 && green > 150 && blue < 110) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
      }
    ASSERT_GE(x1, 0) << "no arrow";
    EXPECT_NEAR((x0 + x1) / 2.0, c.x, 4) << "the arrow is not over the figure";
    EXPECT_NEAR(y1 + 1, c.tip, 4) << "the arrow's point is not at the figure's top";
  }
}

}  // namespace
}  // namespace orvy::worker
