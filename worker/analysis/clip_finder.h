// Finding social clips: stretches of a video that stand on their own, cut at
// pauses and shot changes, scored from what was measured (picture change,
// loudness, speech). Pure: signals in, clips out.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/moments.h"

namespace orvy::worker {

// Shortest and longest clip, in seconds, for a length choice: "30s", "60s"
// and "90s" never run over their length; "short", "medium", "long" are
// ranges; anything else (auto, any) takes 15 to 60 s.
std::pair<double, double> clip_length_range(const std::string& length);

struct ClipSearch {
  size_t count = 5;
  std::string length = "auto";
  std::optional<double> from_s = {}, to_s = {};  // reel seconds
  std::string focus = {};
  bool tighten = false;  // trim silence at both ends down to the words
  // Stretches (reel seconds) no new clip may overlap: clips kept from before.
  std::vector<std::pair<double, double>> taken = {};
};

// One clip found; times in reel seconds (the members laid end to end).
struct FoundClip {
  double start_s = 0, end_s = 0;
  double hook_s = 0;  // the liveliest moment of its opening third
  double score = 0;   // 0..1
  double hook = 0, flow = 0, payoff = 0, stands_alone = 0;  // 0..1 each
  std::string reason = {};
  std::string said = {};                           // the words said in it, joined by blanks
  std::vector<Word> words = {};                    // those words, reel seconds
  std::vector<std::array<double, 2>> pauses = {};  // pauses inside it, reel seconds
};

// Up to `count` clips that do not overlap each other or `taken`, each inside
// one member, best first. With words known no clip starts or ends inside a
// word; unheard, the stretches that sound like speech stand in for them,
// and the clips have no words. A member shorter than the shortest length
// gives one clip of itself when it lasts at least 5 s. Never fails.
std::vector<FoundClip> find_social_clips(const std::vector<Signals>& signals, const std::vector<MemberSpan>& members,
                                         const ClipSearch& search);

// Settles a clip found before its words were heard on the words `heard`
// around it (reel seconds, in time order, from a little before its start to
// a little after its end): an end inside a word moves to the nearest pause
// within a second (else to where two words meet) that keeps its length in
// the search's range, inside [lo_s, hi_s] and clear of `others`; with
// `search.tighten` it is trimmed down to its words. Its words, what is said
// and its pauses are then those heard inside it, and, with words heard, its
// flow, whether it stands alone, its score and its reason are those of the
// clip as it now is (its silences; whether its first and last words are
// clear of the words around them). Never fails.
void settle_on_words(FoundClip& c, const std::vector<Word>& heard, const ClipSearch& search, double lo_s, double hi_s,
                     const std::vector<std::pair<double, double>>& others);

// The gaps of 0.4 s or more between consecutive `words` (in time order)
// that lie inside [start_s, end_s]. Never fails.
std::vector<std::array<double, 2>> pauses_between_words(const std::vector<Word>& words, double start_s, double end_s);

// The pauses inside [start, end] of one member's signals, in the member's
// seconds: gaps of 0.4 s or more between words (unheard, between stretches
// that sound like speech); without either, quiet stretches of 0.75 s or
// more in sound that is otherwise heard.
std::vector<std::array<double, 2>> pauses_between(const Signals& s, double start_s, double end_s);

}  // namespace orvy::worker
