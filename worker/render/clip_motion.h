// What moves in a saved clip beyond its pictures: the short zooms at the
// starts of its sentences, and the parts of it the music plays under. Clip
// times are seconds of the made clip (its cut-outs taken out).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "core/result.h"
#include "speech/transcriber.h"

namespace orvy::worker {

// The zoom's course after it starts: rising over the first 0.3 s (a smooth
// step), held for 2 s, falling over 0.5 s.
inline constexpr double kPunchInRiseS = 0.3, kPunchInHoldS = 2.0, kPunchInFallS = 0.5;
// How far a zoom goes in: the picture at 1 + this.
inline constexpr double kPunchInDepth = 0.12;

// Where a clip of `length_s` zooms in: each sentence start (its first word,
// a word after a pause over 0.45 s, or after a word ending a sentence) from
// 2.5 s in to 2.3 s before the end, at least 5 s after the one before, to
// the millisecond. Blank words are not counted.
std::vector<double> punch_in_times(const std::vector<Word>& words, double length_s);

// How far the zooms at `times` are in at `t`: 0 (none) to 1 (held).
double punch_in_amount(const std::vector<double>& times, double t);

// Whether zooms are drawn on a clip of shape `frame_aspect` (width / height)
// from a video of `video_aspect` framed by `frame`: only where the clip crops
// the video (the same shape, or narrower and not fitted in whole).
bool punch_ins_apply(double frame_aspect, double video_aspect, const std::string& frame);

// The clip's music record ({track, parts, voice, music, duck}, levels 0–100)
// read for a render: the stretches of a clip of `length_s` it plays under
// (the thirds its parts name, neighbours joined; all three when none does),
// its level and the voice's (1 = as is), and whether it ducks under speech.
struct ClipMusic {
  std::string track;  // as the record names it; empty: none
  std::vector<std::array<double, 2>> spans;
  double music_level = 0.35, voice_level = 1.0;
  bool duck = true;
};
ClipMusic clip_music(const Json& record, double length_s);

// Where words are being said (from 0.05 s before each to 0.2 s after),
// overlapping stretches joined, in order.
std::vector<std::array<double, 2>> speaking_spans(const std::vector<Word>& words);

}  // namespace orvy::worker
