// Path helpers: comparisons by component, canonical forms, text forms.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvy {

namespace fs = std::filesystem;

// True when the text is not empty and starts with '/'.
inline bool is_absolute_text(std::string_view s) { return !s.empty() && s.front() == '/'; }

// The canonical form (symlinks resolved, absolute), or nothing when the path
// does not exist or cannot be resolved. Never fails.
std::optional<fs::path> canonical_or_none(const fs::path& p);

// The path the open file `fd` has now, links resolved (what the kernel
// reports for it), or nothing when it has none: not open, deleted, or no
// /proc. A file renamed or moved after it was opened reports its new place.
// Never fails.
std::optional<fs::path> path_of_open_file(int fd);

// The canonical form when it exists, else the path as written.
fs::path canonical_or_self(const fs::path& p);

// True when both paths have the same components: doubled slashes, a trailing
// slash and "." components do not count as a difference. Never fails.
bool same_components(const fs::path& a, const fs::path& b);

// True when `inner` equals `outer` or lies below it, compared by component.
bool is_within(const fs::path& inner, const fs::path& outer);

// True when `path`'s folder exists and, with links resolved, lies inside one
// of `roots` (each resolved too; roots that do not exist are skipped), and the
// file name is a plain name (not empty, "." or ".."). Never fails.
bool resolves_inside(const fs::path& path, std::initializer_list<fs::path> roots);

// The components of a path's text, split at '/': empty and "." parts do
// not count; ".." is kept as written. Views into `path`. Never fails.
std::vector<std::string_view> text_components(std::string_view path);

// The path as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text(const fs::path& p);

// The home folder: $HOME as text, or empty when unset or not valid Unicode.
std::string read_home_dir();

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace orvy
