// The look of a cut and the clip style turned into worker arguments. Every
// value is compared with a fixed list; a value outside it drops its flag or
// falls back to its default, never reaching the worker.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/command.h"
#include "settings/settings.h"

namespace orvy::run {

// The look the user picked for one cut (the `look` argument).
struct CutLook {
  std::string captions = {};
  bool progress_bar = false;
  bool logo = false;
  bool end_card = false;
  Json music = {};  // any JSON value; null when absent
  std::string shape = {};
  std::string frame = {};
};

// Reads the optional argument `look`: an object with the members captions,
// progressBar, logo, endCard, music, shape, frame (others ignored), or an
// array of those values in that order. Absent or null: nothing. A member of
// the wrong type fails with the argument reader's text.
Result<std::optional<CutLook>> read_cut_look(const host::CommandCall& call);
// The same from a JSON value, for a command named `command`.
Result<std::optional<CutLook>> cut_look_from(const Json& value, std::string_view command);

// The settings' clip style with the brand kit `kit_id` laid over it (the
// first kit of exactly that id); without one, the style as loaded.
settings::ClipStyle resolve_clip_style(const settings::Settings& s, const std::optional<std::string>& kit_id);

// The style flags of a highlight cut for the brand and captions switches.
std::vector<std::string> cut_style_args(const settings::ClipStyle& style, bool brand, bool captions);

// --caption-size and --caption-place when they are not the defaults.
std::vector<std::string> caption_args(const settings::ClipStyle& style);

// --logo, --logo-corner and --logo-size when the logo file exists.
std::vector<std::string> logo_args(const settings::ClipStyle& style);

// --format, --quality, --size, --sound for values in their lists that differ
// from the defaults.
std::vector<std::string> output_format_args(const settings::Advanced& advanced);

// One of yellow, fern, lilac, coral, white, or a hex colour.
bool is_known_colour(std::string_view colour);
// '#' and six hexadecimal digits of either case, nothing more.
bool is_hex_colour(std::string_view colour);

// The overlay handed to the worker with --look: compact JSON whose objects
// list their members in ascending order.
std::string overlay_settings_json(const settings::ClipStyle& style, const CutLook& look);

// True for the featuring modes that narrow a cut to the picked people.
bool targets_mode_narrows(std::string_view mode);

// True when `value` is one of the four shapes of a cut.
bool is_cut_format(std::string_view value);

}  // namespace orvy::run
