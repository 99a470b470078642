// The `process` verb's output: the cut (rendered, or the one made ahead)
// and the stills, in the output folder's project layout.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/folder_name.h"
#include "core/paths.h"
#include "core/text.h"
#include "files.h"
#include "folders.h"
#include "media_tools.h"
#include "render/captions.h"
#include "render/cut_look.h"
#include "render/cut_render.h"
#include "render/word_file.h"
#include "store/leftovers.h"
#include "verbs/process_run.h"

namespace orvy::worker {

namespace {

std::string num(double v) { return fmt::format("{:.3f}", v); }

struct StillJob {
  const Source* src;
  double at_s;
  fs::path out;  // the still's part name
};

// Pulls the stills' frames, each ffmpeg run opening its file once and
// seeking to its moment. (A run with an input per moment holds every input's
// sample index and decoder at once: hundreds of MiB for a long video.) One
// decoding thread: a single picture gains nothing from more. Any number of
// threads may pull at once, each taking the next frame not yet taken; the
// first failure stops them all.
class StillPuller {
 public:
  StillPuller(const fs::path& ffmpeg, const std::vector<StillJob>& jobs) : ffmpeg_(ffmpeg), jobs_(jobs) {}

  // Pulls frames until none is left or one has failed.
  void pull() {
    for (size_t k; (k = next_++) < jobs_.size();) {
      const auto& job = jobs_[k];
      // The codec is named: the part name's extension names none.
      const std::vector<std::string> args = {"-threads", "1", "-ss", num(job.at_s), "-i", job.src->path.string(),
                                             "-map", "0:v:0", "-frames:v", "1", "-q:v", "3", "-update", "1",
                                             "-f", "image2", "-c:v", "mjpeg", "-y", job.out.string()};
      if (auto r = run_ffmpeg(ffmpeg_, args); !r) {
        std::lock_guard lock(failed_turn_);
        if (failed_) failed_ = r;
        next_ = jobs_.size();  // the rest are not pulled
        return;
      }
    }
  }

  // How the pulling went. REQUIRES: every pull() has returned.
  const Result<void>& result() const { return failed_; }

 private:
  const fs::path& ffmpeg_;
  const std::vector<StillJob>& jobs_;
  std::atomic<size_t> next_ = 0;
  std::mutex failed_turn_;
  Result<void> failed_;
};

// The name of still `k` (from 1) under `stem`.
std::string still_name(const std::string& stem, size_t k) { return fmt::format("{}_still_{:02}.jpg", stem, k); }

// The first of the stem, "stem (2)", "stem (3)", … under which nothing the
// run will write is there already (a link, dangling or not, counts): the
// cut, its subtitle file, and every still up to the count asked. A user's
// own subtitles or stills beside an earlier cut are never written over.
std::string free_stem(const fs::path& cut_dir, const fs::path& stills_dir, const std::string& stem, int stills) {
  for (int n = 1;; ++n) {
    std::string s = n == 1 ? stem : fmt::format("{} ({})", stem, n);
    const fs::path cut = cut_dir / (s + ".mp4");
    bool free = !entry_exists(cut) && !entry_exists(srt_path_beside(cut));
    for (int k = 1; free && k <= stills; ++k) free = !entry_exists(stills_dir / still_name(s, k));
    if (free) return s;
  }
}

// The words said in the cut, in the cut's own time.
std::vector<Word> cut_words(const ProcessRun& run) {
  std::vector<Word> out;
  double at = 0;
  for (size_t p : run.picked) {
    const auto& c = run.list[p];
    const double a = c.cut_start_ms / 1000.0, b = c.cut_end_ms / 1000.0;
    const std::vector<Word>* words = nullptr;
    if (run.listen && c.member < run.hearing.size()) words = &run.hearing[c.member].words;
    else if (c.member < run.signals.size()) words = &run.signals[c.member].words;
    if (words)
      for (const auto& w : *words)
        if (w.start_s >= a - 0.05 && w.start_s < b - 0.1)
          out.push_back({w.text, at + std::max(0.0, w.start_s - a), at + std::min(b, w.end_s) - a});
    at += b - a;
  }
  return out;
}

struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// The captions script of the cut, when captions are wanted and there are
// words to show; ro.captions_path names it.
Result<void> write_captions(const ProcessRun& run, const CaptionLook& look, RenderOptions& ro, RemoveOnExit& file) {
  const auto words = cut_words(run);
  if (words.empty()) {
    run.progress.report("assemble", 0.0, "no words in this clip");
    return {};
  }
  const auto& first = run.sources[run.list[run.picked.front()].member].facts;
  auto [w, h] = output_size(run.o.format, run.o.size, first.display_width, first.display_height);
  std::error_code ec;
  fs::create_directories(run.work / "cache", ec);
  file.path = run.work / "cache" / fmt::format("captions-{}.ass", ::getpid());
  if (auto r = write_file_atomically(file.path, caption_script(words, look, w, h)); !r)
    return fail(fmt::format("Orvy could not write the captions. ({})", r.error()));
  ro.captions_path = file.path.string();
  return {};
}

// The project folders and the free name of this cut.
Result<void> make_project_layout(ProcessRun& run) {
  const CutOptions& o = run.o;
  // Names are cleaned as the application cleans them, so a project it renamed
  // (and whose folder it recorded) is found again under the same folder.
  const std::string source_stem =
      sanitize_folder_name(lossy_utf8(run.sources.front().path.stem().string())).value_or("Video");
  const std::string project = sanitize_folder_name(lossy_utf8(o.project_name)).value_or(source_stem);
  run.project_dir = project_folder_in(run.output, project);
  run.cut_dir = run.project_dir / "Highlight cut";
  run.stills_dir = run.project_dir / "Stills";
  std::error_code ec;
  fs::create_directories(o.no_cut ? run.project_dir : run.cut_dir, ec);
  if (!ec && o.stills > 0) fs::create_directories(run.stills_dir, ec);
  if (ec)
    return fail(fmt::format("Orvy could not make the folder {}. ({})", path_text(run.project_dir),
                            system_failure_sentence(ec.value())));
  run.stem = free_stem(run.cut_dir, run.stills_dir, sanitize_folder_name(lossy_utf8(o.name)).value_or(source_stem),
                       o.stills);
  return {};
}

// Stills: one frame from the middle of each of the best moments (picked
// first); more stills than moments take frames at a third and two thirds.
std::vector<StillJob> plan_stills(ProcessRun& run) {
  const auto& list = run.list;
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (list[a].picked != list[b].picked) return list[a].picked;
    return list[a].score > list[b].score;
  });
  const double spots[] = {0.5, 0.25, 0.75};
  for (double spot : spots)
    for (size_t i : order) {
      if (static_cast<int>(run.shots.size()) >= run.o.stills) break;
      const auto& c = list[i];
      run.shots.push_back({i, still_frame_ms(c, spot, c.member < run.edges.size() ? run.edges[c.member] : Edges{}), {}});
    }
  auto reel_ms = [&](const StillShot& s) { return run.members[list[s.cand].member].offset_ms + s.frame_ms; };
  std::sort(run.shots.begin(), run.shots.end(), [&](const StillShot& a, const StillShot& b) { return reel_ms(a) < reel_ms(b); });
  std::vector<StillJob> jobs;
  for (size_t k = 0; k < run.shots.size(); ++k) {
    auto& shot = run.shots[k];
    shot.out = run.stills_dir / still_name(run.stem, k + 1);
    shot.part = part_name(shot.out);
    unfinished_file(shot.part);
    jobs.push_back({&run.sources[list[shot.cand].member], shot.frame_ms / 1000.0, shot.part});
  }
  return jobs;
}

// The cut beside its place, under its part name: the one made ahead moved
// in, or rendered. It takes its name when the run is recorded.
Result<void> place_cut(ProcessRun& run, const std::function<Result<void>(const fs::path&)>& render) {
  const fs::path target = run.cut_dir / (run.stem + ".mp4");
  const fs::path part = part_name(target);
  unfinished_file(part);
  std::error_code ec;
  if (run.premade_cut) {
    run.progress.report("assemble", 0.5, "Using the cut made ahead");
    fs::rename(run.premade_dir / "cut.mp4", part, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(run.premade_dir / "cut.mp4", part, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) run.premade_cut = false;
  }
  if (!run.premade_cut) {
    run.progress.report("assemble", 0.0, "Putting the cut together");
    if (auto r = render(part); !r) {
      fs::remove(part, ec);
      finished_file(part);
      return fail(fmt::format("Orvy could not put the cut together. ({})", r.error()));
    }
    unfinished_file(part);  // the render let go of it as it ended
  }
  run.progress.report("assemble", 1.0);
  run.cut_path = target;
  run.cut_part = part;
  return {};
}

// The pieces of the cut, in order.
std::vector<RenderPiece> cut_pieces_of(const ProcessRun& run) {
  std::vector<RenderPiece> pieces;
  for (size_t p : run.picked) {
    const auto& c = run.list[p];
    pieces.push_back({.src = &run.sources[c.member],
                      .start_s = c.cut_start_ms / 1000.0,
                      .length_s = (c.cut_end_ms - c.cut_start_ms) / 1000.0,
                      // The arrow is drawn in the video's own shape only, where the box still fits the picture.
                      .mark = run.o.mark && run.o.format == "source" ? c.target_box : std::nullopt});
  }
  return pieces;
}

}  // namespace

bool cut_words_to_hear(const ProcessRun& run) {
  if (!run.cut_path || run.listen || !cut_words(run).empty()) return false;
  return std::all_of(run.picked.begin(), run.picked.end(),
                     [&](size_t p) { return run.sources[run.list[p].member].facts.has_audio; });
}

Result<void> write_cut_words(ProcessRun& run) {
  if (!run.cut_path) return {};
  std::vector<Word> words = cut_words(run);
  if (cut_words_to_hear(run)) {
    const Json cut_only = {{"hears", "cut"}};
    const std::vector<RenderPiece> pieces = cut_pieces_of(run);
    // Each piece's sound as the analysis kept it, where it did.
    std::vector<fs::path> kept;
    for (const auto& p : pieces) {
      const auto m = static_cast<size_t>(p.src - run.sources.data());
      kept.push_back(m < run.sound_files.size() ? run.sound_files[m] : fs::path());
    }
    auto heard = hear_cut_words(
        run.ffmpeg, pieces, run.progress,
        [&](double f) { run.progress.report_often("transcribe", f, "Hearing the highlight's words", cut_only); }, kept);
    if (!heard) return fail(heard.error());
    words = std::move(*heard);
  }
  return write_words_beside(*run.cut_path, words);
}

Result<void> render_run(ProcessRun& run) {
  const CutOptions& o = run.o;
  double picked_s = 0;
  for (size_t p : run.picked) picked_s += (run.list[p].cut_end_ms - run.list[p].cut_start_ms) / 1000.0;
  run.progress.report("select", 1.0, fmt::format("{} moments, {:.0f} seconds", run.picked.size(), picked_s));
  // The cut's look: its frame, captions, overlay and music.
  RenderOptions ro = render_options_of(o);
  const AppliedLook applied = apply_cut_look(o, ro, run.ffprobe, run.progress);
  RemoveOnExit captions_file;
  if (captions_wanted(o) && !o.no_cut && !run.premade_cut)
    if (auto r = write_captions(run, applied.captions, ro, captions_file); !r) return r;
  const std::vector<RenderPiece> pieces = cut_pieces_of(run);
  auto render = [&](const fs::path& out) {
    return render_cut(run.ffmpeg, pieces, ro, applied.frame, out, [&](double t) {
      run.progress.report_often("assemble", picked_s > 0 ? t / picked_s : 0.0, "Putting the cut together");
    });
  };
  if (o.premake) {
    std::error_code ec;
    fs::remove_all(run.premade_dir, ec);
    fs::create_directories(run.premade_dir, ec);
    if (ec) return fail(fmt::format("Orvy could not make {}. ({})", path_text(run.premade_dir), system_failure_sentence(ec.value())));
    if (o.no_cut) return {};
    if (auto r = render(run.premade_dir / "cut.mp4"); !r)
      return fail(fmt::format("Orvy could not put the cut together. ({})", r.error()));
    return {};
  }
  if (auto r = make_project_layout(run); !r) return r;
  const std::vector<StillJob> jobs = o.stills > 0 ? plan_stills(run) : std::vector<StillJob>{};
  // The stills of a run that fails are no one's: no run records them, and
  // a full disk leaves them empty. They go once the puller has stopped
  // (this is let go after the joiner below).
  struct StillsOfAFailedRun {
    const std::vector<StillJob>& jobs;
    bool kept = false;
    ~StillsOfAFailedRun() {
      if (kept) return;
      for (const auto& job : jobs) {
        ::unlink(job.out.c_str());  // never a folder in their place
        finished_file(job.out);
      }
    }
  } stills_of_a_failed_run{jobs};
  // The stills are pulled while the cut renders, one at a time: each run
  // holds a decoder and the file's index beside the render's (about 30 MiB
  // for a 720p video). Once the cut is made, this thread pulls too.
  StillPuller stills(run.ffmpeg, jobs);
  std::thread stills_puller([&] { stills.pull(); });
  struct Joiner {
    std::thread& t;
    ~Joiner() { if (t.joinable()) t.join(); }
  } joiner{stills_puller};
  if (!o.no_cut)
    if (auto r = place_cut(run, render); !r) return r;
  std::error_code ec;
  fs::remove_all(run.premade_dir, ec);
  if (!jobs.empty()) run.progress.report("stills", 0.0, "Pulling stills");
  stills.pull();
  stills_puller.join();
  if (!stills.result()) return fail(fmt::format("Orvy could not pull the stills. ({})", stills.result().error()));
  stills_of_a_failed_run.kept = true;
  run.progress.report("stills", 1.0);
  return {};
}

}  // namespace orvy::worker
