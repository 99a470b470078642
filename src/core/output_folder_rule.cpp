#include "core/output_folder_rule.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/paths.h"

namespace orvy {

namespace {

// The system's own top-level folders: granting one of them (or anything below
// it) would hand the web view configuration, keys or the running system.
bool in_system_folder(const std::filesystem::path& folder) {
  auto parts = text_components(folder.native());
  if (parts.empty()) return false;
  static constexpr std::string_view kSystem[] = {"bin",   "boot", "dev",    "etc",  "lib", "lib32", "lib64",
                                                 "libx32", "proc", "root",  "run",  "sbin", "sys",  "usr",
                                                 "var"};
  if (std::find(std::begin(kSystem), std::end(kSystem), parts[0]) == std::end(kSystem)) return false;
  // Removable drives are mounted under /run/media/<user>: a drive's folder is the user's.
  return !(parts[0] == "run" && parts.size() > 1 && parts[1] == "media");
}

// True when `folder` lies below `home` and one of the components between
// them is hidden (".ssh", ".local", ".config"…): that is where keys and
// settings live.
bool hidden_in_home(const std::filesystem::path& folder, const std::filesystem::path& home) {
  auto inner = text_components(folder.native());
  auto outer = text_components(home.native());
  if (inner.size() <= outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) return false;
  return std::any_of(inner.begin() + static_cast<ptrdiff_t>(outer.size()), inner.end(),
                     [](std::string_view part) { return part.starts_with('.'); });
}

// One form of the folder (with ".." settled, or its real form) and its
// canonical form when it exists.
bool form_is_safe(const OutputFolderGround& g, const std::filesystem::path& folder,
                  const std::optional<std::filesystem::path>& canonical_folder) {
  if (text_components(folder.native()).size() < 2) return false;
  // Granting the folder grants everything below it: never a folder that
  // holds the home folder or the work folder.
  bool holds_work = g.canonical_work && canonical_folder ? is_within(*g.canonical_work, *canonical_folder)
                                                         : is_within(g.work, folder);
  if (holds_work) return false;
  // Inside the home folder only its hidden folders are out of bounds (the
  // home itself may lie in a system folder, as /var/home does); elsewhere
  // the system's folders are.
  bool in_home = false;
  for (const auto* h : {&g.home_text, g.canonical_home ? &*g.canonical_home : nullptr}) {
    if (!h || text_components(h->native()).empty() || !is_within(folder, *h)) continue;
    in_home = true;
    if (hidden_in_home(folder, *h)) return false;
  }
  if (!in_home && in_system_folder(folder)) return false;
  if (g.home.empty()) return true;
  if (canonical_folder && g.canonical_home) {
    if (canonical_folder->native() == g.canonical_home->native() || is_within(*g.canonical_home, *canonical_folder))
      return false;
  } else if (is_within(g.home, folder)) {
    return false;
  }
  return true;
}

}  // namespace

OutputFolderGround OutputFolderGround::of(const std::string& home, const std::filesystem::path& work) {
  OutputFolderGround g;
  g.home = home;
  if (!g.home.empty()) {
    g.canonical_home = canonical_or_none(g.home);
    g.home_text = std::filesystem::path(g.home).lexically_normal();
  }
  g.work = work;
  g.canonical_work = canonical_or_none(g.work);
  return g;
}

bool output_folder_allowed(std::string_view path, const OutputFolderGround& g) {
  if (path.empty() || path.front() != '/') return false;
  // ".." is settled before any comparison: "<home>/not-yet/.." is the home
  // folder although its text begins with the home folder's. Both the form
  // with ".." taken out and the real one (links of the part that exists
  // followed) must pass.
  std::filesystem::path written{std::string(path)};
  std::filesystem::path normal = written.lexically_normal();
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(written, ec);
  if (ec) real = normal;
  return form_is_safe(g, normal, canonical_or_none(normal)) && form_is_safe(g, real, canonical_or_none(real));
}

bool output_folder_allows(const OutputFolderGround& g, std::string_view path, const std::filesystem::path& real,
                          bool exists) {
  if (path.empty() || path.front() != '/') return false;
  std::filesystem::path written{std::string(path)};
  std::optional<std::filesystem::path> canonical = exists ? std::optional(real) : std::nullopt;
  return form_is_safe(g, written, canonical) && form_is_safe(g, real, canonical);
}

}  // namespace orvy
