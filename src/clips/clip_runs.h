// The clip commands that run the worker through the run slot: finding clips,
// making their previews, saving and pre-making them, and recutting a made
// cut. Each only builds the worker's command line from its arguments and the
// settings; the work is the worker's, the answer is the run's {ok, code, detail}.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "settings/settings.h"

namespace orvy::clips {

// The `ask` argument of find_clips; every member optional.
struct ClipAsk {
  std::optional<std::string> kind;
  std::optional<uint32_t> count;
  std::optional<std::string> focus;
  std::optional<std::string> look_for;
  std::optional<std::string> length;
  std::optional<double> from_s, to_s;
  bool no_people = false;
  bool more = false;
};

// Reads `ask` (absent or null: nothing). A member of the wrong type, or a
// count that is not a whole number from 0 to 4294967295, fails with the
// argument reader's text.
Result<std::optional<ClipAsk>> read_clip_ask(const host::CommandCall& call);

// The settings with the AI switched off when the worker would get no AI key.
// Never fails; never writes.
settings::Settings load_clip_settings(host::App& app);

// The worker's command line (`clips` first) for a find.
std::vector<std::string> find_clips_args(const std::vector<std::string>& paths, const std::optional<ClipAsk>& ask,
                                         settings::Settings s);

// The clip style of one render: the kit laid over the settings' style, then
// the project style stored under exactly `file_hash`.
settings::ClipStyle clip_render_style(const settings::Settings& s, const std::optional<std::string>& kit,
                                      const std::optional<std::string>& file_hash);

// --quality and --sound of the advanced options, when set away from the defaults.
std::vector<std::string> quality_sound_args(const settings::Settings& s);

// The style flags of a clip render, in their fixed order.
std::vector<std::string> clip_style_args(const settings::ClipStyle& style, bool ai_on);

// `save-clips`, the paths, `--only` with the non-zero ranks (when any), the tail.
std::vector<std::string> save_clips_args(const std::vector<std::string>& paths, const std::vector<uint32_t>& ranks,
                                         const std::vector<std::string>& tail);

// Commands: each answers {ok, code, detail} or an error text.
Result<Json> find_clips(host::CommandCall& call);     // `clips`, foreground
Result<Json> clip_previews(host::CommandCall& call);  // `clip-previews`, replaceable
Result<Json> save_clips(host::CommandCall& call);     // `save-clips` into the project folder
Result<Json> premake_clips(host::CommandCall& call);  // `save-clips --premake`, background
Result<Json> recut(host::CommandCall& call);          // `recut <run id>`, optionally with a look

}  // namespace orvy::clips
