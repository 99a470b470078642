// hold <segment_id> --seed t,x0,y0,x1,y1 …: follows the subject the user boxed
// through one moment of a cut and stores the track as a row of `holds`.
// Seed times are seconds of the moment's own video; boxes are fractions of
// the picture.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "analysis/frames.h"
#include "folders.h"
#include "store/library_db.h"
#include "media_tools.h"
#include "people/track.h"
#include "progress.h"
#include "store/hold_rows.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

// One constant sets the decoding rate, the mapping of seed times to frames and the smoothing span,
// and it is also given to start_hold, so these must change together. At 8 a second, neighbouring
// samples lie 125 ms apart.
constexpr double kHoldFps = 8;      // samples of the track per second
// Seed boxes are fractions of the picture, so they go to track_subject unscaled whatever this
// width is.
constexpr int kTrackWidth = 256;    // frames are followed at this width

struct HoldSeedArg {
  // Counted from the start of the source video, not of the moment; hold_verb subtracts the
  // moment's start.
  double t_s = 0;
  // Left, top, right, bottom, in that order.
  FrameBox box{};
};

struct HoldArgs {
  int64_t segment_id = 0;
  std::vector<HoldSeedArg> seeds;
};

// The whole text has to be one number: an empty field, a leading space or trailing letters fail.
// from_chars also accepts "inf" and "nan", which isfinite turns away.
bool read_number(std::string_view text, double& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// "t,x0,y0,x1,y1" with a box inside the picture that has width and height.
Result<HoldSeedArg> read_seed(std::string_view text) {
  std::vector<double> numbers;
  size_t start = 0;
  // A field is read after the last comma too, so "1,2," ends in an empty field and is refused
  // rather than shortened.
  for (;;) {
    size_t comma = text.find(',', start);
    double v = 0;
    if (!read_number(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start), v))
      return fail(fmt::format("\"{}\" is not a seed: give t,x0,y0,x1,y1 as numbers.", text));
    numbers.push_back(v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The count is settled before the numbers are picked out by index below.
  if (numbers.size() != 5) return fail(fmt::format("\"{}\" is not a seed: give t,x0,y0,x1,y1 as numbers.", text));
  HoldSeedArg seed{numbers[0], {numbers[1], numbers[2], numbers[3], numbers[4]}};
  // Only the box is checked for range. The time may be anything finite, because the moment's
  // limits aren't known until hold_verb has read them.
  for (double v : seed.box)
    if (v < 0 || v > 1) return fail(fmt::format("The box of seed \"{}\" has to sit inside the picture.", text));
  if (seed.box[0] >= seed.box[2] || seed.box[1] >= seed.box[3])
    return fail(fmt::format("The box of seed \"{}\" needs some width and height.", text));
  return seed;
}

Result<HoldArgs> read_hold_args(const VerbArgs& args) {
  HoldArgs out;
  if (args.empty()) return fail("Tell Orvy which moment to hold: hold <segment_id> --seed t,x0,y0,x1,y1 ….");
  auto [end, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), out.segment_id);
  // from_chars reads a minus sign, so negative ids need their own test; an id too large for 64
  // bits comes back in ec.
  if (ec != std::errc() || end != args[0].data() + args[0].size() || out.segment_id < 0)
    return fail(fmt::format("\"{}\" is not a moment id.", args[0]));
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--seed") return fail(fmt::format("hold does not know \"{}\".", args[i]));
    if (i + 1 >= args.size()) return fail("--seed needs t,x0,y0,x1,y1.");
    // The extra step of i consumes the seed's text, so the loop goes on at the next --seed.
    auto seed = read_seed(args[++i]);
    if (!seed) return fail(seed.error());
    out.seeds.push_back(*seed);
  }
  if (out.seeds.empty()) return fail("Draw a box around who to follow first: give at least one --seed.");
  return out;
}

// A box written with four decimals: enough for a picture, short in the library.
Json box_json(const FrameBox& b) {
  Json out = Json::array();
  for (double v : b) out.push_back(std::round(v * 10000) / 10000);
  return out;
}

// Keeps the seeds in the order they were given, with their times unrounded; only the boxes are
// rounded.
std::string seeds_json(const std::vector<HoldSeedArg>& seeds) {
  Json list = Json::array();
  for (const auto& s : seeds) list.push_back(Json{{"t_s", s.t_s}, {"box", box_json(s.box)}});
  return list.dump();
}

// The share of frames where the subject was followed, in words.
std::string quality_of(const SubjectTrack& track) {
  size_t held = std::count_if(track.boxes.begin(), track.boxes.end(), [](const auto& b) { return b.has_value(); });
  // A track without frames counts as 0 and so as lost. Of 40 frames, 36 held give 0.9 and "held",
  // 20 give 0.5 and "partly", 19 give "lost".
  double share = track.boxes.empty() ? 0 : static_cast<double>(held) / track.boxes.size();
  if (share >= 0.9) return "held";
  if (share >= 0.5) return "partly";
  return "lost";
}

// Where to aim the frame: the subject's centre, gaps bridged by the nearest
// known centre and smoothed over about a second so the frame glides.
Json framing_of(const SubjectTrack& track, double fps) {
  size_t n = track.boxes.size();
  std::vector<std::optional<std::array<double, 2>>> raw(n);
  for (size_t i = 0; i < n; ++i)
    if (track.boxes[i]) raw[i] = std::array<double, 2>{((*track.boxes[i])[0] + (*track.boxes[i])[2]) / 2,
                                                       ((*track.boxes[i])[1] + (*track.boxes[i])[3]) / 2};
  // The middle of the picture stays only when no frame has a box; otherwise the two passes below
  // overwrite every entry.
  std::vector<std::array<double, 2>> filled(n, {0.5, 0.5});
  std::optional<std::array<double, 2>> last;
  // A gap keeps the last centre seen before it: with centres at frames 2 and 9, frames 3 to 8 all
  // take that of frame 2.
  for (size_t i = 0; i < n; ++i) {
    if (raw[i]) last = raw[i];
    if (last) filled[i] = *last;
  }
  // Before the first known centre, take the first one.
  auto first = std::find_if(raw.begin(), raw.end(), [](const auto& c) { return c.has_value(); });
  if (first != raw.end())
    for (auto it = raw.begin(); it != first; ++it) filled[static_cast<size_t>(it - raw.begin())] = **first;
  // At 8 frames a second this is 4, so a centre is averaged over up to 9 frames, itself and 4 on
  // each side. The minimum of 1 keeps some smoothing at very low rates.
  long half = std::max<long>(1, std::lround(fps / 2));
  Json centers = Json::array();
  for (long i = 0; i < static_cast<long>(n); ++i) {
    double x = 0, y = 0;
    long count = 0;
    // The window is cut short at both ends of the track, and count follows its real size: frame 0
    // averages frames 0 to 4 and divides by 5.
    for (long j = std::max<long>(0, i - half); j <= std::min<long>(static_cast<long>(n) - 1, i + half); ++j, ++count) {
      x += filled[static_cast<size_t>(j)][0];
      y += filled[static_cast<size_t>(j)][1];
    }
    centers.push_back(Json::array({std::round(x / count * 10000) / 10000, std::round(y / count * 10000) / 10000}));
  }
  return Json{{"centers", std::move(centers)}};
}

Json track_json(const SubjectTrack& track) {
  Json boxes = Json::array();
  // Frames without the subject are written as null rather than left out, so a box's position in
  // the list remains its frame number.
  for (const auto& b : track.boxes) boxes.push_back(b ? box_json(*b) : Json(nullptr));
  return Json{{"boxes", std::move(boxes)}};
}

}  // namespace

// Arguments, tools, library and moment are all checked before start_hold, so a failure there has
// no hold to mark as failed. Bad arguments return 2, later failures 1.
int hold_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto request = read_hold_args(args);
  if (!request) return progress.error(request.error()), 2;

  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  auto db = open_library_for_writing(resolve_work_dir());
  if (!db) return progress.error(db.error()), 1;
  auto moment = read_hold_moment(db->handle(), request->segment_id);
  if (!moment) return progress.error(moment.error()), 1;

  auto hold_id = start_hold(db->handle(), request->segment_id, *moment, seeds_json(request->seeds), kHoldFps);
  if (!hold_id) return progress.error(fmt::format("Orvy could not write to its library. ({})", hold_id.error())), 1;
  // From here on every way out leaves the hold ready or failed, never tracking.
  auto give_up = [&](const std::string& sentence) {
    // When even the failure can't be stored, that is only noted; the user still gets the sentence
    // about what went wrong first.
    if (auto r = fail_hold(db->handle(), *hold_id, request->segment_id, sentence); !r)
      progress.note(fmt::format("could not mark hold {} failed: {}", *hold_id, r.error()));
    progress.error(sentence);
    return 1;
  };

  progress.report("hold", 0.0, "Looking at the moment");
  auto facts = probe_video(*ffprobe, moment->source_file);
  if (!facts) return give_up(facts.error());
  // The picture can end before the moment does: for a moment from 10000 to 15000 ms and 12.5 s of
  // picture, the end becomes 12500.
  int64_t end_ms = std::min(moment->end_ms, static_cast<int64_t>(std::floor(facts->picture_duration_s() * 1000)));
  if (end_ms <= moment->start_ms) return give_up("That moment lies past the end of its video.");

  FrameRequest frames_wanted{.source = moment->source_file, .start_ms = moment->start_ms, .end_ms = end_ms,
                             .fps = kHoldFps, .width = kTrackWidth, .display_width = facts->display_width,
                             .display_height = facts->display_height};
  // An estimate for the progress bar only: 2500 ms give 20 frames. The share is capped at 1 below
  // in case more arrive.
  const double expected = std::max(1.0, (end_ms - moment->start_ms) / 1000.0 * kHoldFps);
  auto frames = decode_frames(*ffmpeg, frames_wanted, [&](size_t n) {
    progress.report_often("hold", 0.4 * std::min(1.0, n / expected), "Reading the moment");
  });
  if (!frames) return give_up(fmt::format("Orvy could not read {}. ({})", moment->source_file, frames.error()));

  // Each seed goes to the sampled frame nearest its time, inside the moment.
  std::vector<TrackSeed> seeds;
  for (const auto& s : request->seeds) {
    // For a moment starting at 10000 ms, a seed at 10.7 s lies 700 ms in, which is 5.6 samples and
    // rounds to frame 6.
    double index = std::round((s.t_s * 1000.0 - static_cast<double>(moment->start_ms)) / 1000.0 * kHoldFps);
    // Seeds before or after the moment land on its first or last frame. Clamping comes before the
    // cast because a negative double can't be converted to size_t.
    size_t frame = static_cast<size_t>(std::clamp(index, 0.0, static_cast<double>(frames->frames.size() - 1)));
    seeds.push_back({frame, s.box});
  }
  // Seeds may be given in any order of time. The stable sort lets those that fall on the same
  // frame keep the order they were given in.
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });

  const double total = static_cast<double>(frames->frames.size());
  SubjectTrack track = track_subject(*frames, seeds, [&](size_t done) {
    // Reading the frames fills the bar to 0.4 and following the subject to 0.95; the rest is left
    // for storing the result.
    progress.report_often("hold", 0.4 + 0.55 * std::min(1.0, done / total), "Following who you picked");
  });
  std::string quality = quality_of(track);
  if (auto r = finish_hold(db->handle(), *hold_id, request->segment_id, moment->start_ms, track_json(track).dump(),
                           framing_of(track, kHoldFps).dump(), quality);
      !r)
    return give_up(fmt::format("Orvy could not write to its library. ({})", r.error()));
  // Losing the subject is still a finished hold: the track is stored with its quality and the verb
  // returns 0, with only the message differing.
  progress.report("done", 1.0, quality == "lost" ? "Orvy lost who you picked" : "Holding on who you picked",
                  Json{{"hold_id", *hold_id}, {"quality", quality}});
  return 0;
}

}  // namespace orvy::worker
