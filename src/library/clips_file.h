// A video's clip list: the typed record read from the stored form (snake_case
// keys, written by the worker and by our edits) and the interface form
// (camelCase, in a fixed member order) that the clip commands answer.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orvy::library {

// Two numbers in seconds: a start and an end.
using Span = std::array<double, 2>;

struct Word {
  double start = 0;
  double end = 0;
  std::string text;
};

struct ChosenBy {
  std::string picker;
  std::optional<std::string> model;
  double cost_usd = 0;
  std::optional<std::string> detail;
  std::optional<std::string> from;
};

struct ClipParts {
  double hook = 0;
  double flow = 0;
  double payoff = 0;
  double stands_alone = 0;
};

struct BrollIdea {
  double at_s = 0;
  double end_s = 0;
  std::string what;
  std::string words;
  bool use = true;
};

struct SavedClip {
  std::string path;
  std::optional<std::string> captions;
  std::string at;
  std::vector<std::string> notes;
};

struct Found {
  double start_s = 0;
  double end_s = 0;
  std::optional<std::string> title;
};

struct Poster {
  std::string path;
  double cx = 0.5;
  bool looked = false;
};

struct Post {
  std::vector<std::string> to;
  std::map<std::string, std::string> text;  // by platform key, in byte order
  std::optional<std::string> when;
  std::map<std::string, std::string> posted;
  bool skip = false;
  std::optional<double> cover_s;
};

struct ClipSuggestion {
  double start_s = 0;
  double end_s = 0;
  std::optional<double> hook_s;
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::vector<std::string> other_titles;
  std::optional<std::string> reason;
  std::optional<double> score;
  std::optional<ClipParts> parts;
  std::optional<std::vector<BrollIdea>> broll;
  std::string said;
  std::vector<Span> cut_words;
  std::vector<Span> pauses;
  Json music;  // carried as written; null when absent
  std::optional<SavedClip> saved;
  bool kept = false;
  std::optional<Found> found;
  std::vector<Word> words;
  std::optional<Poster> poster;
  std::optional<std::string> edited_at;
  std::optional<Post> post;
  bool mine = false;
  bool is_new = false;  // stored as "new"
};

struct ClipsFile {
  std::string file_hash;
  std::vector<std::string> sources;
  double duration_s = 0;
  std::string made_at;
  ChosenBy chosen_by;
  std::optional<double> teaser_ends_s;
  std::vector<Span> ad_reads;
  std::vector<double> joins;
  Json asked;  // carried as written; null when absent
  std::vector<ClipSuggestion> clips;
};

// "Orvy couldn't read the clips it suggested last time. Find clips again to
// replace them. ({why})". Never fails.
std::string unreadable_clips_text(std::string_view why);

// Reads the stored form: exactly one JSON object; unknown keys skipped with
// their values; a required key missing, a known key given twice in one
// record (cover_s and coverS count as one), a null where none is allowed or a
// value of the wrong shape makes the whole list unreadable, answered with
// unreadable_clips_text. Never throws.
Result<ClipsFile> parse_clips_file(std::string_view text);

// The interface form of a whole list. Never fails.
Json clips_file_json(const ClipsFile& list);

// The interface form of a clip's poster: {path, cx, looked} or null.
Json poster_json(const std::optional<Poster>& poster);

}  // namespace orvy::library
