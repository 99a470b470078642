// The asset route's reading of a request: the byte range it serves of a file
// and the file a request path leads to. A path the route would serve must
// lead, with every link followed, to a granted file, into a granted folder or
// directly into a folder granted for its files; never anywhere else, however
// it is written (escapes, "..", doubled slashes, links in and out). The
// input is "<Range header>\n<path>"; a path that starts with "@" starts in a
// scratch tree made once per run:
//   granted/            folder grant: a.mp4, sub/b.png, in -> a.mp4,
//                       out -> ../secret.txt, away -> ../private
//   flat/               files grant: c.jpg, deeper/d.jpg (not granted)
//   one.jpg             file grant
//   secret.txt, private/key, one.jpg.bak
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/http_text.h"
#include "host/scope.h"

namespace fs = std::filesystem;
using namespace orvy::host;

namespace {

struct Tree {
  std::string root;
  AssetScope scope;
};

void touch(const fs::path& p, std::string_view bytes = "bytes") {
  std::ofstream(p) << bytes;
}

Tree& tree() {
  static Tree* t = [] {
    auto* made = new Tree;
    std::string tmpl = (fs::temp_directory_path() / "orvy-fuzz-asset-XXXXXX").string();
    char* dir = ::mkdtemp(tmpl.data());
    if (!dir) std::abort();
    char real[PATH_MAX];
    if (!::realpath(dir, real)) std::abort();
    made->root = real;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(tree().root, ec);
    });
    const fs::path r = made->root;
    fs::create_directories(r / "granted" / "sub");
    fs::create_directories(r / "flat" / "deeper");
    fs::create_directories(r / "private");
    touch(r / "granted" / "a.mp4");
    touch(r / "granted" / "sub" / "b.png");
    fs::create_symlink("a.mp4", r / "granted" / "in");
    fs::create_symlink("../secret.txt", r / "granted" / "out");
    fs::create_symlink("../private", r / "granted" / "away");
    touch(r / "flat" / "c.jpg");
    touch(r / "flat" / "deeper" / "d.jpg");
    touch(r / "one.jpg");
    touch(r / "one.jpg.bak");
    touch(r / "secret.txt", "secret");
    touch(r / "private" / "key", "key");
    made->scope.allow_folder(r / "granted");
    made->scope.allow_folder_files(r / "flat");
    made->scope.allow_file(r / "one.jpg");
    return made;
  }();
  return *t;
}

bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tree& t = tree();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view range_header = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
  std::string_view path_text = nl == std::string_view::npos ? input : input.substr(nl + 1);

  // The range as the route answers it: a satisfiable one lies inside the
  // file and its length fits the file.
  for (uint64_t file_size : {uint64_t{0}, uint64_t{1}, uint64_t{4096}, UINT64_MAX}) {
    auto r = parse_range(range_header, file_size);
    if (!r || !r->satisfiable) continue;
    if (r->first > r->last || r->last >= file_size) std::abort();
    uint64_t length = r->last - r->first + 1;
    if (length == 0 || length > file_size) std::abort();
  }

  std::string encoded;
  if (path_text.starts_with("@")) {
    // The root written with escapes where a fuzzed path would need them.
    encoded = t.root;
    path_text.remove_prefix(1);
  }
  encoded += path_text;
  auto served = resolve_asset_path(t.scope, encoded);
  if (!served) return 0;

  // Checked against the system's own resolution, not the scope's.
  char real[PATH_MAX];
  if (!::realpath(served->c_str(), real) || served->native() != real) std::abort();
  const std::string p = real;
  const std::string granted = t.root + "/granted", flat = t.root + "/flat", one = t.root + "/one.jpg";
  const bool allowed = p == granted || inside(p, granted) || p == one ||
                       (inside(p, flat) && p.find('/', flat.size() + 1) == std::string::npos);
  if (!allowed) std::abort();
  return 0;
}
