#include "analysis/clip_finder.h"

#include <algorithm>
#include <cmath>

namespace orvy::worker {

namespace {

constexpr double kWordPad = 0.15;  // kept before the first and after the last word

double round_hundredths(double v) { return std::round(v * 100.0) / 100.0; }

double percentile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(share * (v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

// What tells where speech is: the words when they were heard, else the
// stretches that sound like speech.
const std::vector<Word>& speech_of(const Signals& s) { return s.listened ? s.words : s.voiced; }

bool inside_word(const std::vector<Word>& words, double t) {
  auto it = std::upper_bound(words.begin(), words.end(), t, [](double x, const Word& w) { return x < w.start_s; });
  if (it == words.begin()) return false;
  --it;
  return t > it->start_s && t < it->end_s;
}

// Per-tick measures of one member, with sums for quick means over spans.
struct Liveliness {
  std::vector<double> energy, energy_sum;  // 0..1 a tick; sum[i] = ticks before i
  std::vector<double> dead_sum;            // ticks with nothing going on
  std::vector<double> speech_sum;          // ticks inside a word
  std::vector<double> sound_sum;           // ticks with any sound (none without a sound track)

  double mean(const std::vector<double>& sum, double a_s, double b_s) const {
    size_t n = energy.size();
    size_t a = std::min(n, static_cast<size_t>(std::max(0.0, std::floor(a_s * kTicksPerSecond))));
    size_t b = std::min(n, static_cast<size_t>(std::max(0.0, std::ceil(b_s * kTicksPerSecond))));
    if (b <= a) return 0;
    return (sum[b] - sum[a]) / static_cast<double>(b - a);
  }
};

Liveliness liveliness_of(const Signals& s, const std::string& focus) {
  Liveliness l;
  size_t n = std::max(s.motion.size(), s.loudness.size());
  const double motion_top = std::max(1.0, percentile(s.motion, 0.95));
  const double floor = s.loudness.empty() ? -90 : percentile(s.loudness, 0.10);
  double wm = 0.4, wl = 0.4, ws = 0.2;
  if (focus == "action") wm = 0.6, wl = 0.3, ws = 0.1;
  else if (focus == "funny" || focus == "reactions") wm = 0.3, wl = 0.5, ws = 0.2;
  else if (focus == "stories" || focus == "advice" || focus == "opinions") wm = 0.2, wl = 0.3, ws = 0.5;
  else if (focus == "quiet") wm = 0.2, wl = 0.2, ws = 0.6;
  l.energy.resize(n);
  l.energy_sum.assign(n + 1, 0);
  l.dead_sum.assign(n + 1, 0);
  l.speech_sum.assign(n + 1, 0);
  l.sound_sum.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    double motion = i < s.motion.size() ? std::clamp(s.motion[i] / motion_top, 0.0, 1.0) : 0;
    double loud = i < s.loudness.size() ? std::clamp((s.loudness[i] - floor) / 30.0, 0.0, 1.0) : 0;
    double t = (i + 0.5) / kTicksPerSecond;
    double speech = inside_word(speech_of(s), t) ? 1.0 : 0.0;
    l.energy[i] = wm * motion + wl * loud + ws * speech;
    l.energy_sum[i + 1] = l.energy_sum[i] + l.energy[i];
    l.dead_sum[i + 1] = l.dead_sum[i] + (speech == 0 && loud < 0.1 && motion < 0.1 ? 1 : 0);
    l.speech_sum[i + 1] = l.speech_sum[i] + speech;
    // A tick's level is -90 dB for digital silence and where there is no sound at all.
    l.sound_sum[i + 1] = l.sound_sum[i] + (i < s.loudness.size() && s.loudness[i] > -89.9 ? 1 : 0);
  }
  return l;
}

struct Edge {
  double t;
  double kind;  // how cleanly a clip can start or end here: 1 a pause or the video's end, 0.75 a shot change
};

std::vector<Edge> edges_for_clips(const Signals& s) {
  std::vector<Edge> out;
  const auto& speech = speech_of(s);
  Edges e = edges_of(s);
  if (!s.listened && !speech.empty()) e.pauses_ms = pauses_between_words_ms(speech);
  const bool words = !speech.empty();
  for (int64_t p : e.pauses_ms) out.push_back({p / 1000.0, 1.0});
  for (int64_t p : e.shots_ms)
    if (!words || !inside_word(speech, p / 1000.0)) out.push_back({p / 1000.0, 0.75});
  if (!words || speech.front().start_s > 0.3) out.push_back({0.0, 1.0});
  if (!words || speech.back().end_s < s.duration_s - 0.3) out.push_back({s.duration_s, 1.0});
  if (!words && out.size() < 8)
    for (double t = 1; t < s.duration_s; t += 1) out.push_back({t, 0.5});
  std::sort(out.begin(), out.end(), [](const Edge& a, const Edge& b) { return a.t < b.t || (a.t == b.t && a.kind > b.kind); });
  out.erase(std::unique(out.begin(), out.end(), [](const Edge& a, const Edge& b) { return std::abs(a.t - b.t) < 0.05; }),
            out.end());
  std::erase_if(out, [&](const Edge& e) { return e.t < 0 || e.t > s.duration_s; });
  return out;
}

struct Scored {
  size_t member;
  double a, b;  // member seconds
  double score, hook, flow, payoff, stands;
};

Scored score_span(const Liveliness& l, size_t member, const Edge& a, const Edge& b, double target, double spread) {
  const double len = b.t - a.t;
  const double open = std::min(3.0, len / 3);
  Scored s{member, a.t, b.t, 0, 0, 0, 0, 0};
  s.hook = std::min(1.0, l.mean(l.energy_sum, a.t, a.t + open) * 1.4);
  s.flow = 1.0 - l.mean(l.dead_sum, a.t, b.t);
  // The payoff: the liveliest two seconds of the last third.
  double best = 0;
  for (double t = b.t - len / 3; t + 2 <= b.t + 1e-9; t += 0.5) best = std::max(best, l.mean(l.energy_sum, t, t + 2));
  s.payoff = std::min(1.0, best * 1.2);
  s.stands = (a.kind + b.kind) / 2;
  double fit = 1.0 - 0.1 * std::min(1.0, std::abs(len - target) / std::max(1.0, spread));
  s.score = std::clamp((0.35 * s.hook + 0.25 * s.flow + 0.25 * s.payoff + 0.15 * s.stands) * fit, 0.0, 1.0);
  return s;
}

// Why a clip was picked, in a few words, from its measures (0..1 each), the
// share of it that is talk and whether it has any sound: a clip without
// sound has no air to be dead and no pauses to start on, so its reason says
// nothing of them.
std::string reason_of(double hook, double flow, double payoff, double stands, double speech_share, bool sound) {
  std::string r;
  auto add = [&](const char* part) { r += r.empty() ? std::string(part) : std::string(", ") + part; };
  if (hook >= 0.5) add("lively opening");
  if (sound && flow >= 0.9) add("no dead air");
  if (payoff >= 0.6) add("ends on a high");
  if (speech_share >= 0.5) add("mostly talk");
  if (sound && stands >= 1.0) add("starts and ends on a pause");
  if (r.empty()) r = "the best of what is left";
  r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
  return r;
}

// Whether a clip with the words `inside` (in time order) starts at `a`
// (`end` false) or ends at `b` (`end` true) on a pause of what is `heard`
// around it: not inside a word, and clear of the word beyond by a pause.
bool edge_on_pause(const std::vector<Word>& heard, const std::vector<Word>& inside, double at, bool end) {
  if (inside_word(heard, at)) return false;
  if (inside.empty()) return true;
  const double near = end ? inside.back().end_s : inside.front().start_s;
  for (const Word& w : heard) {
    if (!end && w.end_s <= at + 1e-6 && near - w.end_s < 0.25) return false;
    if (end && w.start_s >= at - 1e-6 && w.start_s - near < 0.25) return false;
  }
  return true;
}

}  // namespace

std::pair<double, double> clip_length_range(const std::string& length) {
  if (length == "30s") return {25, 30};
  if (length == "60s") return {50, 60};
  if (length == "90s") return {75, 90};
  if (length == "short") return {15, 30};
  if (length == "medium") return {30, 60};
  if (length == "long") return {60, 90};
  return {15, 60};
}

std::vector<std::array<double, 2>> pauses_between_words(const std::vector<Word>& words, double start_s, double end_s) {
  std::vector<std::array<double, 2>> out;
  for (size_t i = 1; i < words.size(); ++i) {
    double a = words[i - 1].end_s, b = words[i].start_s;
    if (b - a >= 0.4 && a >= start_s && b <= end_s) out.push_back({a, b});
  }
  return out;
}

std::vector<std::array<double, 2>> pauses_between(const Signals& s, double start_s, double end_s) {
  if (const auto& speech = speech_of(s); !speech.empty()) return pauses_between_words(speech, start_s, end_s);
  std::vector<std::array<double, 2>> out;
  const auto& l = s.loudness;
  if (l.empty() || std::none_of(l.begin(), l.end(), [](double v) { return v > -45.0; })) return out;
  const double quiet = std::min(-45.0, percentile(l, 0.5) - 15.0);
  for (size_t t = 0; t < l.size();) {
    if (l[t] > quiet) {
      ++t;
      continue;
    }
    size_t u = t;
    while (u < l.size() && l[u] <= quiet) ++u;
    double a = t / kTicksPerSecond, b = u / kTicksPerSecond;
    if (b - a >= 0.75 && a >= start_s && b <= end_s) out.push_back({a, b});
    t = u;
  }
  return out;
}

std::vector<FoundClip> find_social_clips(const std::vector<Signals>& signals, const std::vector<MemberSpan>& members,
                                         const ClipSearch& search) {
  auto [shortest, longest] = clip_length_range(search.length);
  const bool fixed = search.length == "30s" || search.length == "60s" || search.length == "90s";
  const double target = fixed ? longest : (shortest + longest) / 2;
  std::vector<Scored> pool;
  std::vector<Liveliness> lively;
  for (size_t m = 0; m < signals.size() && m < members.size(); ++m) {
    const Signals& s = signals[m];
    lively.push_back(liveliness_of(s, search.focus));
    const double offset = members[m].offset_ms / 1000.0;
    // The fence, in this member's seconds.
    const double lo = std::max(0.0, search.from_s.value_or(0.0) - offset);
    const double hi = std::min(s.duration_s, search.to_s ? *search.to_s - offset : s.duration_s);
    if (hi - lo < 3) continue;
    auto edges = edges_for_clips(s);
    std::erase_if(edges, [&](const Edge& e) { return e.t < lo - 1e-9 || e.t > hi + 1e-9; });
    if (edges.empty() || edges.front().t > lo + 0.05) edges.insert(edges.begin(), Edge{lo, 0.5});
    if (edges.back().t < hi - 0.05) edges.push_back(Edge{hi, 0.5});
    size_t before = pool.size();
    for (size_t i = 0; i < edges.size(); ++i) {
      std::optional<Scored> best;
      for (size_t j = i + 1; j < edges.size(); ++j) {
        double len = edges[j].t - edges[i].t;
        if (len > longest + 1e-9) break;
        if (len < shortest - 1e-9) continue;
        Scored sc = score_span(lively.back(), m, edges[i], edges[j], target, longest - shortest);
        if (!best || sc.score > best->score) best = sc;
      }
      if (best) pool.push_back(*best);
    }
    // A member too short for the asked length still gives a clip of itself.
    if (pool.size() == before && hi - lo >= 5)
      pool.push_back(score_span(lively.back(), m, edges.front(), edges.back(), target, longest - shortest));
  }
  std::stable_sort(pool.begin(), pool.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::vector<std::pair<double, double>> used = search.taken;
  std::vector<FoundClip> out;
  for (const Scored& sc : pool) {
    if (out.size() >= search.count) break;
    const Signals& s = signals[sc.member];
    const double offset = members[sc.member].offset_ms / 1000.0;
    double a = sc.a, b = sc.b;
    std::vector<Word> inside;
    for (const Word& w : speech_of(s))
      if (w.start_s >= a - 1e-6 && w.end_s <= b + 1e-6) inside.push_back(w);
    if (search.tighten && !inside.empty()) {
      double ta = std::max(a, inside.front().start_s - kWordPad), tb = std::min(b, inside.back().end_s + kWordPad);
      if (tb - ta >= 3) a = ta, b = tb;
    }
    const double ra = round_hundredths(offset + a), rb = round_hundredths(offset + b);
    bool overlaps = std::any_of(used.begin(), used.end(), [&](const auto& u) { return ra < u.second && rb > u.first; });
    if (overlaps) continue;
    used.emplace_back(ra, rb);
    FoundClip c;
    c.start_s = ra;
    c.end_s = rb;
    c.score = round_hundredths(sc.score);
    c.hook = round_hundredths(sc.hook);
    c.flow = round_hundredths(sc.flow);
    c.payoff = round_hundredths(sc.payoff);
    c.stands_alone = round_hundredths(sc.stands);
    // The hook: the liveliest tick of the opening third.
    const Liveliness& l = lively[sc.member];
    size_t ta = static_cast<size_t>(a * kTicksPerSecond), tb = static_cast<size_t>((a + (b - a) / 3) * kTicksPerSecond);
    size_t peak = ta;
    for (size_t t = ta; t < std::min(tb, l.energy.size()); ++t)
      if (l.energy[t] > l.energy[peak]) peak = t;
    c.hook_s = round_hundredths(offset + std::clamp(peak / kTicksPerSecond, a, b));
    for (const Word& w : inside) {
      if (!s.listened || w.start_s < a - 1e-6 || w.end_s > b + 1e-6) continue;
      c.said += (c.said.empty() ? "" : " ") + w.text;
      c.words.push_back({w.text, round_hundredths(offset + w.start_s), round_hundredths(offset + w.end_s)});
    }
    for (auto p : pauses_between(s, a, b)) c.pauses.push_back({round_hundredths(offset + p[0]), round_hundredths(offset + p[1])});
    c.reason = reason_of(sc.hook, sc.flow, sc.payoff, sc.stands, l.mean(l.speech_sum, a, b), l.mean(l.sound_sum, a, b) > 0);
    out.push_back(std::move(c));
  }
  return out;
}

void settle_on_words(FoundClip& c, const std::vector<Word>& heard, const ClipSearch& search, double lo_s, double hi_s,
                     const std::vector<std::pair<double, double>>& others) {
  auto [shortest, longest] = clip_length_range(search.length);
  double a = c.start_s, b = c.end_s;
  const double min_len = std::min(shortest, b - a), max_len = std::max(longest, b - a);
  // Where a clip may end between words: the pauses first (and just before
  // the first word and after the last), else any meeting of two words.
  std::vector<double> pauses, meetings;
  if (!heard.empty()) {
    pauses.push_back(heard.front().start_s - kWordPad);
    for (size_t i = 1; i < heard.size(); ++i) {
      const double gap = heard[i].start_s - heard[i - 1].end_s;
      if (gap < 0) continue;
      (gap >= 0.25 ? pauses : meetings).push_back((heard[i].start_s + heard[i - 1].end_s) / 2);
    }
    pauses.push_back(heard.back().end_s + kWordPad);
  }
  auto fits = [&](double x, double y) {
    return x >= lo_s - 1e-9 && y <= hi_s + 1e-9 && y - x >= min_len - 1e-9 && y - x <= max_len + 1e-9 &&
           std::none_of(others.begin(), others.end(), [&](const auto& o) { return x < o.second && y > o.first; });
  };
  auto settle = [&](double at, const auto& fits_at) {
    if (!inside_word(heard, at)) return at;
    for (const auto* points : {&pauses, &meetings}) {
      std::optional<double> best;
      for (double p : *points)
        if (std::abs(p - at) <= 1.0 && fits_at(p) && (!best || std::abs(p - at) < std::abs(*best - at))) best = p;
      if (best) return *best;
    }
    return at;
  };
  a = settle(a, [&](double p) { return fits(p, b); });
  b = settle(b, [&](double p) { return fits(a, p); });
  std::vector<Word> inside;
  for (const Word& w : heard)
    if (w.start_s >= a - 1e-6 && w.end_s <= b + 1e-6) inside.push_back(w);
  if (search.tighten && !inside.empty()) {
    const double ta = std::max(a, inside.front().start_s - kWordPad), tb = std::min(b, inside.back().end_s + kWordPad);
    if (tb - ta >= 3) a = ta, b = tb;
  }
  c.start_s = round_hundredths(a);
  c.end_s = round_hundredths(b);
  c.hook_s = std::clamp(c.hook_s, c.start_s, c.end_s);
  c.said.clear();
  c.words.clear();
  c.pauses.clear();
  for (const Word& w : inside) {
    c.said += (c.said.empty() ? "" : " ") + w.text;
    c.words.push_back({w.text, round_hundredths(w.start_s), round_hundredths(w.end_s)});
  }
  for (auto p : pauses_between_words(inside, a, b)) c.pauses.push_back({round_hundredths(p[0]), round_hundredths(p[1])});

  // What the clip is now that its words are known: its silences (the pauses
  // between its words, and the quiet before the first and after the last)
  // and whether it starts and ends between sentences, not in the middle of one.
  if (heard.empty()) return;
  const double len = std::max(0.01, b - a);
  double silent = 0, talk = 0;
  for (const auto& p : c.pauses) silent += p[1] - p[0];
  for (const Word& w : inside) talk += w.end_s - w.start_s;
  if (inside.empty()) silent = len;
  else silent += std::max(0.0, inside.front().start_s - a - 0.4) + std::max(0.0, b - inside.back().end_s - 0.4);
  const double flow = round_hundredths(std::clamp(1.0 - silent / len, 0.0, 1.0));
  const double stands =
      round_hundredths((edge_on_pause(heard, inside, a, false) ? 1.0 : 0.5) + (edge_on_pause(heard, inside, b, true) ? 1.0 : 0.5)) /
      2;
  c.score = round_hundredths(std::clamp(c.score + 0.25 * (flow - c.flow) + 0.15 * (stands - c.stands_alone), 0.0, 1.0));
  c.flow = flow;
  c.stands_alone = stands;
  c.reason = reason_of(c.hook, c.flow, c.payoff, c.stands_alone, std::min(1.0, talk / len), true);
}

}  // namespace orvy::worker
