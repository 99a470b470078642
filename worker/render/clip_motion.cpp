/*
 * Turns a clip's words and its music record into timings: when the picture zooms, how far in it is
 * at a moment, where music plays and where speech is. Times from punch_in_times feed
 * punch_in_amount, and punch_ins_apply decides separately whether zooms suit the framing. The
 * functions share no state, and bad values in a music record fall back to defaults instead of
 * failing.
 */
#include "render/clip_motion.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace orvy::worker {

namespace {

bool ends_sentence(const std::string& text) {
  const std::string t = trim_ws(text);
  for (const char* mark : {".", "!", "?", "\u3002", "\uff01", "\uff1f"})
    if (t.ends_with(mark)) return true;
  return false;
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with no slope at either end, so a zoom starts and stops
// gently. It does not clamp, so callers must pass 0 to 1.
double smooth_step(double x) { return x * x * (3 - 2 * x); }

double level(const Json& record, const char* key, double fallback) {
  auto it = record.find(key);
  return it != record.end() && it->is_number() && std::isfinite(it->get<double>()) ? std::clamp(it->get<double>(), 0.0, 100.0)
                                                                                    : fallback;
}

}  // namespace

std::vector<double> punch_in_times(const std::vector<Word>& words, double length_s) {
  std::vector<const Word*> shown;
  for (const Word& w : words)
    if (!trim_ws(w.text).empty()) shown.push_back(&w);
  std::vector<double> out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Word& w = *shown[i];
    const bool starts = i == 0 || w.start_s - shown[i - 1]->end_s > 0.45 || ends_sentence(shown[i - 1]->text);
    // The last 2.3 s are the rise plus the hold: in a 10 s clip a zoom may start no later than 7.7
    // s.
    if (!starts || w.start_s < 2.5 || w.start_s > length_s - 2.3) continue;
    // The distance is taken from the last zoom kept, not the last sentence start: of 3.0, 6.0 and
    // 9.1, only 6.0 drops out.
    if (!out.empty() && w.start_s - out.back() < 5) continue;
    out.push_back(std::round(w.start_s * 1000) / 1000);
  }
  return out;
}

double punch_in_amount(const std::vector<double>& times, double t) {
  double most = 0;
  for (double at : times) {
    const double d = t - at;
    if (d < 0 || d > kPunchInRiseS + kPunchInHoldS + kPunchInFallS) continue;
    const double amount = d < kPunchInRiseS                    ? smooth_step(d / kPunchInRiseS)
                          : d <= kPunchInRiseS + kPunchInHoldS ? 1.0
                                                               : smooth_step(1 - (d - kPunchInRiseS - kPunchInHoldS) / kPunchInFallS);
    // Zooms running at once do not add up, so the result stays within 0 to 1 for times closer
    // together than punch_in_times gives.
    most = std::max(most, amount);
  }
  return most;
}

bool punch_ins_apply(double frame_aspect, double video_aspect, const std::string& frame) {
  if (std::abs(frame_aspect - video_aspect) <= 0.01) return true;
  return frame_aspect < video_aspect && frame != "fit";
}

ClipMusic clip_music(const Json& record, double length_s) {
  ClipMusic m;
  // This return comes before the fallback to all thirds, so a record that is no object has no
  // spans.
  if (!record.is_object()) return m;
  if (auto it = record.find("track"); it != record.end() && it->is_string()) m.track = it->get<std::string>();
  m.music_level = level(record, "music", 35) / 100;
  m.voice_level = level(record, "voice", 100) / 100;
  if (auto it = record.find("duck"); it != record.end() && it->is_boolean()) m.duck = it->get<bool>();
  static const char* const kThirds[] = {"opening", "middle", "ending"};
  std::vector<int> picked;
  if (auto it = record.find("parts"); it != record.end() && it->is_array())
    for (int i = 0; i < 3; ++i)
      if (std::any_of(it->begin(), it->end(), [&](const Json& p) { return p == kThirds[i]; })) picked.push_back(i);
  if (picked.empty()) picked = {0, 1, 2};
  // Picked thirds are in clip order whatever order the record names them in, so comparing with the
  // last span finds each neighbour: opening and middle of 9 s become 0 to 6.
  for (int i : picked) {
    const std::array<double, 2> third{length_s * i / 3, length_s * (i + 1) / 3};
    if (!m.spans.empty() && std::abs(m.spans.back()[1] - third[0]) < 1e-9)
      m.spans.back()[1] = third[1];
    else
      m.spans.push_back(third);
  }
  return m;
}

std::vector<std::array<double, 2>> speaking_spans(const std::vector<Word>& words) {
  std::vector<std::array<double, 2>> spans;
  for (const Word& w : words) spans.push_back({w.start_s - 0.05, w.end_s + 0.2});
  // Joining looks only at the last span, so the spans must be sorted by start first.
  std::sort(spans.begin(), spans.end());
  std::vector<std::array<double, 2>> out;
  for (const auto& s : spans) {
    if (!out.empty() && s[0] <= out.back()[1])
      out.back()[1] = std::max(out.back()[1], s[1]);
    else
      out.push_back(s);
  }
  return out;
}

}  // namespace orvy::worker
