/*
 * Cuts a stored path text down to a name for display; both name functions fall back to the whole
 * text when last_normal_component finds none.
 */
#include "library/path_names.h"

#include "core/paths.h"
#include "core/text.h"

namespace orvy::library {

std::optional<std::string> last_normal_component(std::string_view path) {
  const auto parts = text_components(path);
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::string file_name_or_path(std::string_view path) {
  auto name = last_normal_component(path);
  return lossy_utf8(name ? std::string_view(*name) : path);
}

std::string file_stem_or_path(std::string_view path) {
  auto name = last_normal_component(path);
  if (!name) return lossy_utf8(path);
  size_t dot = name->rfind('.');
  // "Trip.v2.mp4" gives "Trip.v2"; ".hidden" has its only dot at 0 and stays whole.
  if (dot == std::string::npos || dot == 0) return lossy_utf8(*name);
  return lossy_utf8(std::string_view(*name).substr(0, dot));
}

}  // namespace orvy::library
