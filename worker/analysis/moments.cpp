/*
 * Turns the measured signals of each member into candidate moments and picks the ones that fill a
 * target length. Candidates hold times in milliseconds of their own member; adding the member's
 * offset gives reel time, which fencing, manual times and the final order use. Scoring reads the
 * motion and voice set earlier, and selection reads the scores, so boundaries and heard words must
 * be settled before scoring. Manual candidates bypass scoring and are taken ahead of the scored
 * ones. Several steps rewrite the list in place, and selection answers with indexes into it.
 */
#include "analysis/moments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/text.h"

namespace orvy::worker {

namespace {

// Accepts only text that is a number from end to end: "12.5" passes, while "12s" and empty text
// give nothing. The finite check is needed because from_chars also reads "inf" and "nan".
std::optional<double> read_number(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int64_t ms_of(double s) { return static_cast<int64_t>(std::llround(s * 1000.0)); }

// Averages the half-open range [from, to), cut to the data there is; an empty range gives 0
// instead of a division by zero.
double mean(const std::vector<double>& v, size_t from, size_t to) {
  to = std::min(to, v.size());
  if (from >= to) return 0;
  return std::accumulate(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to), 0.0) /
         static_cast<double>(to - from);
}

constexpr double kSilenceDb = -45.0;

// Reel time of a candidate's start and end, in ms.
std::pair<int64_t, int64_t> reel_span(const Candidate& c, const std::vector<MemberSpan>& members) {
  int64_t off = c.member < members.size() ? members[c.member].offset_ms : 0;
  return {off + c.start_ms, off + c.end_ms};
}

}  // namespace

// Splits a member into shots at its changes, then each shot into equal pieces as near to
// `moment_s` as a whole number of pieces allows. Pieces never cross a change that was kept as a
// bound.
std::vector<Candidate> candidates_of(size_t member, const Signals& s, double moment_s) {
  std::vector<Candidate> out;
  std::vector<double> bounds = {0.0};
  // Changes within half a second of either end are ignored, and one not later than the last bound
  // is skipped, so the bounds stay in rising order.
  for (double at : s.shot_changes_s)
    if (at > 0.5 && at < s.duration_s - 0.5 && at > bounds.back()) bounds.push_back(at);
  bounds.push_back(s.duration_s);
  for (size_t b = 0; b + 1 < bounds.size(); ++b) {
    double a = bounds[b], e = bounds[b + 1], len = e - a;
    if (len < 1.0) continue;
    // A 10 s shot with 4 s moments gives 2.5, rounded to 3 pieces of about 3.33 s; a shot shorter
    // than a moment stays one piece.
    int pieces = std::max(1, static_cast<int>(std::lround(len / moment_s)));
    for (int p = 0; p < pieces; ++p) {
      Candidate c;
      c.member = member;
      c.start_ms = ms_of(a + len * p / pieces);
      c.end_ms = ms_of(a + len * (p + 1) / pieces);
      size_t t0 = static_cast<size_t>(std::floor(c.start_ms / 1000.0 * kTicksPerSecond));
      // Rounding down at the start and up here takes in every tick the piece touches, and at least
      // one.
      size_t t1 = std::max(t0 + 1, static_cast<size_t>(std::ceil(c.end_ms / 1000.0 * kTicksPerSecond)));
      // The first tick of a shot whose change reaches back over the cut sees
      // the cut itself, not motion.
      size_t from = t0;
      // A change at tick position 4.3 starts the measure at tick 6. The tiny subtraction stops
      // rounding noise just above a whole tick from pushing it one further.
      if (p == 0 && b > 0) from = static_cast<size_t>(std::ceil(a * kTicksPerSecond - 1e-9)) + 1;
      // The inner minimum leaves at least the last tick to average when the skipped ticks would
      // use up a short piece.
      c.motion = mean(s.motion, std::min(from, t1 - 1), t1) / 255.0;
      size_t loud_ticks = 0, heard = 0;
      for (size_t t = t0; t < std::min(t1, s.loudness.size()); ++t, ++loud_ticks)
        if (s.loudness[t] > kSilenceDb) ++heard;
      // Until words are heard, voice is the share of ticks louder than the silence level;
      // hear_candidates replaces it for members that were listened to.
      c.voice = loud_ticks ? static_cast<double>(heard) / static_cast<double>(loud_ticks) : 0.0;
      out.push_back(c);
    }
  }
  // A video too short to split is one moment as a whole.
  if (out.empty() && s.duration_s >= 0.1) {
    Candidate c;
    c.member = member;
    c.end_ms = ms_of(s.duration_s);
    // Tick 0 is left out, so a video with a single motion value gets motion 0.
    c.motion = mean(s.motion, 1, s.motion.size()) / 255.0;
    size_t heard = 0;
    for (double l : s.loudness) heard += l > kSilenceDb ? 1 : 0;
    c.voice = s.loudness.empty() ? 0.0 : static_cast<double>(heard) / static_cast<double>(s.loudness.size());
    out.push_back(c);
  }
  return out;
}

// Returns indexes of the spans that overlap the stretch, after converting sample positions to
// seconds. A span that merely touches either end is not counted.
std::vector<size_t> spans_within(const std::vector<SpeechSpan>& speech, double from_s, double to_s) {
  std::vector<size_t> out;
  for (size_t k = 0; k < speech.size(); ++k) {
    const double a = static_cast<double>(speech[k].from) / kSpeechRate, b = static_cast<double>(speech[k].to) / kSpeechRate;
    if (a < to_s && b > from_s) out.push_back(k);
  }
  return out;
}

Signals speech_so_far(const Signals& s, const std::vector<SpeechSpan>& pieces, const std::vector<bool>& heard,
                      const std::vector<Word>& words) {
  Signals known = s;
  known.listened = true;
  known.words = words;
  auto heard_at = [&](double t) {
    const double at = t * kSpeechRate;
    for (size_t k = 0; k < pieces.size() && k < heard.size(); ++k)
      if (heard[k] && at >= static_cast<double>(pieces[k].from) && at < static_cast<double>(pieces[k].to)) return true;
    return false;
  };
  // The middle of a stretch decides, so one that straddles the edge of a heard piece is either
  // kept whole or dropped whole.
  for (const Word& v : s.voiced)
    if (!heard_at((v.start_s + v.end_s) / 2)) known.words.push_back(v);
  // Readers of the words compare neighbours, so the merged list must be back in time order.
  std::stable_sort(known.words.begin(), known.words.end(), [](const Word& a, const Word& b) { return a.start_s < b.start_s; });
  return known;
}

// Moves a time that falls inside a voiced stretch to that stretch's end or start. With a stretch
// of 3.0 to 4.2 s, 3.5 becomes 4.2 when `later` is set and 3.0 otherwise; an edge over a second
// away leaves the time as it was.
double pause_near(const std::vector<Word>& voiced, double at_s, bool later) {
  for (const Word& v : voiced)
    if (v.start_s < at_s && at_s < v.end_s) {
      const double edge = later ? v.end_s : v.start_s;
      return std::abs(edge - at_s) <= 1.0 ? edge : at_s;
    }
  return at_s;
}

std::vector<int64_t> pauses_between_words_ms(const std::vector<Word>& words) {
  std::vector<int64_t> out;
  if (words.empty()) return out;
  // A pause: a gap of a quarter second or more between words, and the
  // stretches before the first word and after the last.
  out.push_back(std::max<int64_t>(0, ms_of(words.front().start_s) - 150));
  // The cut point is the middle of the gap: words ending at 2.0 s and resuming at 2.6 s give 2300
  // ms.
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i].start_s - words[i - 1].end_s >= 0.25) out.push_back(ms_of((words[i].start_s + words[i - 1].end_s) / 2));
  out.push_back(ms_of(words.back().end_s) + 150);
  return out;
}

// Collects the points where a cut is least noticeable. Word gaps are preferred; a member not
// listened to, or listened to without any words, falls back to loudness.
Edges edges_of(const Signals& s) {
  Edges e;
  for (double t : s.shot_changes_s) e.shots_ms.push_back(ms_of(t));
  if (s.listened && !s.words.empty()) {
    e.pauses_ms = pauses_between_words_ms(s.words);
    return e;
  }
  // Without words: the middles of quiet stretches in sound that is heard
  // elsewhere (a silent video has no pauses to keep to).
  const auto& l = s.loudness;
  if (std::none_of(l.begin(), l.end(), [](double v) { return v > kSilenceDb; })) return e;
  std::vector<double> sorted = l;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  // Quiet means 15 dB under the median level, but never above the silence level: a median of -40
  // gives -55, while a median of -20 gives -45.
  const double quiet = std::min(kSilenceDb, sorted[sorted.size() / 2] - 15.0);
  for (size_t t = 0; t < l.size();) {
    if (l[t] > quiet) {
      ++t;
      continue;
    }
    // A whole run of quiet ticks gives one pause at its middle, however short the run is.
    size_t u = t;
    while (u < l.size() && l[u] <= quiet) ++u;
    e.pauses_ms.push_back(ms_of((static_cast<double>(t + u) / 2.0) / kTicksPerSecond));
    t = u;
  }
  return e;
}

namespace {

// The nearest of `points` within a second of `at`, if any.
std::optional<int64_t> nearest_within_second(const std::vector<int64_t>& points, int64_t at) {
  std::optional<int64_t> best;
  for (int64_t p : points)
    if (std::llabs(p - at) <= 1000 && (!best || std::llabs(p - at) < std::llabs(*best - at))) best = p;
  return best;
}

// Shot changes win over pauses at any distance within the second: a change 900 ms away is taken
// before a pause 50 ms away.
std::optional<int64_t> snapped(const Edges& e, int64_t at) {
  if (auto s = nearest_within_second(e.shots_ms, at)) return s;
  return nearest_within_second(e.pauses_ms, at);
}

}  // namespace

void snap_to_edges(std::vector<Candidate>& list, const std::vector<Edges>& edges) {
  for (auto& c : list) {
    if (c.member >= edges.size()) continue;
    const Edges& e = edges[c.member];
    // Either move is refused if it would leave less than a second. The start goes first, so the
    // end is checked against the start as moved: for 4000 to 5500 ms, a change at 4700 would leave
    // 800 ms and the start stays.
    if (auto a = snapped(e, c.start_ms); a && c.end_ms - *a >= 1000) c.start_ms = std::max<int64_t>(0, *a);
    if (auto b = snapped(e, c.end_ms); b && *b - c.start_ms >= 1000) c.end_ms = *b;
  }
}

// Fills in transcript and voice from the words; members not listened to keep their loudness-based
// voice.
void hear_candidates(std::vector<Candidate>& list, const std::vector<Signals>& signals) {
  for (auto& c : list) {
    if (c.member >= signals.size() || !signals[c.member].listened) continue;
    std::string text;
    double spoken = 0;
    const double a = c.start_ms / 1000.0, b = c.end_ms / 1000.0;
    for (const auto& w : signals[c.member].words) {
      // Spoken time counts just the part of the word inside the moment, so a word across a
      // boundary adds time to both sides.
      spoken += std::max(0.0, std::min(b, w.end_s) - std::max(a, w.start_s));
      double mid = (w.start_s + w.end_s) / 2;
      // The text goes by the word's middle in a half-open range, so two adjoining moments never
      // both quote the same word.
      if (mid >= a && mid < b) text += (text.empty() ? "" : " ") + w.text;
    }
    c.transcript = text;
    c.voice = b > a ? std::clamp(spoken / (b - a), 0.0, 1.0) : 0.0;
  }
}

// Picks the time of a still at the fraction `spot` of the moment, then pushes it at least 250 ms
// from shot changes where the moment has room for that.
int64_t still_frame_ms(const Candidate& c, double spot, const Edges& edges) {
  int64_t at = c.start_ms + static_cast<int64_t>(static_cast<double>(c.end_ms - c.start_ms) * spot);
  constexpr int64_t kAway = 250;
  // Stepping away from one change can land next to another, hence a second pass.
  for (int pass = 0; pass < 2; ++pass)
    for (int64_t x : edges.shots_ms) {
      if (std::llabs(at - x) >= kAway) continue;
      // To the side of the change that keeps the still inside the moment.
      int64_t after = x + kAway, before = x - kAway;
      // With a change at 5000, a still at 4900 and a moment starting at 4800, stepping back to
      // 4750 would leave the moment, so the still goes to 5250 if that is before the end. If
      // neither side fits, it stays.
      if (after < c.end_ms && (at >= x || before <= c.start_ms)) at = after;
      else if (before > c.start_ms) at = before;
    }
  return at;
}

// Combines motion, loudness and voice into a score relative to this list, so scores from different
// lists cannot be compared and must be worked out again when the candidates change.
void score_candidates(std::vector<Candidate>& list, const std::vector<Signals>& signals, const std::string& focus) {
  // Loudness features of each candidate: the mean level and how far its
  // loudest tick rises over the video's typical level (laughs, cheers).
  std::vector<double> level(list.size(), 0), rise(list.size(), 0);
  std::vector<double> typical(signals.size(), -90);
  for (size_t m = 0; m < signals.size(); ++m) {
    // Works on a copy, because nth_element reorders the levels while finding the median.
    std::vector<double> l = signals[m].loudness;
    if (l.empty()) continue;
    std::nth_element(l.begin(), l.begin() + static_cast<long>(l.size() / 2), l.end());
    typical[m] = l[l.size() / 2];
  }
  // The tiny starting value avoids dividing by zero when nothing in the list moves.
  double max_motion = 1e-9;
  for (auto& c : list) max_motion = std::max(max_motion, c.motion);
  for (size_t i = 0; i < list.size(); ++i) {
    auto& c = list[i];
    if (c.manual || c.member >= signals.size()) continue;
    const auto& l = signals[c.member].loudness;
    size_t t0 = static_cast<size_t>(c.start_ms / 1000.0 * kTicksPerSecond);
    size_t t1 = std::max(t0 + 1, static_cast<size_t>(c.end_ms / 1000.0 * kTicksPerSecond));
    double sum = 0, peak = -90;
    size_t n = 0;
    for (size_t t = t0; t < std::min(t1, l.size()); ++t, ++n) {
      sum += l[t];
      peak = std::max(peak, l[t]);
    }
    // Maps a mean level of -60 dB to 0 and 0 dB to 1, so -30 gives 0.5. The rise below reaches 1
    // at 20 dB over the member's median.
    level[i] = n ? std::clamp((sum / static_cast<double>(n) + 60.0) / 60.0, 0.0, 1.0) : 0.0;
    rise[i] = n ? std::clamp((peak - typical[c.member]) / 20.0, 0.0, 1.0) : 0.0;
    c.global_motion = std::clamp(c.motion / max_motion, 0.0, 1.0);
  }
  struct Weights { double motion, level, rise, voice, calm; };
  // Each set of weights sums to 1, which keeps the raw score within 0 to 1; an unknown focus keeps
  // this mix.
  Weights w{0.40, 0.25, 0.20, 0.15, 0.0};
  if (focus == "action") w = {0.65, 0.10, 0.15, 0.10, 0.0};
  else if (focus == "funny" || focus == "reactions") w = {0.20, 0.25, 0.45, 0.10, 0.0};
  else if (focus == "stories" || focus == "advice") w = {0.10, 0.20, 0.10, 0.60, 0.0};
  else if (focus == "quiet") w = {0.10, 0.0, 0.0, 0.10, 0.80};
  std::vector<double> raw(list.size(), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& c = list[i];
    if (c.manual) continue;
    // Calm falls as loudness and motion grow: a level of 0.2 and motion of 0.4 give 0.7.
    double calm = 1.0 - 0.5 * (level[i] + c.global_motion);
    raw[i] = w.motion * c.global_motion + w.level * level[i] + w.rise * rise[i] + w.voice * c.voice + w.calm * calm;
  }
  double lo = 1e18, hi = -1e18;
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].manual) lo = std::min(lo, raw[i]), hi = std::max(hi, raw[i]);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].manual) continue;
    // Stretches the scores so the weakest is 0 and the strongest 1. When all are equal, or there
    // is just one, they get 1.
    list[i].score = hi - lo > 1e-9 ? (raw[i] - lo) / (hi - lo) : 1.0;
  }
}

// Makes a moment around each reel time in a comma-separated list. Entries that are empty,
// unreadable or negative are skipped without an error.
std::vector<Candidate> manual_moments(const std::string& at, const std::vector<MemberSpan>& members, double moment_s) {
  std::vector<Candidate> out;
  if (members.empty()) return out;
  size_t start = 0;
  while (start <= at.size()) {
    size_t end = at.find(',', start);
    if (end == std::string::npos) end = at.size();
    auto piece = trim_ws(std::string_view(at).substr(start, end - start));
    start = end + 1;
    auto t = read_number(piece);
    if (!t || *t < 0) continue;
    int64_t reel_ms = ms_of(*t);
    size_t m = 0;
    // Searching from the back finds the last member that starts at or before the time, which
    // relies on members being in offset order.
    for (size_t i = members.size(); i-- > 0;)
      if (members[i].offset_ms <= reel_ms) {
        m = i;
        break;
      }
    int64_t local = reel_ms - members[m].offset_ms, dur = members[m].duration_ms;
    if (local >= dur) continue;
    int64_t half = ms_of(moment_s / 2);
    Candidate c;
    c.member = m;
    c.manual = true;
    c.start_ms = std::max<int64_t>(0, local - half);
    c.end_ms = std::min(dur, c.start_ms + 2 * half);
    // Near the member's end the moment slides back to keep its length: at 9.5 s of a 10 s member
    // with 4 s moments, the end is cut to 10000 and the start moves from 7500 to 6000.
    c.start_ms = std::max<int64_t>(0, c.end_ms - 2 * half);
    // Of two times whose moments overlap, the one listed first stays.
    bool duplicate = std::any_of(out.begin(), out.end(), [&](const Candidate& o) {
      return o.member == c.member && o.start_ms < c.end_ms && c.start_ms < o.end_ms;
    });
    if (!duplicate && c.end_ms > c.start_ms) out.push_back(c);
  }
  return out;
}

// Trims candidates, manual ones included, to a reel range that may be open on either side. The
// list is rebuilt, so indexes taken before this call no longer hold.
void fence_candidates(std::vector<Candidate>& list, const std::vector<MemberSpan>& members,
                      std::optional<double> from_s, std::optional<double> to_s) {
  if (!from_s && !to_s) return;
  int64_t lo = from_s ? ms_of(*from_s) : INT64_MIN, hi = to_s ? ms_of(*to_s) : INT64_MAX;
  std::vector<Candidate> kept;
  for (auto c : list) {
    auto [a, b] = reel_span(c, members);
    int64_t off = a - c.start_ms;
    a = std::max(a, lo);
    b = std::min(b, hi);
    // Also drops candidates wholly outside the range, whose length comes out negative or zero
    // here.
    if (b - a < 1000) continue;
    // Back to member time: with an offset of 5000, a reel stretch of 8000 to 13000 fenced from 10
    // s becomes 5000 to 8000.
    c.start_ms = a - off;
    c.end_ms = b - off;
    kept.push_back(c);
  }
  list = std::move(kept);
}

// Takes manual moments first, then adds scored ones round by round until the target is nearly met.
// Lengths and overlaps are judged on the cut span, lead-in and lead-out included, and the picks
// come back in reel order.
std::vector<size_t> select_moments(std::vector<Candidate>& list, const std::vector<MemberSpan>& members,
                                   const SelectRules& rules) {
  const int64_t lead_in = ms_of(std::max(0.0, rules.lead_in_s)), lead_out = ms_of(std::max(0.0, rules.lead_out_s));
  const int64_t target = ms_of(rules.target_s);
  auto member_end = [&](const Candidate& c) {
    return c.member < members.size() ? members[c.member].duration_ms : c.end_ms;
  };
  auto spread = [&](Candidate& c) {
    c.cut_start_ms = std::max<int64_t>(0, c.start_ms - lead_in);
    c.cut_end_ms = std::min(member_end(c), c.end_ms + lead_out);
    // Not over a shot change into the shot before or after.
    if (c.member < rules.edges.size())
      for (int64_t x : rules.edges[c.member].shots_ms) {
        // The bound tightens as changes are visited, so the change nearest the moment wins
        // whatever their order.
        if (x <= c.start_ms && x > c.cut_start_ms) c.cut_start_ms = x;
        if (x >= c.end_ms && x < c.cut_end_ms) c.cut_end_ms = x;
      }
  };
  auto overlaps = [&](const Candidate& a, const Candidate& b) {
    return a.member == b.member && a.cut_start_ms < b.cut_end_ms && b.cut_start_ms < a.cut_end_ms;
  };
  for (auto& c : list) {
    c.picked = false;
    spread(c);
  }
  std::vector<size_t> picked;
  int64_t total = 0;
  // Manual moments go in regardless of target or overlap, and their length uses up part of the
  // target.
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].manual) {
      list[i].picked = true;
      picked.push_back(i);
      total += list[i].cut_end_ms - list[i].cut_start_ms;
    }
  if (!rules.only_manual) {
    // Candidates over the floor; when the floor leaves nothing, the best one.
    std::vector<size_t> pool;
    size_t best = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].manual) continue;
      if (best == list.size() || list[i].score > list[best].score) best = i;
      if (!rules.floor || list[i].score >= *rules.floor) pool.push_back(i);
    }
    // The fallback applies only when no manual moment was picked; otherwise a strict floor may add
    // nothing.
    if (pool.empty() && best < list.size() && picked.empty()) pool.push_back(best);
    const int64_t near_ms = ms_of(rules.moment_s * 2.5);
    // Scores within this of the best one left count as equally good.
    constexpr double kClose = 0.08;
    // Within half a second of the target counts as full.
    while (total < target - ms_of(0.5)) {
      std::vector<size_t> open;
      double best_left = -1e18;
      for (size_t i : pool) {
        const auto& c = list[i];
        if (c.picked) continue;
        if (std::any_of(picked.begin(), picked.end(), [&](size_t p) { return overlaps(list[p], c); })) continue;
        open.push_back(i);
        best_left = std::max(best_left, c.score);
      }
      // Running out of candidates that do not overlap leaves the cut shorter than the target.
      if (open.empty()) break;
      size_t choice = list.size();
      int choice_near = 0;
      for (size_t i : open) {
        const auto& c = list[i];
        int near = 0;
        if (rules.vary) {
          // With `vary`, closeness to picks outranks small score differences: if the best left is
          // 0.85 and has a pick nearby, a 0.80 with none nearby is chosen, while anything under
          // 0.77 is out.
          if (c.score < best_left - kClose) continue;
          // Moments close to ones already in read as repeats.
          for (size_t p : picked) {
            const auto& o = list[p];
            if (o.member == c.member && std::llabs((o.start_ms + o.end_ms) / 2 - (c.start_ms + c.end_ms) / 2) < near_ms)
              ++near;
          }
        }
        if (choice == list.size() || near < choice_near || (near == choice_near && c.score > list[choice].score))
          choice = i, choice_near = near;
      }
      auto& c = list[choice];
      int64_t len = c.cut_end_ms - c.cut_start_ms;
      int64_t room = target - total;
      // With 3000 ms of room, a 5000 ms cut is shortened to 3000. With under a second of room it
      // goes in whole, and the total runs past the target.
      if (len > room && room >= 1000) {
        // Shorten the last moment (from its end) so the cut lands on the length.
        c.cut_end_ms = c.cut_start_ms + room;
        // The moment's own end follows the shortened cut, but stays after its start even when the
        // lead-in fills the room.
        c.end_ms = std::max(c.start_ms + 1, std::min(c.end_ms, c.cut_end_ms));
        len = room;
      }
      c.picked = true;
      picked.push_back(choice);
      total += len;
    }
  }
  // Picks were gathered manual first and then by choice, so they are put in playing order here;
  // the index settles equal starts.
  std::sort(picked.begin(), picked.end(), [&](size_t a, size_t b) {
    auto ra = reel_span(list[a], members), rb = reel_span(list[b], members);
    return ra.first != rb.first ? ra.first < rb.first : a < b;
  });
  // The runners-up are shortlisted: as many as were picked, best first.
  std::vector<size_t> rest;
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].picked && !list[i].manual) rest.push_back(i);
  // Stable, so equal scores keep their list order. Runners-up are not checked for overlap with the
  // picks.
  std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) { return list[a].score > list[b].score; });
  for (size_t k = 0; k < std::min(rest.size(), picked.size()); ++k) list[rest[k]].shortlisted = true;
  for (size_t p : picked) list[p].shortlisted = true;
  return picked;
}

}  // namespace orvy::worker
