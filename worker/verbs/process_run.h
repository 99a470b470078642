// The steps of the `process` verb and what they hand on to each other. The
// verb is plan, analyse, choose, render and record; a run that listens then
// hears the rest of what is said and records the words of every moment.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/moments.h"
#include "analysis/video_signals.h"
#include "core/result.h"
#include "progress.h"
#include "speech/engine_processes.h"
#include "speech/hearing_queue.h"
#include "speech/transcriber.h"
#include "verbs/process_options.h"

namespace orvy::worker {

// What the choice of one video's moments has heard so far: its stretches
// that may hold speech (`Signals::speech`, each heard whole or not at all),
// a flag for each heard, and the words of those heard. The hearing queue may
// have heard more (background engines, when there are any); the choice takes
// only what it asks for, so that it never depends on how fast the engines
// were.
struct Hearing {
  std::vector<SpeechSpan> pieces;  // in order, never overlapping
  std::vector<bool> heard;
  std::vector<Word> words;  // in time order
};

// A still to pull: the candidate it shows, the frame, the file and the part
// name it is written under until the run is recorded.
struct StillShot {
  size_t cand = 0;
  int64_t frame_ms = 0;
  fs::path out;
  fs::path part;
};

struct ProcessRun {
  ProcessRun(const CutOptions& options, Progress& p) : o(options), progress(p) {}
  const CutOptions& o;
  Progress& progress;

  // plan
  fs::path ffmpeg, ffprobe, work, output, premade_dir;
  std::vector<Source> sources;
  std::vector<MemberSpan> members;
  double reel_s = 0, target_s = 0, moment_s = 4;
  bool is_reel = false;
  std::string run_hash;
  bool listen = false;  // what is said is heard (the words, not only the sound)

  // analyse
  std::vector<Signals> signals;
  std::unique_ptr<EngineProcesses> engines;  // outlives the queue, whose threads hold its engines
  std::vector<std::string> sounds;  // per source: its sound kept, or empty to read it again
  std::vector<fs::path> sound_files;  // per source: its sound kept on disk (then not in `sounds`), or empty
  std::optional<HearingQueue> queue;  // hears the sources' speech from the moment it is found
  std::vector<Hearing> hearing;  // per source, when listening

  // choose (or taken from a cut made ahead)
  std::vector<Candidate> list;
  std::vector<size_t> picked;
  std::vector<Edges> edges;  // per source, when analysed
  bool premade_cut = false;

  // render
  fs::path project_dir, cut_dir, stills_dir;
  std::string stem;
  std::vector<StillShot> shots;
  std::optional<fs::path> cut_path;
  fs::path cut_part;  // the cut under its part name until the run is recorded

  // record
  int64_t run_id = 0;
  std::vector<int64_t> segment_ids;  // per candidate
};

// Finds the tools and folders, opens the sources, works out the lengths and
// takes a plan made ahead when asked and one matches.
Result<void> plan_run(ProcessRun& run);

// The signals of every source; when listening, the speech engines' model
// loads meanwhile, and each source's stretches of speech are queued for
// hearing from the moment its sound is read, while its pictures still are.
Result<void> analyse_run(ProcessRun& run);

// Candidates, scores, people and the picked moments. When listening, the
// picked moments are heard first (voiced stretches standing in for the
// words elsewhere) and the moments chosen again with their words; when the
// cut shows its words, the newly picked ones are heard too, so that every
// picked moment has its words.
Result<void> choose_moments(ProcessRun& run);

// When listening, a few engines (none on a machine of fewer than four
// cores) start hearing the rest of what is said on what the render leaves
// of the processor, at the lowest priority.
void hear_while_rendering(ProcessRun& run);

// Hears the rest of what is said (what the moments did not need), then
// gives every candidate its transcript and speech share from the words.
// Stage "transcribe".
Result<void> hear_the_rest(ProcessRun& run);

// The cut (rendered, or the one made ahead) and the stills, in the output
// folder's project layout under their part names (part_name), each noted as
// unfinished: should the run die before it is recorded, the next start
// removes them.
Result<void> render_run(ProcessRun& run);

// Whether the cut's words must be heard from the cut itself: a cut was made,
// nothing was listened to, no words are known for its moments, and every
// piece of it has sound.
bool cut_words_to_hear(const ProcessRun& run);

// The cut's words in a subtitle file beside it (none without a cut): the
// words heard of its moments, else those heard from the cut itself.
Result<void> write_cut_words(ProcessRun& run);

// A cut made ahead: the cut and the plan kept for a later run to take.
Result<void> keep_premade(ProcessRun& run);

// The run, its moments and stills (and reel) in the library; the cut and
// the stills take their names as the record is made, never over a file that
// came there meanwhile.
Result<void> record_run(ProcessRun& run);

// `file` + ".orvy-part": where an output is written until it is recorded.
fs::path part_name(const fs::path& file);

// The transcripts and speech shares of the run's moments, again.
Result<void> record_words(ProcessRun& run);

// The plan made ahead, read back; nullopt when unreadable.
std::optional<Candidate> candidate_from(const Json& j);
Json candidate_json(const Candidate& c);

}  // namespace orvy::worker
