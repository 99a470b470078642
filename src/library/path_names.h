// Names shown for stored paths.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvy::library {

// The last normal component of a path text ("." components and repeated or
// trailing slashes do not count); nothing when the path ends in "..", is a
// root, or is empty. Never fails.
std::optional<std::string> last_normal_component(std::string_view path);

// The last normal component as UTF-8 (invalid sequences replaced by U+FFFD),
// or the whole text when there is none.
std::string file_name_or_path(std::string_view path);

// The last normal component up to its last dot (the whole component when it
// has no dot or its only dot is the first character), as UTF-8; the whole
// text when there is no last normal component.
std::string file_stem_or_path(std::string_view path);

}  // namespace orvy::library
