/*
 * Applies one requested edit to one clip inside a JSON tree, cleaning the incoming values on the
 * way. apply_clip_edit finds the clip by its two times, deals with kept, post, music and broll in
 * turn, and hands title, cut words and span to apply_span_group. Posting plans pass through two
 * steps: read_plan checks types strictly, then normalise_post_plan filters by value. Span edits
 * are measured against the clip's found member, which holds its times and title from before the
 * first such edit, so repeated edits share one fixed reference.
 */
#include "clips/clip_edit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace orvy::clips {

namespace {

constexpr std::array<std::string_view, 6> kPlatforms = {"tiktok", "shorts", "reels", "facebook", "linkedin", "x"};
constexpr std::array<std::string_view, 3> kMusicParts = {"opening", "middle", "ending"};
constexpr double kNear = 0.005;      // times this close name the same moment
constexpr double kShortest = 3;      // seconds a clip is grown to
constexpr double kReach = 20;        // seconds a clip may move past where it was found

bool is_platform(std::string_view key) { return std::find(kPlatforms.begin(), kPlatforms.end(), key) != kPlatforms.end(); }

// JSON has no infinity or NaN, so such a number is stored as null outright.
ClipsTree number_or_null(double x) { return std::isfinite(x) ? ClipsTree(x) : ClipsTree(nullptr); }

// A title without its control characters (U+0000 to U+001F, U+007F to
// U+009F) but for those that are white space, which part its words. A title
// is shown, drawn over clips and sent to platforms: a NUL or an escape in it
// only ever breaks something along the way.
std::string without_controls(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    // next_scalar moves i past the character it reads, so at to i spans its bytes and a kept
    // character is copied as it stood, not encoded again.
    const char32_t c = next_scalar(text, i);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control || is_white_space(c)) out.append(text.substr(at, i - at));
  }
  return out;
}

// A plan is built on top of this full set of members, so a reader finds each of them even when
// nothing was accepted.
ClipsTree empty_post_plan() {
  return ClipsTree{{"to", ClipsTree::array()}, {"text", ClipsTree::object()}, {"when", nullptr},
                   {"posted", ClipsTree::object()}, {"skip", false}, {"cover_s", nullptr}};
}

// A plan's members as read; nothing when the value does not read as a plan.
struct PlanRead {
  // Names as given, with unknown ones and repeats; normalise_post_plan filters them later.
  std::vector<std::string> to;
  std::vector<std::pair<std::string, std::string>> text, posted;
  std::optional<std::string> when;
  bool skip = false;
  std::optional<double> cover_s;
};

// One value that is not text fails the whole map. Pairs read before it stay in out, so a caller
// must drop out on false, as read_plan does with its PlanRead.
bool read_text_map(const Json& v, std::vector<std::pair<std::string, std::string>>& out) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return false;
    out.emplace_back(it.key(), it.value().get<std::string>());
  }
  return true;
}

// A known member of the wrong type rejects the whole value, while unknown members are passed over.
// A null counts as not given for when and the cover, but fails for to, text, posted and skip.
std::optional<PlanRead> read_plan(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  PlanRead p;
  if (auto it = v.find("to"); it != v.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& name : *it) {
      if (!name.is_string()) return std::nullopt;
      p.to.push_back(name.get<std::string>());
    }
  }
  if (auto it = v.find("text"); it != v.end() && !read_text_map(*it, p.text)) return std::nullopt;
  if (auto it = v.find("posted"); it != v.end() && !read_text_map(*it, p.posted)) return std::nullopt;
  if (auto it = v.find("when"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    p.when = it->get<std::string>();
  }
  if (auto it = v.find("skip"); it != v.end()) {
    if (!it->is_boolean()) return std::nullopt;
    p.skip = it->get<bool>();
  }
  auto snake = v.find("cover_s"), camel = v.find("coverS");
  // A plan with both spellings is refused even when they agree or one is null, so neither has to
  // win over the other.
  if (snake != v.end() && camel != v.end()) return std::nullopt;
  auto cover = snake != v.end() ? snake : camel;
  if (cover != v.end() && !cover->is_null()) {
    if (!cover->is_number()) return std::nullopt;
    p.cover_s = cover->get<double>();
  }
  return p;
}

// Checks length and characters, not whether the date exists. Ten characters fit a bare date such
// as 2026-05-01, and 25 fit a time with its offset, such as 2026-05-01T09:30:00+02:00.
bool is_plan_time(const std::string& when) {
  if (when.size() < 10 || when.size() > 25) return false;
  return std::all_of(when.begin(), when.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '+' || c == '.';
  });
}

// A level in percent from 0 to 150, whole, stored as a fraction-less number.
double music_level(const Json& setting, const char* key, double fallback) {
  auto it = setting.find(key);
  if (it == setting.end() || !it->is_number()) return fallback;
  double v = it->get<double>();
  if (!std::isfinite(v)) return fallback;
  // 151 is held to 150, and a half rounds up, so 99.5 becomes 100.
  return std::round(std::clamp(v, 0.0, 150.0));
}

std::optional<double> number_member(const ClipsTree& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The words spoken between `start` and `end`, joined as they are said.
std::string said_between(const ClipsTree& words, double start, double end) {
  std::string said;
  bool first = true;
  for (const auto& w : words) {
    // A word is read as [start, end, text]; an entry of another shape is passed over, so it does
    // not cost the rest.
    if (!w.is_array() || w.size() < 3 || !w[0].is_number() || !w[1].is_number() || !w[2].is_string()) continue;
    // Overlap is enough but touching is not: for 10 to 20, a word from 9.8 to 10.2 is in and one
    // from 9.5 to 10 is out.
    if (!(w[0].get<double>() < end && w[1].get<double>() > start)) continue;
    std::string text = trim_ws(w[2].get_ref<const std::string&>());
    if (text.empty()) continue;
    // A piece that opens with a hyphen or apostrophe belongs to the word before it, so "don" and
    // "'t" give "don't".
    bool joins_previous = text[0] == '-' || text[0] == '\'' || text.rfind("\u2019", 0) == 0;
    if (!first && !joins_previous) said += ' ';
    said += text;
    first = false;
  }
  // Cut to 599 so that the ellipsis brings the text to 600 characters, not past it.
  if (count_scalars(said) > 600) said = cut_scalars(said, 599) + "\u2026";
  return said;
}

// Drops pairs that are not finite, start below 0 or do not end after their start, then rounds,
// sorts and joins those that overlap or touch. (5, 6), (1, 2) and (2, 3) give [1, 3] and [5, 6].
// Each pair is compared with the last merged one alone, which works only because of the sort by
// start.
ClipsTree merged_cut_words(const std::vector<std::pair<double, double>>& given) {
  std::vector<std::pair<double, double>> pairs;
  for (auto [start, end] : given)
    if (std::isfinite(start) && start >= 0 && std::isfinite(end) && end > start)
      pairs.emplace_back(round_hundredths(start), round_hundredths(end));
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<double, double>> merged;
  for (const auto& p : pairs) {
    // The larger end is kept because a pair can lie inside the one before: (1, 5) then (2, 3) must
    // stay 1 to 5.
    if (!merged.empty() && p.first <= merged.back().second + kNear)
      merged.back().second = std::max(merged.back().second, p.second);
    else
      merged.push_back(p);
  }
  ClipsTree out = ClipsTree::array();
  for (const auto& [start, end] : merged) out.push_back(ClipsTree::array({start, end}));
  return out;
}

// Flags go to ideas by position, and the shorter of the two lists sets where it stops, so ideas
// without a flag keep what they had. A null idea becomes an object to hold its flag.
void set_broll_use(ClipsTree& broll, const std::vector<bool>& use) {
  for (size_t i = 0; i < std::min(broll.size(), use.size()); ++i) {
    ClipsTree& idea = broll[i];
    if (idea.is_null()) idea = ClipsTree::object();
    if (idea.is_object()) idea["use"] = static_cast<bool>(use[i]);
  }
}

// Title, cut words and span: the edits that make a clip differ from how it was found.
void apply_span_group(ClipsTree& clip, const ClipEdit& edit, const std::string& stamp, double start_arg,
                      double end_arg, double duration, const std::vector<double>& joins) {
  // Written once, before anything below changes the clip. Recording it on a later edit would make
  // edited times the ones that reset returns to.
  if (!clip.contains("found") || clip["found"].is_null()) {
    auto current = [&](const char* key) { return clip.contains(key) ? clip[key] : ClipsTree(nullptr); };
    clip["found"] = ClipsTree{{"start_s", current("start_s")}, {"end_s", current("end_s")}, {"title", current("title")}};
  }
  const ClipsTree& found = clip["found"];
  const double found_start = number_member(found, "start_s").value_or(start_arg);
  const double found_end = number_member(found, "end_s").value_or(end_arg);
  double current_start = start_arg, current_end = end_arg;

  // Reset comes before the other members so that a title, cuts or times sent along with it win
  // over the restored ones.
  if (edit.reset) {
    clip["title"] = found.is_object() && found.contains("title") ? found["title"] : ClipsTree(nullptr);
    clip.erase("cut_words");
    current_start = found_start;
    current_end = found_end;
  }
  if (edit.cut_words) {
    ClipsTree cuts = merged_cut_words(*edit.cut_words);
    // An empty list, or one with no usable pair, clears the cuts instead of storing an empty
    // array.
    if (cuts.empty())
      clip.erase("cut_words");
    else
      clip["cut_words"] = std::move(cuts);
  }
  if (edit.title) {
    // Controls go first, so that spaces left on both sides of a dropped one are still collapsed,
    // and the length is counted on the final text.
    std::string title = cut_scalars(collapse_ws(without_controls(*edit.title)), 120);
    clip["title"] = title.empty() ? ClipsTree(nullptr) : ClipsTree(title);
  }

  // Without a usable new time the current one stands in, so an edit of the title alone passes
  // through the same limits below.
  const double new_start = edit.start_s && std::isfinite(*edit.start_s) ? *edit.start_s : current_start;
  const double new_end = edit.end_s && std::isfinite(*edit.end_s) ? *edit.end_s : current_end;
  // The middle of the found span picks the stretch, not the current span, so repeated edits cannot
  // walk a clip across a join. Found at 100 to 130 with joins at 60 and 140, the clip may lie
  // between 80 and 140.
  auto [prev, next] = join_span(joins, duration, (found_start + found_end) / 2);
  const double high = std::min(found_end + kReach, next);
  // A found span far outside the video or its stretch would give no room at
  // all; the end of that room (never past the video's end) then bounds both.
  const double low = std::min(std::max(found_start - kReach, prev), high);
  double start = std::min(std::max(new_start, low), high);
  double end = std::min(std::max(new_end, low), high);
  // Also catches an end before its start. If only the start was asked for, the start gives way:
  // 28.5 with an end at 30 becomes 27. Otherwise the end moves, and low and high still take
  // precedence over the length.
  if (end - start < kShortest) {
    if (edit.start_s && !edit.end_s)
      start = std::max(end - kShortest, low);
    else
      end = std::min(start + kShortest, high);
  }
  const double written_start = round_hundredths(start), written_end = round_hundredths(end);
  clip["start_s"] = number_or_null(written_start);
  clip["end_s"] = number_or_null(written_end);

  // Compared with the times the clip was looked up by. Translations and said belong to the old
  // span, so they are dropped or rebuilt only on a real move; a clip without words keeps its said
  // text.
  const bool moved = !(std::abs(written_start - start_arg) < kNear) || !(std::abs(written_end - end_arg) < kNear);
  if (moved) {
    clip.erase("translations");
    if (clip.contains("words") && clip["words"].is_array() && !clip["words"].empty())
      clip["said"] = said_between(clip["words"], written_start, written_end);
  }
  clip["edited_at"] = stamp;
}

}  // namespace

double list_duration(const ClipsTree& list) {
  // Infinity acts as no limit, since taking the minimum with it leaves the other bound in place.
  return number_member(list, "duration_s").value_or(std::numeric_limits<double>::infinity());
}

std::vector<double> list_joins(const ClipsTree& list) {
  std::vector<double> out;
  if (!list.is_object()) return out;
  auto it = list.find("joins");
  if (it == list.end() || !it->is_array()) return out;
  for (const auto& j : *it)
    if (j.is_number()) out.push_back(j.get<double>());
  return out;
}

std::pair<double, double> join_span(const std::vector<double>& joins, double duration, double t) {
  double prev = 0, next = duration;
  // Joins come in file order, not sorted, so the whole list is scanned.
  for (double j : joins) {
    if (j <= t) prev = std::max(prev, j);
    if (j > t) next = std::min(next, j);
  }
  return {prev, next};
}

double round_hundredths(double x) { return std::round(x * 100) / 100; }

std::optional<size_t> match_clip(const ClipsTree& clips, double start_s, double end_s) {
  if (!clips.is_array()) return std::nullopt;
  for (size_t i = 0; i < clips.size(); ++i) {
    auto start = number_member(clips[i], "start_s"), end = number_member(clips[i], "end_s");
    // Edited times are stored in hundredths, so a tolerance of half a step tells neighbouring
    // values apart.
    if (start && end && std::abs(*start - start_s) < kNear && std::abs(*end - end_s) < kNear) return i;
  }
  return std::nullopt;
}

ClipsTree normalise_post_plan(const Json& value) {
  auto read = read_plan(value);
  if (!read) return empty_post_plan();
  ClipsTree plan = empty_post_plan();
  std::vector<std::string> to;
  // Compared with the last kept name, after unknown ones are dropped, so x, youtube, x gives a
  // single x.
  for (auto& name : read->to)
    if (is_platform(name) && (to.empty() || to.back() != name)) to.push_back(name);
  plan["to"] = to;
  for (const auto& [key, text] : read->text)
    if (is_platform(key) || key == "all") plan["text"][key] = cut_scalars(text, 3000);
  if (read->when && is_plan_time(*read->when)) plan["when"] = *read->when;
  for (const auto& [key, text] : read->posted)
    if (is_platform(key)) plan["posted"][key] = text;
  plan["skip"] = read->skip;
  if (read->cover_s && std::isfinite(*read->cover_s) && *read->cover_s >= 0 && *read->cover_s <= 600)
    plan["cover_s"] = *read->cover_s;
  return plan;
}

std::optional<ClipsTree> normalise_clip_music(const Json& value) {
  std::optional<std::string> track;
  if (auto it = value.find("track"); it != value.end() && it->is_string()) {
    const std::string& t = it->get_ref<const std::string&>();
    if (t.size() >= 5 && (t.rfind("orvy/", 0) == 0 || t.rfind("mine/", 0) == 0) && t.find("..") == std::string::npos)
      track = t;
  }
  const double voice = music_level(value, "voice", 100);
  // The exact comparison holds because music_level returns whole numbers. A music level or parts
  // without a track do not keep the setting alive.
  if (!track && voice == 100) return std::nullopt;
  ClipsTree parts = ClipsTree::array();
  auto given = value.find("parts");
  // Walking the known names instead of the given ones fixes the order and removes repeats. A
  // missing or non-array parts means all of them.
  for (std::string_view name : kMusicParts) {
    bool wanted = given == value.end() || !given->is_array() ||
                  std::any_of(given->begin(), given->end(),
                              [&](const Json& p) { return p.is_string() && p.get_ref<const std::string&>() == name; });
    if (wanted) parts.push_back(std::string(name));
  }
  if (parts.empty())
    for (std::string_view name : kMusicParts) parts.push_back(std::string(name));
  bool duck = true;
  if (auto it = value.find("duck"); it != value.end() && it->is_boolean()) duck = it->get<bool>();
  return ClipsTree{{"track", track ? ClipsTree(*track) : ClipsTree(nullptr)},
                   {"parts", std::move(parts)},
                   {"voice", voice},
                   {"music", music_level(value, "music", 35)},
                   {"duck", duck}};
}

Result<void> apply_clip_edit(ClipsTree& list, const ClipEdit& edit, const std::string& stamp, double start_s,
                             double end_s) {
  const double duration = list_duration(list);
  const std::vector<double> joins = list_joins(list);
  if (!list.is_object() || !list.contains("clips") || !list["clips"].is_array())
    return fail("Orvy couldn't read its list of clips.");
  // Both failures return before the first write, which is what keeps the list unchanged on error.
  auto at = match_clip(list["clips"], start_s, end_s);
  if (!at) return fail("That clip isn't in the list any more. Find clips again, or reopen this video.");
  ClipsTree& clip = list["clips"][*at];

  // Neither kept nor post touches edited_at; music, broll and the span group do.
  if (edit.kept) clip["kept"] = *edit.kept;
  if (edit.post) clip["post"] = normalise_post_plan(*edit.post);
  if (edit.music) {
    // The object check meets what normalise_clip_music requires; another kind of value removes the
    // music, as does a setting with nothing to keep.
    std::optional<ClipsTree> music = edit.music->is_object() ? normalise_clip_music(*edit.music) : std::nullopt;
    if (music)
      clip["music"] = std::move(*music);
    else
      clip.erase("music");
    clip["edited_at"] = stamp;
  }
  if (edit.broll_use && clip.contains("broll") && clip["broll"].is_array()) {
    set_broll_use(clip["broll"], *edit.broll_use);
    clip["edited_at"] = stamp;
  }
  // Leaving here keeps an edit of, say, kept alone from recording found or pulling the times into
  // their limits.
  if (!edit.start_s && !edit.end_s && !edit.title && !edit.cut_words && !edit.reset) return {};
  apply_span_group(clip, edit, stamp, start_s, end_s, duration, joins);
  return {};
}

}  // namespace orvy::clips
