// The `process` verb's thinking, apart from any file or program: its command
// line, the signals measured on a video, the candidate moments cut from them,
// their scores, and the moments picked to fill the asked length.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "speech/transcriber.h"
#include "verbs.h"

namespace orvy::worker {

// Everything `process` accepts. Flags that shape overlays the worker cannot
// draw here (captions without a transcript) are still read, so a
// full command line from the application is always accepted.
struct CutOptions {
  std::vector<std::string> paths;
  bool project_folder = false;
  std::string project_name;
  bool no_draft = false;
  std::string duration = "auto";
  std::string prefer = "auto";
  int stills = 0;
  std::string pace;
  std::string joins;
  bool no_api = false;
  std::string look_for;
  std::string focus;
  bool fast = false;
  bool no_cut = false;
  std::string at;
  bool only_manual = false;
  std::vector<int64_t> targets;
  std::string featuring;
  bool mark = false;
  bool no_people = false;
  std::optional<double> from_s, to_s;
  bool no_hwaccel = false;
  std::string format = "source";
  std::string quality = "high";
  std::string size = "source";
  std::string sound = "keep";
  std::optional<double> floor;
  std::optional<double> lead_in, lead_out, fade_length;
  bool burn_captions = false;
  bool no_vary = false;
  std::string captions, caption_size, caption_place, highlight;
  bool progress_bar = false;
  std::string logo, logo_corner, logo_size, end_card, end_text;
  std::string look;  // compact JSON of the cut's look
  // Filled from the look before rendering, never from the command line: the
  // music track's absolute path, its level and the cut sound's level (1 = as is).
  std::string music_path;
  double music_level = 0.35, voice_level = 1.0;
  std::string font_path;  // the end text's font file; empty: the system's default
  std::string captions_path;  // an ASS script of the cut's captions to burn in; empty: none
  std::string hook_text;      // a line drawn over the moments; empty: none
  std::string hook_place = "top";  // top, middle or bottom
  std::optional<bool> transcribe;
  std::string name;
  bool premake = false;
  bool use_premade = false;
  // The arguments as given, without --premake/--use-premade: a premade cut
  // matches a later run only when these are the same.
  std::vector<std::string> identity;
};

// Reads the arguments after the verb. Every value is taken as given, even one
// that begins with "-". Fails with a sentence for an unknown option, a missing
// value, a number that does not read, or no source.
Result<CutOptions> parse_process_args(const VerbArgs& args);

// Seconds the cut should last for `duration` ("auto", "30s", "60s", "90s",
// "3m", or any "<n>s"/"<n>m") over `usable_s` seconds of source. "auto" and
// anything unreadable pick a length from the source. Never more than the source.
double target_seconds(const std::string& duration, double usable_s);

// The typical length of one moment for a pace.
double moment_seconds(const std::string& pace);

// "fade" or "cut" (anything else).
std::string join_style(const std::string& joins);

// Measured signals of one video, sampled kTicksPerSecond times a second.
constexpr double kTicksPerSecond = 4.0;
struct Signals {
  double duration_s = 0;
  double fps = 0;                      // the rate the pictures were read at
  std::vector<double> motion;          // mean absolute picture change to the tick before, 0..255
  std::vector<double> loudness;        // dBFS of the sound in the tick (-90 for silence or none)
  std::vector<double> shot_changes_s;  // the first frame of each new shot, seconds, ascending
  bool listened = false;               // the speech was listened to (words may still be none)
  std::vector<Word> words;             // what is said, in time order
  std::vector<Word> voiced;            // stretches that sound like speech (no text), in time order
};

// Where a moment of one video may begin or end, in ms: its shot changes, and
// its pauses (between words when the words are known, else in quiet stretches
// of sound that is otherwise heard).
struct Edges {
  std::vector<int64_t> shots_ms, pauses_ms;
};
Edges edges_of(const Signals& s);
// The pauses of `words` (in time order), ms: the middles of gaps of a
// quarter second or more, and just before the first and after the last.
std::vector<int64_t> pauses_between_words_ms(const std::vector<Word>& words);

// A moment that might go into the cut. Times are the member video's own, in ms.
struct Candidate {
  size_t member = 0;  // index into the run's sources
  int64_t start_ms = 0, end_ms = 0;
  double score = 0;               // 0..1 within the run; a marked moment has none
  bool manual = false;            // placed by the user with --at
  double motion = 0;              // 0..1
  double global_motion = 0;       // 0..1: how much of the picture changes at once
  double voice = 0;               // 0..1: share of the moment with speech (listened) or sound over the silence floor
  std::optional<std::string> transcript;  // the words said in it, when listened
  bool picked = false;
  bool shortlisted = false;
  // Looked at only when people were asked about (--targets, --no-people):
  std::optional<double> target_presence;  // 0..1: share of its frames showing the featured people
  std::optional<double> target_facing;    // 0..1: how much they face the camera there
  double people = 0;                      // 0..1: share of its frames with anybody on screen
  std::optional<std::array<double, 4>> target_box;  // where the featured people are in it, on average
  int64_t cut_start_ms = 0, cut_end_ms = 0;  // the span rendered (lead-in/out applied)
};

// Candidate moments of one video: shots split into pieces of about `moment_s`.
std::vector<Candidate> candidates_of(size_t member, const Signals& s, double moment_s);

// Moves each candidate's start and end to the nearest shot change of its
// video within a second, else to the nearest pause within a second, as long
// as it stays at least a second long.
void snap_to_edges(std::vector<Candidate>& list, const std::vector<Edges>& edges);

// For the videos that were listened to: each candidate's transcript (the
// words whose middle falls in it) and, as its voice, the share of it that
// is speech.
void hear_candidates(std::vector<Candidate>& list, const std::vector<Signals>& signals);

// The frame (ms) for a still at `spot` (0..1) of a moment, moved to stay at
// least 0.25 s from a shot change when the moment has room for that.
int64_t still_frame_ms(const Candidate& c, double spot, const Edges& edges);

// Scores every non-manual candidate 0..1 (1 = best of the run) from its
// signals and the asked focus.
void score_candidates(std::vector<Candidate>& list, const std::vector<Signals>& signals, const std::string& focus);

// The members' placement in reel time.
struct MemberSpan {
  int64_t offset_ms = 0;
  int64_t duration_ms = 0;
};

struct SelectRules {
  double target_s = 30;
  double lead_in_s = 0, lead_out_s = 0;
  std::optional<double> floor;
  bool vary = true;
  bool only_manual = false;
  double moment_s = 4;
  // Per member: lead-in and lead-out never reach over a shot change into
  // another shot. Empty: no shots known.
  std::vector<Edges> edges;
};

// Marks the picked candidates and sets the span each is rendered with. Manual
// moments always go in; then the best-scoring moments that do not overlap a
// picked one, until the cut is about `target_s` long; the last one is
// shortened to land on the length. With `vary`, among moments whose scores
// are close to the best one left, one far from those already picked is
// preferred; a clearly weaker moment is never taken for variety. Answers the
// indices of the picked moments in reel order.
std::vector<size_t> select_moments(std::vector<Candidate>& list, const std::vector<MemberSpan>& members,
                                   const SelectRules& rules);

// Moments the user placed with --at (reel seconds, comma-separated), each
// about `moment_s` long around its time, inside the member it falls in.
std::vector<Candidate> manual_moments(const std::string& at, const std::vector<MemberSpan>& members, double moment_s);

// Keeps only the parts of candidates inside [from, to] reel seconds; drops
// what is left shorter than a second.
void fence_candidates(std::vector<Candidate>& list, const std::vector<MemberSpan>& members,
                      std::optional<double> from_s, std::optional<double> to_s);

// Output picture size for a shape ("source", "16:9", "9:16", "1:1") and size
// ("source", "1080", "720") from the first source's display size. Even numbers.
std::pair<int, int> output_size(const std::string& format, const std::string& size, int src_w, int src_h);

}  // namespace orvy::worker
