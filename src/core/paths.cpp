#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/text.h"

namespace orvy {

std::optional<fs::path> canonical_or_none(const fs::path& p) {
  std::error_code ec;
  if (p.empty()) return std::nullopt;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<fs::path> path_of_open_file(int fd) {
  if (fd < 0) return std::nullopt;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  // Pipes, sockets and the like read as "type:[inode]"; an unlinked file
  // reads as its last name with " (deleted)" after it, and has no link left.
  struct stat st {};
  if (!is_absolute_text(target) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) return std::nullopt;
  return fs::path(target);
}

fs::path canonical_or_self(const fs::path& p) { return canonical_or_none(p).value_or(p); }

namespace {

// Steps through the components of `p` as iterating a std::filesystem::path
// gives them (the root "/" first for an absolute path, then the names between
// slashes), with empty and "." parts left out; false at the end. Copies
// nothing, so that paths can be compared many times over.
bool next_component(std::string_view p, size_t& at, std::string_view& part) {
  if (at == 0 && !p.empty() && p.front() == '/') {
    part = p.substr(0, 1);
    at = 1;
    return true;
  }
  while (at < p.size()) {
    size_t slash = p.find('/', at);
    if (slash == std::string_view::npos) slash = p.size();
    part = p.substr(at, slash - at);
    at = slash + 1;
    if (!part.empty() && part != ".") return true;
  }
  return false;
}

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) {
  const std::string_view x = a.native(), y = b.native();
  size_t i = 0, j = 0;
  std::string_view p, q;
  for (;;) {
    bool more_a = next_component(x, i, p), more_b = next_component(y, j, q);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (p != q) return false;
  }
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  const std::string_view x = inner.native(), y = outer.native();
  size_t i = 0, j = 0;
  std::string_view p, q;
  while (next_component(y, j, q))
    if (!next_component(x, i, p) || p != q) return false;
  return true;
}

bool resolves_inside(const fs::path& path, std::initializer_list<fs::path> roots) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  auto folder = canonical_or_none(path.parent_path());
  if (!folder) return false;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    if (auto r = canonical_or_none(root); r && is_within(*folder, *r)) return true;
  }
  return false;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string read_home_dir() {
  auto home = env_var("HOME");
  if (!home || !is_valid_utf8(*home)) return {};
  return *home;
}

std::vector<std::string_view> text_components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = slash + 1;
  }
  return out;
}

}  // namespace orvy
