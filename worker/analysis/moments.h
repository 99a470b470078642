// Finding moments, apart from any file or program: the signals measured on a
// video, the candidate moments cut from them, their scores, and the moments
// picked to fill an asked length.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/transcriber.h"

namespace orvy::worker {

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
  std::vector<SpeechSpan> speech;      // stretches of the 16 kHz sound that may hold speech, in order
};

// The stretches of `speech` (samples at kSpeechRate) that reach into
// (from_s, to_s), by index.
std::vector<size_t> spans_within(const std::vector<SpeechSpan>& speech, double from_s, double to_s);

// What is known of what a video says part way through hearing it: `words`,
// heard in the stretches `pieces` flagged in `heard` (samples at
// kSpeechRate), and elsewhere its voiced runs standing in for words (with no
// text). The answer counts as listened.
Signals speech_so_far(const Signals& s, const std::vector<SpeechSpan>& pieces, const std::vector<bool>& heard,
                      const std::vector<Word>& words);

// Where a stretch of speech may be cut near `at_s` without cutting a word:
// `at_s` itself outside the voiced runs `voiced`; inside one, its start
// (`later` false) or its end (`later` true) when that is within a second.
double pause_near(const std::vector<Word>& voiced, double at_s, bool later);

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

}  // namespace orvy::worker
