/*
 * Turns a cut's look and the settings' clip style into two forms for the worker: lists of
 * command-line flags and one JSON document. A look arrives as JSON through read_cut_look, which
 * hands the argument to cut_look_from, while resolve_clip_style lays a brand kit over the stored
 * style. In the JSON document the look decides which parts show and the style decides how they
 * appear. Reading a look checks types alone, so an unlisted word is replaced later, when the
 * document is built. No state is kept between calls, but the logo checks read the disk each time.
 */
#include "run/look_args.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvy::run {

namespace {

// Compares exactly, case included. N is deduced from the list, so arrays of different lengths
// share this helper.
template <size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

constexpr std::array<std::string_view, 7> kLookCaptions = {"bold", "pop", "plain", "subtitle", "box", "karaoke", "one"};
// "bold" is in the look's list but not in this one, so a bold style yields no --captions flag.
constexpr std::array<std::string_view, 6> kCutCaptionFlags = {"pop", "plain", "subtitle", "box", "karaoke", "one"};
constexpr std::array<std::string_view, 3> kHighlightWithoutBrand = {"pop", "box", "karaoke"};
constexpr std::array<std::string_view, 5> kColours = {"yellow", "fern", "lilac", "coral", "white"};
constexpr std::array<std::string_view, 4> kFormats = {"source", "16:9", "9:16", "1:1"};

// The error_code overload makes a missing path come back as false instead of throwing. Callers
// trim first, because outer spaces would count as part of the file's name.
bool is_logo_file(const std::string& trimmed) {
  std::error_code ec;
  return !trimmed.empty() && std::filesystem::is_regular_file(trimmed, ec);
}

}  // namespace

// Success carries an optional, which keeps "no look" apart from "bad look": null gives an empty
// optional, a wrong type gives an error.
Result<std::optional<CutLook>> cut_look_from(const Json& value, std::string_view command) {
  if (value.is_null()) return std::optional<CutLook>();
  auto bad = [&](std::string why) { return fail(host::invalid_args("look", command, why)); };
  // The index identifies a member in both input forms, and the reads below use the same indexes (4
  // is music). Reordering this list without them would put values into the wrong fields.
  static constexpr std::array<std::string_view, 7> kMembers = {"captions", "progressBar", "logo", "endCard",
                                                             "music",    "shape",       "frame"};
  // Points into `value`, with a null pointer where a member is missing. A JSON null in the input
  // still counts as given.
  std::array<const Json*, 7> given{};
  if (value.is_object()) {
    for (size_t i = 0; i < kMembers.size(); ++i)
      if (auto it = value.find(std::string(kMembers[i])); it != value.end()) given[i] = &*it;
  } else if (value.is_array()) {
    // A shorter array is accepted and leaves the rest at their defaults: two elements set captions
    // and progressBar alone.
    if (value.size() > kMembers.size())
      return bad(fmt::format("invalid length {}, expected struct CutLook with 7 elements", value.size()));
    for (size_t i = 0; i < value.size(); ++i) given[i] = &value[i];
  } else {
    return bad(fmt::format("invalid type: {}, expected struct CutLook", host::describe_json(value)));
  }
  CutLook look;
  std::string why;
  auto text = [&](size_t i, std::string& out) {
    if (!given[i]) return true;
    auto v = host::decode<std::string>(*given[i], why);
    if (v) out = *v;
    return v.has_value();
  };
  auto flag = [&](size_t i, bool& out) {
    if (!given[i]) return true;
    auto v = host::decode<bool>(*given[i], why);
    if (v) out = *v;
    return v.has_value();
  };
  // The chain stops at the first failure, so `why` describes the earliest bad member in this
  // order.
  if (!text(0, look.captions) || !flag(1, look.progress_bar) || !flag(2, look.logo) || !flag(3, look.end_card) ||
      !text(5, look.shape) || !text(6, look.frame))
    return bad(why);
  // Kept as whatever JSON was given; overlay_settings_json later turns anything but an object into
  // null.
  if (given[4]) look.music = *given[4];
  return std::optional<CutLook>(std::move(look));
}

Result<std::optional<CutLook>> read_cut_look(const host::CommandCall& call) {
  if (!call.args().is_object()) return std::optional<CutLook>();
  auto it = call.args().find("look");
  if (it == call.args().end()) return std::optional<CutLook>();
  return cut_look_from(*it, call.name());
}

settings::ClipStyle resolve_clip_style(const settings::Settings& s, const std::optional<std::string>& kit_id) {
  settings::ClipStyle style = s.clip_style;
  if (!kit_id) return style;
  auto kit = std::find_if(s.brand_kits.begin(), s.brand_kits.end(), [&](const auto& k) { return k.id == *kit_id; });
  if (kit == s.brand_kits.end()) return style;
  // The kit's values replace the settings' even when they are empty. The caption style itself is
  // not among them and stays the settings' own.
  style.caption_size = kit->caption_size;
  style.caption_place = kit->caption_place;
  style.logo = kit->logo;
  style.logo_corner = kit->logo_corner;
  style.logo_size = kit->logo_size;
  style.end_card = kit->end_card;
  style.end_text = kit->end_text;
  style.highlight = kit->highlight;
  style.progress_bar = kit->progress_bar;
  // Has to follow the copying, because a kit may hold old values: its "bottom" becomes "lower"
  // here. The early returns above skip this step.
  settings::migrate_clip_style(style);
  return style;
}

// "m" and "lower" are in neither list, so size "l" with place "lower" gives just --caption-size l.
std::vector<std::string> caption_args(const settings::ClipStyle& style) {
  std::vector<std::string> out;
  if (one_of(style.caption_size, std::array<std::string_view, 3>{"s", "l", "xl"}))
    out.insert(out.end(), {"--caption-size", style.caption_size});
  if (one_of(style.caption_place, std::array<std::string_view, 3>{"top", "middle", "bottom"}))
    out.insert(out.end(), {"--caption-place", style.caption_place});
  return out;
}

std::vector<std::string> logo_args(const settings::ClipStyle& style) {
  std::string path = trim_ws(style.logo);
  // Without a logo to place, the corner and size flags are dropped along with the path.
  if (path.empty() || style.logo_corner == "off" || !is_logo_file(path)) return {};
  std::vector<std::string> out = {"--logo", path};
  if (one_of(style.logo_corner, std::array<std::string_view, 3>{"top-left", "top-right", "bottom-left"}))
    out.insert(out.end(), {"--logo-corner", style.logo_corner});
  if (one_of(style.logo_size, std::array<std::string_view, 2>{"s", "l"}))
    out.insert(out.end(), {"--logo-size", style.logo_size});
  return out;
}

std::vector<std::string> cut_style_args(const settings::ClipStyle& style, bool brand, bool captions) {
  std::vector<std::string> out;
  if (captions) {
    if (one_of(style.captions, kCutCaptionFlags)) out.insert(out.end(), {"--captions", style.captions});
    auto c = caption_args(style);
    out.insert(out.end(), c.begin(), c.end());
    // Without the brand, the highlight colour goes out for pop, box and karaoke alone: "plain"
    // with "fern" returns here and loses its colour.
    if (!brand && !one_of(style.captions, kHighlightWithoutBrand)) return out;
  } else if (!brand) {
    return out;
  }
  if (style.highlight != "yellow" && is_known_colour(style.highlight))
    out.insert(out.end(), {"--highlight", style.highlight});
  if (brand) {
    if (style.progress_bar) out.push_back("--progress-bar");
    auto l = logo_args(style);
    out.insert(out.end(), l.begin(), l.end());
    // The card does not depend on the logo file here: when that file is gone, the logo flags drop
    // out and --end-card stays.
    const bool card = style.end_card == "card" || style.end_card == "subscribe";
    if (card) out.insert(out.end(), {"--end-card", style.end_card});
    // A logo card says its text too, as the preview shows it.
    std::string text = trim_ws(style.end_text);
    // Trimming comes before cutting, so outer spaces don't use up the 80: a space, 100 letters and
    // a space become 80 letters.
    if (card && !text.empty()) out.insert(out.end(), {"--end-text", cut_scalars(text, 80)});
  }
  return out;
}

std::vector<std::string> output_format_args(const settings::Advanced& a) {
  std::vector<std::string> out;
  // `list` is auto because lists of different lengths are different types. Each default is also in
  // its list, so "high" passes one_of and is held back by the second test.
  auto add = [&](const char* flag, const std::string& v, auto list, std::string_view def) {
    if (one_of(v, list) && v != def) out.insert(out.end(), {flag, v});
  };
  add("--format", a.format, kFormats, "source");
  add("--quality", a.quality, std::array<std::string_view, 3>{"smaller", "high", "best"}, "high");
  add("--size", a.size, std::array<std::string_view, 3>{"source", "1080", "720"}, "source");
  add("--sound", a.sound, std::array<std::string_view, 3>{"keep", "even", "mute"}, "keep");
  return out;
}

bool is_hex_colour(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  // The cast is needed because std::isxdigit is undefined for negative values, which a plain char
  // may hold for bytes above 127.
  return std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

bool is_known_colour(std::string_view c) { return one_of(c, kColours) || is_hex_colour(c); }

// The bar and the caption style come from the look; the style's own progress_bar and captions are
// not consulted.
std::string overlay_settings_json(const settings::ClipStyle& style, const CutLook& look) {
  // nlohmann::json keeps object members in ascending byte order of their names.
  nlohmann::json overlay = nlohmann::json::object();
  const std::string logo_path = trim_ws(style.logo);
  const bool logo_exists = is_logo_file(logo_path);
  overlay["bar"] = look.progress_bar;
  overlay["caption_place"] =
      one_of(style.caption_place, std::array<std::string_view, 3>{"top", "middle", "lower"}) ? style.caption_place : "lower";
  overlay["caption_size"] =
      one_of(style.caption_size, std::array<std::string_view, 4>{"s", "m", "l", "xl"}) ? style.caption_size : "m";
  overlay["captions"] = one_of(look.captions, kLookCaptions) ? look.captions : "none";
  // The end card needs the picture too, so either switch sends the path. Both arms are wrapped as
  // JSON because ?: needs one common type.
  overlay["logo"] = (look.logo || look.end_card) && logo_exists ? nlohmann::json(logo_path) : nlohmann::json(nullptr);
  // The look's switch decides whether a corner is named, so a style whose own corner is "off"
  // still gets "bottom-right" here.
  if (look.logo)
    overlay["logo_corner"] =
        one_of(style.logo_corner, std::array<std::string_view, 4>{"top-left", "top-right", "bottom-left", "bottom-right"})
            ? style.logo_corner
            : "bottom-right";
  else
    overlay["logo_corner"] = "off";
  overlay["logo_size"] = one_of(style.logo_size, std::array<std::string_view, 3>{"s", "m", "l"}) ? style.logo_size : "m";
  std::string end_card = "none";
  // The style chooses just the kind of card: any value other than "subscribe" gives "card" once
  // the look asks for one and the logo file exists.
  if (look.end_card && logo_exists) end_card = style.end_card == "subscribe" ? "subscribe" : "card";
  overlay["end_card"] = end_card;
  std::string end_text = trim_ws(style.end_text);
  overlay["end_text"] = end_card != "none" && !end_text.empty() ? nlohmann::json(cut_scalars(end_text, 80))
                                                                 : nlohmann::json(nullptr);
  overlay["highlight"] = is_known_colour(style.highlight) ? style.highlight : "yellow";

  nlohmann::json doc = nlohmann::json::object();
  doc["format"] = is_cut_format(look.shape) ? nlohmann::json(look.shape) : nlohmann::json(nullptr);
  doc["frame"] = look.frame == "follow" || look.frame == "centre" ? look.frame : "fit";
  // Dumping and parsing again rebuilds the value as plain nlohmann::json, so nested objects are
  // sorted too: {"z":1,"a":2} becomes {"a":2,"z":1}.
  doc["music"] = look.music.is_object() ? nlohmann::json::parse(look.music.dump()) : nlohmann::json(nullptr);
  doc["overlay"] = overlay;
  return doc.dump();
}

bool targets_mode_narrows(std::string_view mode) { return mode == "mostly" || mode == "only"; }

// Shares its list with --format, so a shape added there is accepted in both places. "source"
// counts as a shape.
bool is_cut_format(std::string_view value) { return one_of(value, kFormats); }

}  // namespace orvy::run
