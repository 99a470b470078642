// Members of a JSON object written straight into compact text, for the
// listings that write their answers row by row (the text append_json_text
// writes of the same value).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_text.h"
#include "media/strip.h"

namespace orvy::library {

// One member: `lead` is the brace or comma and the key's opening quote and
// text (`{"name` or `,"name`); the key's closing quote, the colon and the
// value follow.
inline void member(std::string& out, std::string_view lead, std::string_view value) {
  out += lead;
  out += "\":";
  append_json_string(out, value);
}
inline void member(std::string& out, std::string_view lead, const std::string& value) {
  member(out, lead, std::string_view(value));
}
inline void member(std::string& out, std::string_view lead, const std::optional<std::string>& value) {
  out += lead;
  out += "\":";
  if (value) append_json_string(out, *value);
  else out += "null";
}
template <class Number>
  requires std::is_arithmetic_v<Number>
void member(std::string& out, std::string_view lead, Number value) {
  out += lead;
  out += "\":";
  if constexpr (std::is_same_v<Number, bool>) out += value ? "true" : "false";
  else if constexpr (std::is_floating_point_v<Number>) append_json_number(out, static_cast<double>(value));
  else append_json_number(out, static_cast<int64_t>(value));
}
template <class Number>
  requires std::is_arithmetic_v<Number>
void member(std::string& out, std::string_view lead, const std::optional<Number>& value) {
  if (value) return member(out, lead, *value);
  out += lead;
  out += "\":null";
}

// The members "strip" ({path, columns, rows, tile_width, tile_height,
// interval_s, count} or null) and "strip_path" (text or null), each led by a
// comma.
inline void strip_members(std::string& out, const std::optional<media::MediaStrip>& strip) {
  out += ",\"strip\":";
  if (strip) {
    const media::StripGeometry& g = strip->geometry;
    member(out, "{\"path", g.path);
    member(out, ",\"columns", g.columns);
    member(out, ",\"rows", g.rows);
    member(out, ",\"tile_width", g.tile_width);
    member(out, ",\"tile_height", g.tile_height);
    member(out, ",\"interval_s", g.interval_s);
    member(out, ",\"count", g.count);
    out += '}';
  } else {
    out += "null";
  }
  member(out, ",\"strip_path", strip ? std::optional<std::string>(strip->strip_path) : std::nullopt);
}

}  // namespace orvy::library
