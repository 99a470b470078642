// The rules clip edits share, and the edit of one clip applied to a clip list
// held as an untyped tree (so members this code does not name survive).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clips/clip_storage.h"
#include "core/result.h"

namespace orvy::clips {

// What the interface asks of one clip; every member is optional.
struct ClipEdit {
  std::optional<bool> kept;
  std::optional<std::string> title;
  std::optional<double> start_s;
  std::optional<double> end_s;
  bool reset = false;
  std::optional<Json> post;   // never null when given
  std::optional<std::vector<bool>> broll_use;
  std::optional<std::vector<std::pair<double, double>>> cut_words;
  std::optional<Json> music;  // never null when given
};

// The list's duration_s when it is a number, else infinity. Never fails.
double list_duration(const ClipsTree& list);

// The numbers among the list's joins, in file order. Never fails.
std::vector<double> list_joins(const ClipsTree& list);

// The stretch between joins around `t`: the greatest join at or before `t`
// (never below 0) and the least join after it (never above `duration`).
std::pair<double, double> join_span(const std::vector<double>& joins, double duration, double t);

// `x` to hundredths of a second, halves away from zero. Pure.
double round_hundredths(double x);

// The first clip (an object with numeric start_s and end_s) lying strictly
// within 0.005 s of both times, or nothing. Never fails.
std::optional<size_t> match_clip(const ClipsTree& clips, double start_s, double end_s);

// The posting plan {to, text, when, posted, skip, cover_s} kept from `value`:
// known platforms only, adjacent repeats collapsed, texts cut to 3000
// characters, a plausible time text, a cover from 0 to 600 s. A value that
// does not read as a plan gives the empty plan. Never fails.
ClipsTree normalise_post_plan(const Json& value);

// The music setting {track, parts, voice, music, duck} kept from `value`, or
// nothing when it has no track and the clip's own sound at 100. Never fails.
// REQUIRES: value.is_object().
std::optional<ClipsTree> normalise_clip_music(const Json& value);

// Applies `edit` to the clip that lies at (start_s, end_s) in `list`, writing
// `stamp` as its edited_at. Fails, leaving `list` unchanged, with "Orvy
// couldn't read its list of clips." or "That clip isn't in the list any
// more. Find clips again, or reopen this video."
Result<void> apply_clip_edit(ClipsTree& list, const ClipEdit& edit, const std::string& stamp, double start_s,
                             double end_s);

}  // namespace orvy::clips
