// The `process` verb's analysis and choice: the sources' signals, the
// candidate moments and their scores, the people in them, the picked ones,
// and the hearing of what is said (the moments in the running first).
#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "core/paths.h"
#include "people/moment_people.h"
#include "render/cut_look.h"
#include "verbs/process_run.h"

namespace orvy::worker {

namespace {

// Up to this many rounds of hearing the picked moments and choosing again;
// the moments picked after the last round are heard without choosing again,
// and only when the cut shows their words (captions): otherwise the cut
// does not wait for them. Each round waits on the slowest stretch it hears;
// one choice again with the words of the first picks is most of what
// rounds bring.
constexpr int kHearingRounds = 1;

// The stretches each source has still to hear for `moments` (their whole
// span, lead-in and lead-out included, widened to a pause nearby). The
// stretches are heard whole, never cut where a moment begins or ends: a
// word is heard once, with the sentence around it, and what the cut needs
// is never heard again for the timeline.
std::vector<std::vector<size_t>> unheard_for(ProcessRun& run, const std::vector<const Candidate*>& moments) {
  std::vector<std::vector<std::pair<double, double>>> windows(run.sources.size());
  for (const Candidate* c : moments) {
    if (c->member >= run.signals.size()) continue;
    const auto& voiced = run.signals[c->member].voiced;
    const double from = pause_near(voiced, std::min(c->start_ms, c->cut_start_ms) / 1000.0, false);
    const double to = pause_near(voiced, std::max(c->end_ms, c->cut_end_ms) / 1000.0, true);
    windows[c->member].emplace_back(from, to);
  }
  std::vector<std::vector<size_t>> out(run.sources.size());
  for (size_t m = 0; m < windows.size(); ++m) {
    const Hearing& h = run.hearing[m];
    for (size_t k = 0; k < h.pieces.size(); ++k) {
      if (h.heard[k]) continue;
      const double a = static_cast<double>(h.pieces[k].from) / kSpeechRate, b = static_cast<double>(h.pieces[k].to) / kSpeechRate;
      if (std::any_of(windows[m].begin(), windows[m].end(), [&](const auto& w) { return a < w.second && b > w.first; }))
        out[m].push_back(k);
    }
  }
  return out;
}

// The samples of `pcm` (16-bit, this machine's order); an odd last byte is left out.
std::vector<int16_t> samples_of(std::string_view pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), pcm.data(), 2 * samples.size());
  return samples;
}

void add_words(std::vector<Word>& to, std::vector<Word>&& words) {
  to.insert(to.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  std::stable_sort(to.begin(), to.end(), [](const Word& a, const Word& b) { return a.start_s < b.start_s; });
}

// Waits for the pieces `which` of each source, reporting `stage` as they
// are heard, and takes their words.
Result<void> hear_pieces(ProcessRun& run, const std::vector<std::vector<size_t>>& which, std::string_view stage,
                         std::string_view message) {
  run.progress.report(stage, 0.0, message);
  // Silent videos have nothing to hear, and no queue.
  if (run.queue)
    if (auto r = run.queue->hear_now(which, [&](double f) { run.progress.report_often(stage, f, message); }); !r)
      return fail(fmt::format("Orvy could not listen to what is said. ({})", r.error()));
  for (size_t m = 0; m < which.size() && m < run.hearing.size(); ++m)
    for (size_t k : which[m]) {
      if (run.hearing[m].heard[k]) continue;
      run.hearing[m].heard[k] = true;
      if (run.queue) add_words(run.hearing[m].words, run.queue->words(m, k));
    }
  run.progress.report(stage, 1.0, message);
  return {};
}

// The signals with what is heard so far (voiced runs standing in for the
// rest), or as they are when nothing is listened to.
std::vector<Signals> known_speech(const ProcessRun& run) {
  if (!run.listen) return run.signals;
  std::vector<Signals> known;
  for (size_t m = 0; m < run.signals.size(); ++m)
    known.push_back(speech_so_far(run.signals[m], run.hearing[m].pieces, run.hearing[m].heard, run.hearing[m].words));
  return known;
}

// The candidates of every source inside the fences, and the user's own.
std::vector<Candidate> candidates_of_run(const ProcessRun& run) {
  std::vector<Candidate> list;
  for (size_t i = 0; i < run.sources.size(); ++i) {
    auto c = candidates_of(i, run.signals[i], run.moment_s);
    list.insert(list.end(), c.begin(), c.end());
  }
  if (!run.o.only_manual) fence_candidates(list, run.members, run.o.from_s, run.o.to_s);
  else list.clear();
  auto manual = manual_moments(run.o.at, run.members, run.moment_s);
  list.insert(list.end(), manual.begin(), manual.end());
  return list;
}

// The moments picked from the scored candidates `all`, into run.list.
Result<void> pick(ProcessRun& run, const std::vector<Candidate>& all) {
  const CutOptions& o = run.o;
  run.list = all;
  apply_featuring(run.list, !o.targets.empty(), o.featuring, o.no_people);
  if (!o.targets.empty() && o.featuring == "only" && run.list.empty())
    return fail("Orvy could not find the people you picked on screen long enough for a cut.");
  SelectRules rules;
  rules.target_s = run.target_s;
  rules.lead_in_s = o.lead_in ? std::clamp(*o.lead_in, 0.0, 5.0) : 0.0;
  rules.lead_out_s = o.lead_out ? std::clamp(*o.lead_out, 0.0, 5.0) : 0.0;
  rules.floor = o.floor;
  rules.vary = !o.no_vary;
  rules.only_manual = o.only_manual;
  rules.moment_s = run.moment_s;
  rules.edges = run.edges;
  run.picked = select_moments(run.list, run.members, rules);
  return {};
}

// Each candidate's transcript from the words heard, when all it says has
// been heard; none otherwise.
void transcripts_so_far(ProcessRun& run) {
  std::vector<Signals> heard(run.signals.size());
  for (size_t m = 0; m < heard.size(); ++m) {
    heard[m].listened = true;
    heard[m].words = run.hearing[m].words;
  }
  for (auto& c : run.list) {
    c.transcript.reset();
    if (c.member >= run.signals.size()) continue;
    const Hearing& h = run.hearing[c.member];
    const auto spans = spans_within(h.pieces, c.start_ms / 1000.0, c.end_ms / 1000.0);
    if (std::any_of(spans.begin(), spans.end(), [&](size_t k) { return !h.heard[k]; })) continue;
    std::vector<Candidate> one = {c};
    hear_candidates(one, heard);
    c.transcript = one.front().transcript;
  }
}

void report_ranked(ProcessRun& run) {
  const auto& list = run.list;
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].score > list[b].score; });
  Json maybe = Json::array();
  for (size_t k = 0; k < std::min<size_t>(order.size(), 8); ++k) {
    const auto& c = list[order[k]];
    double off = run.members[c.member].offset_ms / 1000.0;
    maybe.push_back(Json{{"title", nullptr}, {"start_s", off + c.start_ms / 1000.0}, {"end_s", off + c.end_ms / 1000.0}});
  }
  run.progress.report("rank", 1.0, {}, Json{{"maybe", maybe}, {"cost_usd", 0.0}});
}

}  // namespace

Result<void> analyse_run(ProcessRun& run) {
  if (run.listen) {
    // Without its model the work is still done, only without the words.
    if (auto e = english_speech_engine(); !e) run.progress.report("analyse", 0.0, e.error()), run.listen = false;
  }
  SpeechFound on_speech;
  if (run.listen &&
      std::any_of(run.sources.begin(), run.sources.end(), [](const Source& s) { return s.facts.has_audio; })) {
    // The engines' model loads while the videos are read, and each one's
    // stretches of speech are known as soon as its sound is read. A stretch
    // waited for goes to one engine a core (nothing else runs while the
    // choice waits); the others are heard beside the render
    // (hear_while_rendering) and once the cut is ready. Engines live only
    // while they have a stretch to hear: none holds memory beside the
    // pictures' readers.
    const int urgent = engines_a_core();
    auto started = EngineProcesses::start("/proc/self/exe");
    if (!started) return fail(started.error());
    run.engines = std::move(*started);
    run.queue.emplace(run.engines->factory(false), urgent, run.engines->factory(true));
    on_speech = [&run](size_t m, const std::vector<SpeechSpan>& spans) {
      HearingQueue::StretchReader read;
      if (!run.sounds[m].empty())
        read = [&pcm = run.sounds[m]](const SpeechSpan& sp) -> Result<std::vector<int16_t>> {
          return samples_of(kept_samples(pcm, sp.from, sp.to));
        };
      else
        read = [&run, m](const SpeechSpan& sp) -> Result<std::vector<int16_t>> {
          if (!run.sound_files[m].empty())
            if (auto kept = kept_samples_from(run.sound_files[m], sp.from, sp.to)) return kept;
          auto pcm = sound_between(run.ffmpeg, run.sources[m].path, static_cast<double>(sp.from) / kSpeechRate,
                                   static_cast<double>(sp.to) / kSpeechRate);
          if (!pcm) return fail(pcm.error());
          return samples_of(*pcm);
        };
      run.queue->add(m, spans, std::move(read));
    };
  }
  // The sound is kept on disk as it is read when it is to be heard: all of
  // it when listening, else the cut's pieces once the cut is made (unless
  // its words are known by then). For those, only a shorter video's sound
  // is kept (about 57 MB at most): reading the pieces again takes a second
  // or two, which a long video's run does not notice.
  const bool keep_sound = run.listen || (!run.o.no_cut && run.reel_s <= kKeptSoundMinutes * 60);
  auto analysed = analyse_sources(run.ffmpeg, run.sources, run.progress, run.listen ? &run.sounds : nullptr, on_speech,
                                  keep_sound ? &run.sound_files : nullptr);
  if (!analysed) return fail(analysed.error());
  run.signals = std::move(*analysed);
  if (run.listen)
    for (const auto& s : run.signals) run.hearing.push_back({s.speech, std::vector<bool>(s.speech.size(), false), {}});
  return {};
}

Result<void> choose_moments(ProcessRun& run) {
  const CutOptions& o = run.o;
  size_t shots = 0;
  for (const auto& s : run.signals) shots += s.shot_changes_s.size() + 1;
  run.progress.report("detect", 1.0, fmt::format("{} shot{}", shots, shots == 1 ? "" : "s"));
  std::vector<Candidate> all = candidates_of_run(run);
  std::vector<Signals> known = known_speech(run);
  run.edges.clear();
  for (const auto& s : known) run.edges.push_back(edges_of(s));
  snap_to_edges(all, run.edges);
  hear_candidates(all, known);
  score_candidates(all, known, o.focus);
  // people: who is in each moment, when the user picked people to feature
  // or asked for moments without people (told as the watching's stage
  // "detect", before the choosing's stages begin)
  const size_t possible = all.size();
  if (!o.targets.empty() || o.no_people) {
    run.progress.report("detect", 0.0, o.no_people ? "Looking for moments without people" : "Looking for the people you picked");
    if (auto looked = look_at_people(run.ffmpeg, run.work, run.sources, o.targets, all, run.progress); !looked)
      return looked;
    const size_t before = all.size();
    std::vector<Candidate> kept = all;
    apply_featuring(kept, !o.targets.empty(), o.featuring, o.no_people);
    run.progress.report("detect", 1.0, fmt::format("{} of {} moments kept", kept.size(), before));
  }
  run.progress.report("candidates", 1.0, fmt::format("{} possible moments", possible));
  if (auto r = pick(run, all); !r) return r;
  // Listening: the picked moments are heard, scored again with their
  // words, and the moments picked again; the last picks are heard before
  // the cut only when it shows their words.
  const int rounds = captions_wanted(o) && !o.no_cut ? kHearingRounds : kHearingRounds - 1;
  for (int round = 0; run.listen && round <= rounds; ++round) {
    std::vector<const Candidate*> wanted;
    for (const auto& c : run.list)
      if (c.picked) wanted.push_back(&c);
    auto which = unheard_for(run, wanted);
    if (std::all_of(which.begin(), which.end(), [](const auto& w) { return w.empty(); })) break;
    if (auto r = hear_pieces(run, which, "rank", "Listening to the best moments"); !r) return r;
    if (round == kHearingRounds) break;  // the last picks keep their place, now with their words
    known = known_speech(run);
    hear_candidates(all, known);
    score_candidates(all, known, o.focus);
    if (auto r = pick(run, all); !r) return r;
    if (round == rounds) break;  // chosen for good; the new picks' words come with the rest
  }
  if (run.listen) transcripts_so_far(run);
  report_ranked(run);
  if (run.picked.empty()) return fail("Orvy found no moment to use in these videos.");
  return {};
}

void hear_while_rendering(ProcessRun& run) {
  // The render leaves about a quarter of an 8-core machine idle: its
  // encoder goes no faster on more threads, and its readers take turns.
  // Engines on that made a listening run on a 10-minute video end about a
  // second sooner in one set of runs taken in turns with none, and within
  // the runs' spread in another. Each holds about 25 MiB beside the render,
  // and the render of a long video holds more than a short one's (each
  // reader of a 3-hour video holds its index of the file, about 30 MiB
  // more): with four engines the run on a 3-hour video peaked at about
  // 610 MiB, with two at about 535. So a quarter as many engines as cores,
  // none on a machine of fewer than four, where the render leaves nothing
  // idle.
  if (run.queue) run.queue->hear_in_background(engines_a_core() / 4);
}

Result<void> hear_the_rest(ProcessRun& run) {
  if (!run.listen) return {};
  // The stretches no moment needed; those heard for the moments are whole
  // already, so every word is heard once, as in one pass over the sound.
  std::vector<std::vector<size_t>> rest(run.hearing.size());
  for (size_t m = 0; m < run.hearing.size(); ++m)
    for (size_t k = 0; k < run.hearing[m].pieces.size(); ++k)
      if (!run.hearing[m].heard[k]) rest[m].push_back(k);
  if (auto r = hear_pieces(run, rest, "transcribe", "Listening to the rest for the timeline"); !r) return r;
  for (size_t m = 0; m < run.signals.size(); ++m) {
    run.signals[m].listened = true;
    run.signals[m].words = run.hearing[m].words;
  }
  hear_candidates(run.list, run.signals);
  return {};
}

}  // namespace orvy::worker
