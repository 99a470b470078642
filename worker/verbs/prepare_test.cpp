// The real worker preparing small generated videos: the media folder, the
// manifest and strip geometry the application reads, and the progress lines.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/hash.h"
#include "files.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;

// A missing file gives a null value and malformed text a discarded one, since parsing is told not
// to throw. Neither is an object, so the callers' is_object checks fail for both.
nlohmann::json read_json(const fs::path& p) {
  auto text = read_whole_file(p);
  return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// Width and height of a picture or the first video stream, through ffprobe.
std::pair<int, int> picture_size(const fs::path& p) {
  ProcessOptions opt;
  opt.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
              "json", p.string()};
  auto r = run_captured(opt);
  auto j = r ? nlohmann::json::parse(r->out, nullptr, false) : nlohmann::json();
  // Text that did not parse is not an object either, so this one test covers a failed ffprobe, bad
  // output and a file without a picture. The {0, 0} it gives can't match a real grid in
  // expect_geometry, whose columns and tile sizes must be above zero.
  if (!j.is_object() || !j.contains("streams") || j["streams"].empty()) return {0, 0};
  return {j["streams"][0].value("width", 0), j["streams"][0].value("height", 0)};
}

// Gives one codec name per line in stream order, so comparing the whole string also proves that
// there is no further stream. The exit status isn't looked at: a probe that fails simply gives
// text that doesn't match.
std::string codecs_of(const fs::path& p) {
  ProcessOptions opt;
  opt.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", p.string()};
  auto r = run_captured(opt);
  return r ? r->out : "";
}

// Four-character types of the top-level boxes of an MP4 file's first bytes,
// and of the children of its moov box.
std::pair<std::vector<std::string>, std::vector<std::string>> mp4_boxes(std::string_view b) {
  // MP4 sizes are big-endian: the bytes 00 00 01 20 give 288. Each char goes through uint8_t
  // first, because a signed char of 0x80 or more would otherwise spread its sign over the higher
  // bits.
  auto be32 = [&](size_t i) {
    return (uint32_t(uint8_t(b[i])) << 24) | (uint32_t(uint8_t(b[i + 1])) << 16) | (uint32_t(uint8_t(b[i + 2])) << 8) |
           uint32_t(uint8_t(b[i + 3]));
  };
  std::vector<std::string> top, moov;
  // A box header is 8 bytes, size then type, so the walk stops when fewer are left. That lets it
  // take the head of a file still being written: a box whose body is cut off is still listed.
  for (size_t i = 0; i + 8 <= b.size();) {
    uint32_t size = be32(i);
    std::string type(b.substr(i + 4, 4));
    top.push_back(type);
    // Sizes below 8 are no plain length: 0 means up to the end of the file and 1 that a 64-bit
    // size follows. The type is listed already; going on with 0 would loop for ever.
    if (size < 8) break;
    if (type == "moov")
      for (size_t j = i + 8; j + 8 <= std::min<size_t>(b.size(), i + size);) {
        // The children have the same header layout and start right after moov's own 8 bytes. The
        // loop's bound is the nearer of the box's end and the bytes at hand, as the head of a
        // growing file may stop inside moov.
        uint32_t s = be32(j);
        moov.emplace_back(b.substr(j + 4, 4));
        if (s < 8) break;
        j += s;
      }
    i += size;
  }
  return {top, moov};
}

// Checks one strip geometry against its picture in `folder`; it serves both early.json and the
// manifest's strip. An ASSERT in here leaves only this helper, so the calling test goes on after
// it.
void expect_geometry(const nlohmann::json& g, const fs::path& folder) {
  ASSERT_TRUE(g.is_object()) << g.dump();
  for (const char* k : {"columns", "rows", "tile_width", "tile_height", "count"})
    EXPECT_TRUE(g[k].is_number_unsigned() && g[k].get<int>() > 0) << k << " in " << g.dump();
  ASSERT_TRUE(g["path"].is_string());
  // The path is joined to the media folder by whoever reads it, so it must be a name alone,
  // without folders.
  EXPECT_TRUE(is_bare_file_name(g["path"].get<std::string>()));
  // The parser keeps 1 and 1.0 apart, so a whole number of seconds must still be written with its
  // decimal point to pass.
  EXPECT_TRUE(g["interval_s"].is_number_float() && g["interval_s"].get<double>() > 0);
  // The last row may be partly filled, so the count can be lower than the grid's places but not
  // higher.
  EXPECT_LE(g["count"].get<int>(), g["columns"].get<int>() * g["rows"].get<int>());
  // The picture must be exactly the grid, with no border or gap, because a tile's position is
  // worked out by multiplying its column and row by the tile size.
  auto [w, h] = picture_size(folder / g["path"].get<std::string>());
  EXPECT_EQ(w, g["columns"].get<int>() * g["tile_width"].get<int>());
  EXPECT_EQ(h, g["rows"].get<int>() * g["tile_height"].get<int>());
}

TEST(Prepare, TheEarlyStripShowsTheFrameAtEachTilesTime) {
  ScratchDir dir;
  // Five seconds whose brightness steps up every half second (the early
  // strip's interval for this length), with a keyframe only every 2 s, so
  // that each tile's picture is found by decoding on from a seek.
  fs::path video = make_video(dir.path() / "steps.mp4",
                              "nullsrc=size=320x180:rate=25:duration=5,format=gray,geq=lum='20+floor(T*2)*22'", "",
                              {"-g", "50"});
  auto hash = fingerprint_file(video);
  ASSERT_TRUE(hash);
  fs::path work = dir.path() / "work";
  auto run = run_worker({"prepare", video.string()}, {"ORVY_WORK_DIR=" + work.string()});
  ASSERT_TRUE(run.status.success()) << run.err;
  fs::path folder = work / "media" / *hash;
  auto g = read_json(folder / "early.json");
  // Five seconds at one tile per half second make ten.
  ASSERT_EQ(g["count"], 10) << g.dump();
  const int tw = g["tile_width"].get<int>(), th = g["tile_height"].get<int>();
  ProcessOptions gray;
  gray.argv = {"ffmpeg", "-v", "error", "-i", (folder / "early.jpg").string(), "-f", "rawvideo", "-pix_fmt", "gray",
               "pipe:1"};
  auto pixels = run_captured(gray);
  ASSERT_TRUE(pixels && pixels->status.success());
  // Gray rawvideo is one byte per pixel without padding, so the size is the pixel count. The index
  // below takes the ten tiles to stand in a single row.
  ASSERT_EQ(pixels->out.size(), static_cast<size_t>(10 * tw * th));
  for (int k = 0; k < 10; ++k) {
    // The pixel in the middle of tile k: down th / 2 rows of 10 * tw bytes, then across k tiles
    // and half a tile. The cast keeps brightness above 127 from turning negative.
    int centre = static_cast<uint8_t>(pixels->out[static_cast<size_t>(th / 2) * 10 * tw + k * tw + tw / 2]);
    // Tile 3 is due at 1.5 s, where the source shows 20 + floor(3) * 22 = 86. The tolerance of 6
    // is under half a step of 22, so a picture from the neighbouring step fails.
    EXPECT_NEAR(centre, 20 + 22 * k, 6) << "tile " << k;
  }
}

TEST(Prepare, WritesTheMediaFolderTheApplicationReads) {
  ScratchDir dir;
  fs::path video = make_video(dir.path() / "trip.mp4", "testsrc2=size=320x240:rate=25:duration=3",
                              "sine=frequency=440:duration=3");
  auto hash = fingerprint_file(video);
  ASSERT_TRUE(hash);
  fs::path work = dir.path() / "work";
  auto run = run_worker({"prepare", video.string()}, {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_TRUE(run.plain_lines().empty()) << run.err;  // json mode: every line is a progress record

  fs::path folder = work / "media" / *hash;
  for (const char* f : {"early.json", "early.jpg", "proxy.mp4", "strip.jpg", "peaks.json", "manifest.json"})
    EXPECT_TRUE(fs::is_regular_file(folder / f)) << f;
  EXPECT_FALSE(fs::exists(folder / "proxy.part.mp4"));
  // Written in this order: the early strip first, the manifest last.
  EXPECT_LE(fs::last_write_time(folder / "early.json"), fs::last_write_time(folder / "proxy.mp4"));
  EXPECT_LE(fs::last_write_time(folder / "peaks.json"), fs::last_write_time(folder / "manifest.json"));

  auto m = read_json(folder / "manifest.json");
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["version"], 2);
  EXPECT_EQ(m["proxy"], "proxy.mp4");
  EXPECT_EQ(m["peaks"], "peaks.json");
  EXPECT_EQ(m["rotation"], 0);
  EXPECT_NEAR(m["duration_s"].get<double>(), 3.0, 0.1);
  ASSERT_TRUE(m["peaks_hz"].is_number());
  expect_geometry(m["strip"], folder);
  // Interval times count must cover about the whole video; a second of slack leaves room for
  // rounding to whole tiles.
  EXPECT_NEAR(m["strip"]["interval_s"].get<double>() * m["strip"]["count"].get<int>(), 3.0, 1.0);
  expect_geometry(read_json(folder / "early.json"), folder);

  auto peaks = read_json(folder / "peaks.json");
  ASSERT_TRUE(peaks.is_array());
  // The curve has peaks_hz values for each second, so its length must agree with the 3 s of sound
  // to within three values.
  EXPECT_NEAR(static_cast<double>(peaks.size()), 3.0 * m["peaks_hz"].get<double>(), 3.0);
  for (const auto& v : peaks) EXPECT_TRUE(v.is_number() && v.get<double>() >= 0 && v.get<double>() <= 1) << v;
  EXPECT_GT(peaks[peaks.size() / 2].get<double>(), 0.05);  // the tone is there

  // The proxy plays in the interface's media source: fragmented H.264 + AAC.
  EXPECT_EQ(codecs_of(folder / "proxy.mp4"), "h264\naac\n");
  auto [top, moov] = mp4_boxes(*read_whole_file(folder / "proxy.mp4"));
  // Guards the index below, and asks for at least one box after ftyp and moov.
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(top[1], "moov");
  // An mvex box in moov announces that fragments may follow; a moof box at the top level is such a
  // fragment. Together they tell a fragmented file from an ordinary MP4.
  EXPECT_NE(std::find(moov.begin(), moov.end(), "mvex"), moov.end());
  EXPECT_NE(std::find(top.begin(), top.end(), "moof"), top.end());

  // Progress: the four stage words, in order, fractions within 0..1.
  std::vector<std::string> stages;
  for (const auto& e : run.events()) {
    ASSERT_TRUE(e["stage"].is_string());
    if (e.contains("fraction")) {
      EXPECT_TRUE(e["fraction"].get<double>() >= 0 && e["fraction"].get<double>() <= 1);
    }
    // Only a change of stage is added, so many reports of one stage count once. A stage that came
    // back later would be added again and fail the comparison.
    if (stages.empty() || stages.back() != e["stage"]) stages.push_back(e["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"probe", "proxy", "strip", "peaks"}));
  // Taking the early frames (a seek each) moves the bar frame by frame.
  std::set<double> taking;
  // The set keeps distinct fractions strictly between 0.5 and 1, the part of the probe stage in
  // which the early frames are taken. There must be one per tile; the closing 1.0 is left out.
  for (const auto& e : run.events())
    if (e["stage"] == "probe" && e.value("fraction", 0.0) > 0.5 && e.value("fraction", 0.0) < 1.0) taking.insert(e["fraction"].get<double>());
  EXPECT_EQ(taking.size(), static_cast<size_t>(read_json(folder / "early.json")["count"].get<int>())) << run.err;
}

TEST(Prepare, FramesOnlyTakesTheFirstFramesAndTouchesNothingElse) {
  ScratchDir dir;
  fs::path video = make_video(dir.path() / "a.mp4", "testsrc2=size=160x120:rate=25:duration=4", "");
  fs::path work = dir.path() / "work";
  fs::path folder = work / "media" / *fingerprint_file(video);
  fs::create_directories(folder);
  // Stands for the leftovers of a full run. A frames-only run must leave them alone, which is
  // checked below.
  write_file_atomically(folder / "peaks.part.pcm", "left by a run that was stopped");
  std::vector<std::string> env = {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"};
  auto run = run_worker({"prepare", video.string(), "--frames-only"}, env);
  ASSERT_TRUE(run.status.success()) << run.err;
  expect_geometry(read_json(folder / "early.json"), folder);
  for (const char* f : {"proxy.part.mp4", "proxy.mp4", "strip.jpg", "manifest.json"})
    EXPECT_FALSE(fs::exists(folder / f)) << f;
  EXPECT_TRUE(fs::exists(folder / "peaks.part.pcm"));
  for (const auto& e : run.events()) EXPECT_EQ(e["stage"], "probe");

  // Taken once: a second call finds them.
  auto first = fs::last_write_time(folder / "early.json");
  auto again = run_worker({"prepare", video.string(), "--frames-only"}, env);
  ASSERT_TRUE(again.status.success()) << again.err;
  // An unchanged write time shows that the second call did not write the strip's geometry again.
  EXPECT_EQ(fs::last_write_time(folder / "early.json"), first);
}

TEST(Prepare, SkipsWhatIsDoneUnlessForced) {
  ScratchDir dir;
  fs::path video = make_video(dir.path() / "a.mp4", "testsrc2=size=160x120:rate=25:duration=2", "");
  fs::path work = dir.path() / "work";
  std::vector<std::string> env = {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"};
  ASSERT_TRUE(run_worker({"prepare", video.string()}, env).status.success());
  fs::path manifest = work / "media" / *fingerprint_file(video) / "manifest.json";
  auto first = fs::last_write_time(manifest);

  auto again = run_worker({"prepare", video.string()}, env);
  ASSERT_TRUE(again.status.success()) << again.err;
  EXPECT_EQ(fs::last_write_time(manifest), first);
  // A skipped video still reports the probe stage, but must not enter proxy, strip or peaks.
  for (const auto& e : again.events()) EXPECT_EQ(e["stage"], "probe");

  // Lets the clock move on, so that the strict comparison of write times below can't fail on a
  // coarse file time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto forced = run_worker({"prepare", video.string(), "--force", "--no-hwaccel"}, env);
  ASSERT_TRUE(forced.status.success()) << forced.err;
  EXPECT_GT(fs::last_write_time(manifest), first);
}

TEST(Prepare, RotatedSilentVideo) {
  ScratchDir dir;
  fs::path plain = make_video(dir.path() / "p.mp4", "testsrc2=size=320x180:rate=25:duration=2", "");
  fs::path rotated = dir.path() / "r.mp4";
  ProcessOptions opt;
  // The streams are copied, so the stored picture stays 320x180 and only the rotation tag is asked
  // to change.
  opt.argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
              "rotate=90", rotated.string()};
  ASSERT_TRUE(run_captured(opt)->status.success());
  fs::path work = dir.path() / "work";
  auto run = run_worker({"prepare", rotated.string()}, {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
  ASSERT_TRUE(run.status.success()) << run.err;
  fs::path folder = work / "media" / *fingerprint_file(rotated);
  auto m = read_json(folder / "manifest.json");
  // The quarter turn may be told as 90 or -90, so only its size is checked.
  EXPECT_EQ(std::abs(m["rotation"].get<int>()), 90);
  // Without sound the manifest says so with a null name and a rate of 0, and no peaks file is left
  // behind.
  EXPECT_TRUE(m["peaks"].is_null());
  EXPECT_EQ(m["peaks_hz"], 0.0);
  EXPECT_FALSE(fs::exists(folder / "peaks.json"));
  // Shown upright: the proxy and the tiles stand on end.
  EXPECT_GT(m["strip"]["tile_height"].get<int>(), m["strip"]["tile_width"].get<int>());
  auto [w, h] = picture_size(folder / "proxy.mp4");
  // ffprobe's width and height are those of the stored picture, without any rotation tag. 180x320
  // therefore means the proxy's pixels were really turned.
  EXPECT_EQ(w, 180);
  EXPECT_EQ(h, 320);
  EXPECT_EQ(codecs_of(folder / "proxy.mp4"), "h264\n");
}

TEST(Prepare, TheProxyGrowsAsAFragmentedFile) {
  ScratchDir dir;
  // An MPEG-4 Part 2 source is encoded again (not copied), so the proxy grows
  // for a while.
  fs::path video = make_video(dir.path() / "long.mp4", "testsrc2=size=640x360:rate=30:duration=20",
                              "sine=frequency=300:duration=20", {"-c:v", "mpeg4", "-q:v", "3"});
  fs::path work = dir.path() / "work";
  fs::path part = work / "media" / *fingerprint_file(video) / "proxy.part.mp4";
  ProcessOptions opt;
  // The worker is spawned directly because the test has to read the partial file while the worker
  // is still running.
  opt.argv = {ORVY_WORKER_EXE, "prepare", video.string(), "--no-hwaccel"};
  opt.env = current_environment();
  opt.env->push_back("ORVY_WORK_DIR=" + work.string());
  opt.env->push_back("ORVY_PROGRESS=off");
  auto child = spawn_process(opt);
  ASSERT_TRUE(child);
  std::string head;
  // Each pass reads the file from its start, so `head` is always a beginning of the proxy. Once
  // the file is renamed the read fails and the last bytes seen are kept.
  while (head.size() < 4096) {
    // Without this the loop would not end when the worker stops before 4096 bytes were seen.
    if (auto exited = child->try_wait(); exited && *exited) break;
    if (auto bytes = read_whole_file(part)) head = *bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto status = child->wait();
  ASSERT_TRUE(status && status->success());
  ASSERT_GE(head.size(), 4096u) << "the growing proxy was never seen";
  auto [top, moov] = mp4_boxes(head);
  // Two boxes are enough here, as the first bytes may end before a fragment begins.
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0], "ftyp");
  EXPECT_EQ(top[1], "moov");
  EXPECT_NE(std::find(moov.begin(), moov.end(), "mvex"), moov.end());  // empty moov: fragments follow
  EXPECT_FALSE(fs::exists(part));
}

// Mean brightness (0..255) of the middle of each tile of a strip image.
std::vector<double> tile_brightness(const fs::path& image, const nlohmann::json& g) {
  int tw = g["tile_width"], th = g["tile_height"], cols = g["columns"], count = g["count"];
  ProcessOptions opt;
  opt.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", image.string(), "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"};
  auto r = run_captured(opt);
  std::vector<double> out;
  // An empty list makes the caller's check of the tile count fail, rather than reading pixels that
  // aren't there.
  if (!r || !r->status.success()) return out;
  int width = tw * cols;
  for (int k = 0; k < count; ++k) {
    // The middle half of the tile each way, clear of edges where JPEG mixes neighbours. With 5
    // columns of 160x90 tiles, tile 7 is in column 2 of row 1, so its sample starts at x = 360, y
    // = 112.
    int x0 = (k % cols) * tw + tw / 4, y0 = (k / cols) * th + th / 4;
    double sum = 0;
    int n = 0;
    for (int y = y0; y < y0 + th / 2; ++y)
      for (int x = x0; x < x0 + tw / 2; ++x, ++n) sum += static_cast<unsigned char>(r->out[size_t(y) * width + x]);
    // Tiles must be at least 2 pixels each way, or no pixel is summed and n stays 0.
    out.push_back(sum / n);
  }
  return out;
}

TEST(Prepare, StripTilesShowTheirTimes) {
  // The picture brightens steadily (luma 20 + 50 per second), so each tile's
  // brightness tells the time it was taken at: tile k at k × interval_s.
  struct Case {
    const char* name;
    // Extra encoder arguments for the source, which decide whether its proxy is copied or encoded.
    std::vector<std::string> codec;
  };
  const Case cases[] = {
      {"copied", {"-g", "25"}},  // H.264 with a keyframe every second: used as the proxy as it is
      {"encoded", {"-c:v", "mpeg4", "-q:v", "2"}},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path video = make_video(dir.path() / (std::string(c.name) + ".mp4"),
                                "nullsrc=size=128x72:rate=25:duration=4,geq=lum=20+50*T:cb=128:cr=128", "", c.codec);
    // Each case has its own work folder, so neither finds anything the other prepared.
    fs::path work = dir.path() / c.name;
    auto run = run_worker({"prepare", video.string()}, {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
    ASSERT_TRUE(run.status.success()) << run.err;
    fs::path folder = work / "media" / *fingerprint_file(video);
    for (const char* geometry_file : {"manifest.json", "early.json"}) {
      SCOPED_TRACE(geometry_file);
      auto j = read_json(folder / geometry_file);
      // The manifest holds the geometry under "strip", while early.json is the geometry itself.
      const auto& g = j.contains("strip") ? j["strip"] : j;
      auto tiles = tile_brightness(folder / g["path"].get<std::string>(), g);
      ASSERT_EQ(tiles.size(), g["count"].get<size_t>());
      for (size_t k = 0; k < tiles.size(); ++k) {
        double luma = 20 + 50 * k * g["interval_s"].get<double>();
        // Video luma runs from 16 to 235. A tile at 1 s has luma 70, which becomes (70 - 16) * 255
        // / 219, about 63.
        double full_range = (luma - 16) * 255 / 219;  // the JPEG holds full-range values
        // 15 full-range steps are about 13 of luma, or a quarter of a second at 50 per second: a
        // tile taken further off than that fails.
        EXPECT_NEAR(tiles[k], full_range, 15) << "tile " << k;
      }
    }
  }
}

TEST(Prepare, ABadSourceIsASentenceAndTheOthersAreStillPrepared) {
  ScratchDir dir;
  fs::path good = make_video(dir.path() / "good.mp4", "testsrc2=size=160x120:rate=25:duration=2", "");
  fs::path text = dir.path() / "notes.mp4";
  std::ofstream(text) << "not a video";
  fs::path work = dir.path() / "work";
  // The good video comes last, so it is prepared only if neither the missing file nor the
  // unreadable one ends the run.
  auto run = run_worker({"prepare", (dir.path() / "gone.mp4").string(), text.string(), good.string()},
                        {"ORVY_WORK_DIR=" + work.string(), "ORVY_PROGRESS=json"});
  // One failed source is enough for exit code 1, even though another was prepared.
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(run.plain_lines().empty()) << run.err;
  std::vector<std::string> plain;
  // Splits standard output at its newlines; each failed source must give exactly one line there,
  // in the order of the command line.
  for (size_t start = 0, nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    plain.push_back(run.out.substr(start, nl - start));
  ASSERT_EQ(plain.size(), 2u) << run.out;
  EXPECT_NE(plain[0].find("gone.mp4"), std::string::npos);
  EXPECT_NE(plain[1].find("notes.mp4"), std::string::npos);
  int errors = 0;
  bool logged = false;  // ffprobe's own words, for whoever looks into it
  for (const auto& e : run.events()) {
    if (e["stage"] == "error") ++errors;
    if (e["stage"] == "log" && e.value("message", "").starts_with("ffprobe could not read " + text.string())) logged = true;
  }
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(logged) << run.err;
  EXPECT_TRUE(fs::is_regular_file(work / "media" / *fingerprint_file(good) / "manifest.json"));
}

TEST(Prepare, CommandLineMistakes) {
  ScratchDir dir;
  std::vector<std::string> env = {"ORVY_WORK_DIR=" + dir.path().string()};
  auto none = run_worker({"prepare", "--force"}, env);
  // Code 2 marks a mistake in the command line, apart from the 1 of a source that failed.
  EXPECT_EQ(none.status.code, 2);
  EXPECT_NE(none.err.find("Nothing to prepare — no source was given."), std::string::npos);
  auto unknown = run_worker({"prepare", "/x.mp4", "--fast"}, env);
  EXPECT_EQ(unknown.status.code, 2);
  EXPECT_NE(unknown.err.find("--fast"), std::string::npos);
  // Both mistakes must be found before any work starts, so no media folder may have been made.
  EXPECT_FALSE(fs::exists(dir.path() / "media"));
}

}  // namespace
}  // namespace orvy::worker
