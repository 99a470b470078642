// clips <path>… [options]: finds short clips that stand on their own and
// writes the video's clip list. clip-previews <path>…: gives the clips of
// that list their posters and, where they have none yet, their words.
#include "verbs/clips.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <cmath>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/at_once.h"
#include "core/failure_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "folders.h"
#include "media_tools.h"
#include "progress.h"
#include "speech/engine_processes.h"
#include "store/clip_list.h"

namespace orvy::worker {

namespace {

constexpr size_t kDefaultClipCount = 6;

bool read_seconds(const std::string& text, double& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out) && out >= 0;
}

std::vector<MemberSpan> member_spans(const std::vector<Source>& sources) {
  std::vector<MemberSpan> members;
  int64_t offset = 0;
  for (const auto& s : sources) {
    int64_t d = std::llround(s.facts.picture_duration_s() * 1000);
    members.push_back({offset, d});
    offset += d;
  }
  return members;
}

// The member a reel time falls in, and its time there.
std::pair<size_t, double> member_at(const std::vector<MemberSpan>& members, double reel_s) {
  size_t m = 0;
  while (m + 1 < members.size() && reel_s * 1000 >= members[m + 1].offset_ms) ++m;
  return {m, reel_s - members[m].offset_ms / 1000.0};
}

double number_or(const Json& clip, const char* key, double fallback) {
  auto it = clip.find(key);
  return it != clip.end() && it->is_number() ? it->get<double>() : fallback;
}

// What stays of the list at `path` when clips are found again: everything
// with --more; otherwise the clips the user has done something with. Each is
// no longer new. A missing or broken list leaves nothing (it is replaced).
Json clips_that_stay(const fs::path& path, bool more) {
  Json kept = Json::array();
  if (auto list = read_clip_list(path); list && *list) {
    for (Json clip : (**list)["clips"]) {
      if (!clip.is_object() || !(more || clip_is_users(clip))) continue;
      clip["new"] = false;
      kept.push_back(std::move(clip));
    }
  }
  return kept;
}

// The search for clips as asked, kept clear of the clips that stay.
ClipSearch clip_search(const ClipsOptions& o, const Json& kept) {
  ClipSearch search;
  search.count = o.count.value_or(kDefaultClipCount);
  search.length = o.length;
  search.from_s = o.from_s;
  search.to_s = o.to_s;
  search.focus = o.focus;
  search.tighten = o.tighten;
  for (const Json& clip : kept)
    search.taken.emplace_back(number_or(clip, "start_s", 0), number_or(clip, "end_s", 0));
  return search;
}

// Only what the clips found say is listened to (with a little before and
// after), and their ends then settle between words. The stretches of speech
// reaching into each clip are heard whole, as a highlight hears them, each
// once however many clips it reaches: a word is heard with the sentence
// around it, so a clip says what the highlight says of the same stretch.
// `sounds` holds each video's sound as the analysis kept it (empty for one
// to be read again).
Result<void> settle_clips_on_words(std::vector<FoundClip>& found, const ClipSearch& search, const ClipsOptions& o,
                                   const std::vector<Source>& sources, const std::vector<MemberSpan>& members,
                                   const std::vector<Signals>& signals, const std::vector<std::string>& sounds,
                                   const fs::path& ffmpeg, EngineProcesses& engines, int count, Progress& progress) {
  progress.report("listen", 0.0, "Listening to what is said in them");
  constexpr double kAround = 1.5;  // heard before and after each clip, for its ends to settle in
  std::vector<size_t> heard_clip, heard_member;
  std::vector<std::vector<size_t>> pieces_of;  // per clip heard: its stretches to hear, by index
  std::map<std::pair<size_t, size_t>, size_t> stretch_of;  // (member, piece of speech) -> stretch
  std::vector<SoundStretch> stretches;
  for (size_t i = 0; i < found.size(); ++i) {
    auto [m, local] = member_at(members, found[i].start_s);
    if (!sources[m].facts.has_audio || m >= signals.size()) continue;
    const double length = members[m].duration_ms / 1000.0;
    const double from = std::max(0.0, local - kAround);
    const double to = std::min(length, local + (found[i].end_s - found[i].start_s) + kAround);
    heard_clip.push_back(i);
    heard_member.push_back(m);
    pieces_of.emplace_back();
    for (size_t k : spans_within(signals[m].speech, from, to)) {
      auto [at, added] = stretch_of.try_emplace({m, k}, stretches.size());
      if (added) {
        const SpeechSpan& piece = signals[m].speech[k];
        stretches.push_back({sources[m].path, static_cast<double>(piece.from) / kSpeechRate,
                             static_cast<double>(piece.to) / kSpeechRate, sounds[m]});
      }
      pieces_of.back().push_back(at->second);
    }
  }
  auto heard = words_in_stretches(ffmpeg, stretches, engines.factory(), count, [&](double f) {
    progress.report_often("listen", f, "Listening to what is said in them");
  });
  if (!heard) return fail(fmt::format("Orvy could not listen to the clips. ({})", heard.error()));
  progress.report("pick", 0.0, "Settling each clip between words");
  for (size_t k = 0; k < heard_clip.size(); ++k) {
    const size_t m = heard_member[k];
    const double offset = members[m].offset_ms / 1000.0, length = members[m].duration_ms / 1000.0;
    std::vector<Word> words;
    for (size_t piece : pieces_of[k])
      for (const Word& w : (*heard)[piece]) words.push_back({w.text, w.start_s + offset, w.end_s + offset});
    std::sort(words.begin(), words.end(), [](const Word& x, const Word& y) { return x.start_s < y.start_s; });
    // Where the clip may reach: its video, inside the fence; clear of the others.
    const double lo = std::max(offset, o.from_s.value_or(offset));
    const double hi = std::min(offset + length, o.to_s.value_or(offset + length));
    std::vector<std::pair<double, double>> others = search.taken;
    for (size_t j = 0; j < found.size(); ++j)
      if (j != heard_clip[k]) others.emplace_back(found[j].start_s, found[j].end_s);
    settle_on_words(found[heard_clip[k]], words, search, lo, hi, others);
  }
  return {};
}

// The list's own fields: its videos, where they join, and what was asked.
Json clip_list_head(const ClipsOptions& o, const std::vector<Source>& sources, const std::vector<MemberSpan>& members) {
  Json list;
  list["file_hash"] = sources_key(sources);
  list["sources"] = Json::array();
  for (const auto& s : sources) list["sources"].push_back(path_text(s.path));
  list["duration_s"] = members.back().offset_ms / 1000.0 + members.back().duration_ms / 1000.0;
  list["made_at"] = utc_timestamp(unix_now());
  list["chosen_by"] = Json{{"picker", "orvy"}, {"model", nullptr}, {"cost_usd", 0.0}, {"detail", nullptr}};
  list["teaser_ends_s"] = nullptr;
  list["ad_reads"] = Json::array();
  list["joins"] = Json::array();
  for (size_t m = 1; m < members.size(); ++m) list["joins"].push_back(members[m].offset_ms / 1000.0);
  list["asked"] = Json{{"count", o.count ? Json(*o.count) : Json(nullptr)},
                       {"more", o.more},
                       {"look_for", o.look_for.empty() ? Json(nullptr) : Json(o.look_for)},
                       {"length", o.length},
                       {"kind", o.kind.empty() ? Json(nullptr) : Json(o.kind)},
                       {"focus", o.focus.empty() ? Json(nullptr) : Json(o.focus)},
                       {"from_s", o.from_s ? Json(*o.from_s) : Json(nullptr)},
                       {"to_s", o.to_s ? Json(*o.to_s) : Json(nullptr)}};
  return list;
}

// The user may have changed the list while the videos were read: what
// stays is taken from the list as it is now, under the lock their edits
// take. A clip found that overlaps one the user took meanwhile gives way to
// it, as the search kept clear of those that stayed from the start.
Result<void> record_clips(Json list, const std::vector<FoundClip>& found, const fs::path& path, bool more) {
  auto lock = lock_clip_lists(resolve_work_dir());
  if (!lock) return fail(lock.error());
  const Json stay = clips_that_stay(path, more);
  list["clips"] = stay;
  for (const auto& c : found) {
    const bool overlaps = std::any_of(stay.begin(), stay.end(), [&](const Json& s) {
      return c.start_s < number_or(s, "end_s", 0) && c.end_s > number_or(s, "start_s", 0);
    });
    if (!overlaps) list["clips"].push_back(clip_json(c));
  }
  return write_clip_list(path, list);
}

int run_clips(const ClipsOptions& o, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  auto opened = open_sources(*ffprobe, o.paths, progress);
  if (!opened) return progress.error(opened.error()), 1;
  const std::vector<Source> sources = std::move(*opened);
  const std::vector<MemberSpan> members = member_spans(sources);
  const fs::path path = clip_list_path(resolve_work_dir(), sources_key(sources));
  // The search keeps clear of the clips that stay (see clips_that_stay).
  const ClipSearch search = clip_search(o, clips_that_stay(path, o.more));

  // The clips are found from what the pictures and the sound tell, with the
  // stretches that sound like speech standing in for the words. Stages as
  // the interface weighs them: watching (probe, analyse), then listening to
  // the clips found, then picking their ends. The speech engines (in
  // processes of their own that share the model, one a core) load while the
  // pictures are read, and the sound read beside them is kept to be heard.
  const bool sound = std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.facts.has_audio; });
  auto model = sound ? english_speech_engine() : Result<SpeechEngineFactory>(fail(std::string()));
  const int hearing = engines_a_core();
  std::unique_ptr<EngineProcesses> engines;
  if (model) {
    auto started = EngineProcesses::start("/proc/self/exe");
    if (!started) return progress.error(started.error()), 1;
    engines = std::move(*started);
  }
  std::vector<std::string> sounds(sources.size());
  auto signals = analyse_sources(*ffmpeg, sources, progress, engines ? &sounds : nullptr);
  if (!signals) return progress.error(signals.error()), 1;
  std::vector<FoundClip> found = find_social_clips(*signals, members, search);
  if (sound && !found.empty()) {
    if (engines) {
      if (auto r = settle_clips_on_words(found, search, o, sources, members, *signals, sounds, *ffmpeg, *engines,
                                         hearing, progress); !r)
        return progress.error(r.error()), 1;
    } else {
      progress.note(model.error());
    }
  }
  engines.reset();
  progress.report("pick", 1.0, fmt::format("{} clip{}", found.size(), found.size() == 1 ? "" : "s"));

  if (auto r = record_clips(clip_list_head(o, sources, members), found, path, o.more); !r)
    return progress.error(r.error()), 1;
  progress.report("done", 1.0, {}, Json{{"clips_path", path_text(path)}, {"found", found.size()}});
  return 0;
}

// Where the picture's detail sits across it, 0..1 from the left: the
// centroid of horizontal change in a small grey picture.
double centre_of_interest(const std::string& grey, int w, int h) {
  if (w < 3 || h < 1 || grey.size() < static_cast<size_t>(w * h)) return 0.5;
  std::vector<double> column(static_cast<size_t>(w), 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      auto at = [&](int xx) { return static_cast<unsigned char>(grey[static_cast<size_t>(y * w + xx)]); };
      column[static_cast<size_t>(x)] += std::abs(at(x + 1) - at(x - 1));
    }
  double total = 0, moment = 0;
  for (int x = 0; x < w; ++x) {
    total += column[static_cast<size_t>(x)];
    moment += column[static_cast<size_t>(x)] * (x + 0.5);
  }
  if (total <= 0) return 0.5;
  return std::round(std::clamp(moment / total / w, 0.0, 1.0) * 1000) / 1000;
}

// What each clip gets, by its place in the list; written at the end.
struct Preview {
  size_t index;
  double start_s, end_s;
  bool needs_poster = false, needs_words = false;
  std::optional<Json> poster;
  std::optional<std::vector<Word>> words;
};

// A poster whose file is gone (cleared with the temporary files) is made again.
bool poster_on_disk(const Json& poster) {
  const Json path = poster.value("path", Json());
  std::error_code ec;
  return path.is_string() && fs::is_regular_file(fs::path(path.get<std::string>()), ec);
}

// The clips that still lack a looked-at poster on disk or their words, and
// which of the two each lacks.
std::vector<Preview> previews_needed(const Json& clips) {
  std::vector<Preview> previews;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Json& clip = clips[i];
    if (!clip.is_object()) continue;
    const double start = number_or(clip, "start_s", -1), end = number_or(clip, "end_s", -1);
    if (!(start >= 0 && end > start)) continue;
    const Json poster = clip.value("poster", Json());
    const bool needs_poster = !poster.is_object() || poster.value("looked", false) != true || !poster_on_disk(poster);
    const Json words = clip.value("words", Json());
    const bool needs_words = !words.is_array() || words.empty();
    if (needs_poster || needs_words) previews.push_back({i, start, end, needs_poster, needs_words, std::nullopt, std::nullopt});
  }
  return previews;
}

// A frame with next to nothing lit in it (a fade from black, a black
// opening): no picture of what the clip holds.
bool is_dark_frame(const std::string& grey) {
  constexpr unsigned char kLit = 40;
  const size_t lit = std::count_if(grey.begin(), grey.end(), [](char c) { return static_cast<unsigned char>(c) > kLit; });
  return lit * 200 < grey.size();  // under half a percent
}

// The poster of clip `p`: the frame at `local` s of `src` in the video's
// posters folder, and where its detail sits across it, both from one
// reading of that frame. A dark frame is passed over for one a third, a
// half or two thirds into the clip (`length_s` long in `src`), the first
// that is not dark, else kept.
Result<Json> make_poster(const fs::path& ffmpeg, const fs::path& work, const Source& src, const Preview& p,
                         double local, double start_local, double length_s) {
  const fs::path folder = media_folder_for(work, src.file_hash) / "posters";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(folder), system_failure_sentence(ec.value())));
  const fs::path out = folder / fmt::format("{}-{}.jpg", std::llround(p.start_s * 1000), std::llround(p.end_s * 1000));
  const fs::path part =
      folder / fmt::format("{}-{}.part.jpg", std::llround(p.start_s * 1000), std::llround(p.end_s * 1000));
  constexpr int kLookW = 64, kLookH = 36;
  auto read_at = [&](double at) {
    return run_tool_output(
        ffmpeg,
        {"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.3f}", std::max(0.0, at)), "-i",
         src.path.string(), "-filter_complex",
         fmt::format("[0:v]split=2[p][l];[p]scale=540:-2[poster];[l]scale={}:{},format=gray[look]", kLookW, kLookH),
         "-map", "[poster]", "-frames:v", "1", "-q:v", "4", "-update", "1", "-f", "image2", "-y", part.string(), "-map",
         "[look]", "-frames:v", "1", "-f", "rawvideo", "-"},
        std::chrono::minutes(1));
  };
  auto grey = read_at(local);
  if (!grey) return fail(fmt::format("Orvy could not make a poster for a clip. ({})", grey.error()));
  if (is_dark_frame(*grey)) {
    const fs::path dark = folder / fmt::format("{}.dark.jpg", part.stem().string());
    fs::rename(part, dark, ec);
    bool found = false;
    for (double share : {1.0 / 3, 0.5, 2.0 / 3}) {
      const double at = start_local + share * length_s;
      if (std::abs(at - local) < 0.5) continue;
      auto again = read_at(at);
      if (again && !again->empty() && !is_dark_frame(*again)) {
        grey = std::move(again);
        found = true;
        break;
      }
    }
    if (found) fs::remove(dark, ec);
    else fs::rename(dark, part, ec);
  }
  fs::rename(part, out, ec);
  if (ec) return fail(fmt::format("Orvy could not save {}. ({})", path_text(out), system_failure_sentence(ec.value())));
  return Json{{"path", path_text(out)}, {"cx", centre_of_interest(*grey, kLookW, kLookH)}, {"looked", true}};
}

// A poster to make: of which preview, from which video, at what second of it.
struct PosterToMake {
  size_t preview;
  const Source* src;
  double local_s;
  double start_local_s, length_s;  // the clip in that video
};

// Makes the posters a few at a time (each ffmpeg run mostly starts up and
// seeks), into their previews. Fails with the first failure in clip order;
// the posters made meanwhile stay in the posters folder.
Result<void> make_posters(const fs::path& ffmpeg, const fs::path& work, const std::vector<PosterToMake>& to_make,
                          std::vector<Preview>& previews, Progress& progress) {
  std::vector<Result<Json>> made(to_make.size(), Json());
  std::mutex mu;
  each_at_once(to_make.size(), 4, [&](size_t i) {
    {
      std::lock_guard lock(mu);
      progress.report("previews", static_cast<double>(i) / to_make.size(),
                      fmt::format("Making the preview of clip {} of {}", i + 1, to_make.size()));
    }
    const PosterToMake& t = to_make[i];
    made[i] = make_poster(ffmpeg, work, *t.src, previews[t.preview], t.local_s, t.start_local_s, t.length_s);
  });
  for (size_t i = 0; i < to_make.size(); ++i) {
    if (!made[i]) return fail(made[i].error());
    previews[to_make[i].preview].poster = std::move(*made[i]);
  }
  return {};
}

// The clips still to be heard: which previews, their stretches of sound and
// where each member starts on the reel.
struct ToHear {
  std::vector<size_t> previews;
  std::vector<SoundStretch> stretches;
  std::vector<double> offsets;
};

// The clips without words are heard together, by engines made once.
Result<void> hear_previews(const fs::path& ffmpeg, const ToHear& to_hear, const SpeechEngineFactory& engines,
                           std::vector<Preview>& previews, Progress& progress) {
  progress.report("previews", 1.0, to_hear.previews.size() == 1 ? "Listening to the clip" : "Listening to the clips");
  // Engines in this process, made as there is speech for them (the first
  // while the sound is read): one a clip at most, as the cores allow.
  EnginesMadeAhead first(engines, 1);
  const int threads = std::clamp(static_cast<int>(std::min<size_t>(to_hear.stretches.size(), 64)), 1, hearing_threads());
  auto heard = words_in_stretches(ffmpeg, to_hear.stretches, first.factory(), threads);
  if (!heard) return fail(fmt::format("Orvy could not listen to a clip. ({})", heard.error()));
  for (size_t j = 0; j < to_hear.previews.size(); ++j) {
    for (Word& w : (*heard)[j]) {
      w.start_s = std::round((w.start_s + to_hear.offsets[j]) * 100) / 100;
      w.end_s = std::round((w.end_s + to_hear.offsets[j]) * 100) / 100;
    }
    previews[to_hear.previews[j]].words = std::move((*heard)[j]);
  }
  return {};
}

// The list may have been edited meanwhile: read it again, under the lock
// edits take, and change only the posters and words of clips that are still
// where they were. Answers how many clips changed.
Result<size_t> record_previews(const fs::path& work, const fs::path& path, const std::vector<Preview>& previews) {
  auto lock = lock_clip_lists(work);
  if (!lock) return fail(lock.error());
  auto again = read_clip_list(path);
  if (!again) return fail(again.error());
  if (!*again) return fail("The list of clips was removed while Orvy made its previews.");
  Json latest = std::move(**again);
  size_t done = 0;
  for (const Preview& p : previews) {
    for (Json& clip : latest["clips"]) {
      if (!clip.is_object() || std::abs(number_or(clip, "start_s", -1) - p.start_s) >= 0.005 ||
          std::abs(number_or(clip, "end_s", -1) - p.end_s) >= 0.005)
        continue;
      if (p.poster) clip["poster"] = *p.poster;
      if (p.words && !p.words->empty()) {
        std::string said;
        for (const Word& w : *p.words) said += (said.empty() ? "" : " ") + w.text;
        Json pauses = Json::array();
        for (auto gap : pauses_between_words(*p.words, p.words->front().start_s, p.words->back().end_s))
          pauses.push_back(Json::array({gap[0], gap[1]}));
        clip["words"] = words_json(*p.words);
        clip["said"] = said;
        clip["pauses"] = std::move(pauses);
      }
      ++done;
      break;
    }
  }
  if (auto r = write_clip_list(path, latest); !r) return fail(r.error());
  return done;
}

int run_clip_previews(const std::vector<std::string>& paths, Progress& progress) {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  auto opened = open_sources(*ffprobe, paths, progress);
  if (!opened) return progress.error(opened.error()), 1;
  const std::vector<Source> sources = std::move(*opened);
  const std::vector<MemberSpan> members = member_spans(sources);
  const fs::path work = resolve_work_dir();
  const fs::path path = clip_list_path(work, sources_key(sources));
  auto read = read_clip_list(path);
  if (!read) return progress.error(read.error()), 1;
  if (!*read) return progress.error("Find clips in this video first, then Orvy can make their previews."), 1;
  Json list = std::move(**read);

  // Only what is missing is made: a poster for a clip without a looked-at
  // one, the words of a clip without any.
  const Json& clips = list["clips"];
  std::vector<Preview> previews = previews_needed(clips);
  std::optional<SpeechEngineFactory> engines;
  if (std::any_of(previews.begin(), previews.end(), [](const Preview& p) { return p.needs_words; })) {
    if (auto e = english_speech_engine())
      engines = std::move(*e);
    else
      progress.note(e.error());
  }
  ToHear to_hear;
  std::vector<PosterToMake> to_make;
  for (size_t k = 0; k < previews.size(); ++k) {
    Preview& p = previews[k];
    const Json& clip = clips[p.index];
    double at = number_or(clip, "hook_s", p.start_s + std::min(1.0, (p.end_s - p.start_s) / 3));
    if (at < p.start_s || at >= p.end_s) at = p.start_s + (p.end_s - p.start_s) / 3;
    auto [m, local] = member_at(members, at);
    const Source& src = sources[m];
    if (p.needs_poster) {
      const double start_local = std::max(0.0, p.start_s - members[m].offset_ms / 1000.0);
      to_make.push_back({k, &src, local, start_local, p.end_s - p.start_s});
    }
    if (engines && p.needs_words && src.facts.has_audio) {
      // Words are heard inside one member only: a clip never crosses a join.
      const double offset = members[m].offset_ms / 1000.0;
      to_hear.previews.push_back(k);
      to_hear.stretches.push_back({src.path, std::max(0.0, p.start_s - offset), p.end_s - offset});
      to_hear.offsets.push_back(offset);
    }
  }
  if (auto r = make_posters(*ffmpeg, work, to_make, previews, progress); !r) return progress.error(r.error()), 1;
  if (!to_hear.stretches.empty())
    if (auto r = hear_previews(*ffmpeg, to_hear, *engines, previews, progress); !r) return progress.error(r.error()), 1;
  auto done = record_previews(work, path, previews);
  if (!done) return progress.error(done.error()), 1;
  progress.report("done", 1.0, {}, Json{{"clips_path", path_text(path)}, {"previews", *done}});
  return 0;
}

}  // namespace

Result<ClipsOptions> parse_clips_args(const VerbArgs& args) {
  ClipsOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.paths.push_back(a);
      continue;
    }
    // Flags without a value.
    if (a == "--no-api") o.no_api = true;
    else if (a == "--no-people") o.no_people = true;
    else if (a == "--more") o.more = true;
    else if (a == "--tighten") o.tighten = true;
    else {
      static const char* kValued[] = {"--length", "--count", "--kind", "--focus", "--look-for", "--from", "--to"};
      if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char* f) { return a == f; }))
        return fail(fmt::format("Orvy does not know the option {}.", lossy_utf8(a)));
      if (i + 1 >= args.size()) return fail(fmt::format("The option {} needs a value.", a));
      const std::string& v = args[++i];  // taken as given, even when it begins with "-"
      if (a == "--length") o.length = v;
      else if (a == "--kind") o.kind = v;
      else if (a == "--focus") o.focus = v;
      else if (a == "--look-for") o.look_for = v;
      else if (a == "--count") {
        uint32_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n == 0)
          return fail(fmt::format("The option --count takes a whole number from 1, not \"{}\".", lossy_utf8(v)));
        o.count = n;
      } else {
        double t = 0;
        if (!read_seconds(v, t)) return fail(fmt::format("The option {} takes seconds, not \"{}\".", a, lossy_utf8(v)));
        (a == "--from" ? o.from_s : o.to_s) = t;
      }
    }
  }
  if (o.paths.empty()) return fail("Nothing to find clips in \u2014 no video was given.");
  if (o.from_s && o.to_s && *o.to_s <= *o.from_s) return fail("The part to search has to end after it starts.");
  return o;
}

int clips_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto options = parse_clips_args(args);
  if (!options) return progress.error(options.error()), 2;
  return run_clips(*options, progress);
}

int clip_previews_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  std::vector<std::string> paths;
  for (const auto& a : args) {
    if (a.size() >= 2 && a.compare(0, 2, "--") == 0)
      return progress.error(fmt::format("Orvy does not know the option {}.", lossy_utf8(a))), 2;
    paths.push_back(a);
  }
  if (paths.empty()) return progress.error("Nothing to make previews for \u2014 no video was given."), 2;
  return run_clip_previews(paths, progress);
}

}  // namespace orvy::worker
