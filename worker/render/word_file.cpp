#include "render/word_file.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/video_signals.h"
#include "core/paths.h"
#include "files.h"
#include "speech/engine_processes.h"

namespace orvy::worker {

namespace {

constexpr size_t kMostWords = 7;
constexpr double kLongest = 3.5;   // seconds a cue may span
constexpr double kPause = 0.5;     // a gap that starts a new cue

// "HH:MM:SS,mmm".
std::string srt_time(double s) {
  const int64_t ms = std::llround(std::max(0.0, s) * 1000);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

bool ends_sentence(const std::string& word) {
  return !word.empty() && (word.back() == '.' || word.back() == '?' || word.back() == '!');
}

}  // namespace

std::string srt_text(const std::vector<Word>& words) {
  // Every made video has its words file, said or not; readers that find no
  // cue block in a file refuse it, so a silent one holds a block that shows
  // nothing.
  if (words.empty()) return "1\n00:00:00,000 --> 00:00:00,000\n\n";
  std::string out;
  size_t cue = 0;
  for (size_t i = 0; i < words.size();) {
    size_t j = i + 1;
    while (j < words.size() && j - i < kMostWords && !ends_sentence(words[j - 1].text) &&
           words[j].start_s - words[j - 1].end_s < kPause && words[j].end_s - words[i].start_s <= kLongest)
      ++j;
    std::string line;
    for (size_t k = i; k < j; ++k) line += (line.empty() ? "" : " ") + words[k].text;
    const double start = words[i].start_s;
    // A cue shows at least until its last word ends, and never over the next.
    double end = std::max(words[j - 1].end_s, start + 0.01);
    if (j < words.size()) end = std::min(end, std::max(start + 0.01, words[j].start_s));
    out += fmt::format("{}\n{} --> {}\n{}\n\n", ++cue, srt_time(start), srt_time(end), line);
    i = j;
  }
  return out;
}

std::filesystem::path srt_path_beside(const std::filesystem::path& video) {
  std::filesystem::path p = video;
  return p.replace_extension(".srt");
}

Result<void> write_words_beside(const std::filesystem::path& video, const std::vector<Word>& words) {
  const std::filesystem::path path = srt_path_beside(video);
  if (auto r = write_file_atomically(path, srt_text(words)); !r)
    return fail(fmt::format("Orvy could not write the words beside {}. ({})", path_text(video), r.error()));
  return {};
}

Result<std::vector<Word>> hear_cut_words(const std::filesystem::path& ffmpeg, const std::vector<RenderPiece>& pieces,
                                         Progress& progress, const std::function<void(double)>& on_heard,
                                         const std::vector<std::filesystem::path>& kept_files) {
  std::vector<Word> words;
  if (auto model = english_speech_engine(); !model) {
    progress.report("assemble", 0.0, model.error());
    return words;
  }
  std::vector<SoundStretch> stretches;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    stretches.push_back({.video = p.src->path,
                         .from_s = p.start_s,
                         .to_s = p.start_s + p.length_s,
                         .kept_file = k < kept_files.size() ? kept_files[k] : std::filesystem::path()});
  }
  // Engines in processes of their own that share the model, one a core: the
  // model loads once (while the cut's sound is read, where it is read
  // again), not once an engine.
  const int count = engines_a_core();
  auto started = EngineProcesses::start("/proc/self/exe");
  if (!started) return fail(started.error());
  auto heard = words_in_stretches(ffmpeg, stretches, (*started)->factory(), count, on_heard);
  if (!heard) return fail(fmt::format("Orvy could not listen to the cut. ({})", heard.error()));
  double at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    for (const Word& w : (*heard)[k]) words.push_back({w.text, at + w.start_s - p.start_s, at + w.end_s - p.start_s});
    at += p.length_s;
  }
  return words;
}

}  // namespace orvy::worker
