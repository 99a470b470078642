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
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}
}  // namespace

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = components(inner), o = components(outer);
  if (o.size() > i.size()) return false;
  return std::equal(o.begin(), o.end(), i.begin());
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

}  // namespace orvy
