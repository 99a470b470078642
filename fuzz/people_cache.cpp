// The people cache's numbers: a cache file as another process could leave it
// (any times, boxes, scores, tracklet extents and looks, any meta texts), read
// by the worker (its tracklets, their boxes, what a moment shows of people)
// and meta texts read as the application reads them. Reading may refuse a
// cache but never crash, overflow or answer a share outside 0..1.
// The input is lines:
//   meta <key> <text>        frame <t_ms>         featured <tracklet>
//   box <id> <t_ms> <x0> <y0> <x1> <y1> <score> <facing> <tracklet> <class>
//   tracklet <id> <class> <start_ms> <end_ms> <look bytes>
//   moment <start_ms> <end_ms>
// Numbers are read as written (any int64, any double including inf and nan).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "people/featured.h"
#include "people/people_cache.h"

namespace fs = std::filesystem;
using namespace orvy;
using namespace orvy::worker;

namespace {

// A fresh cache as the worker makes it, copied for each input from one made
// once, in memory-backed storage where there is some: making a cache syncs
// files, which would leave the fuzzer a few inputs a second.
struct Scratch {
  fs::path dir, blank, path;
};

const Scratch& scratch() {
  static const Scratch s = [] {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "orvy-fuzz-people-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    Scratch made{tmpl, fs::path(tmpl) / "blank.sqlite", fs::path(tmpl) / "cache.sqlite"};
    {
      auto blank = PeopleCache::create(made.blank, 60'000, 640, 360, 120);
      if (!blank) std::abort();
      blank->leave_wal();
    }
    static const std::string dir = tmpl;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return made;
  }();
  return s;
}

int64_t integer(std::istringstream& in) {
  std::string w;
  in >> w;
  return std::strtoll(w.c_str(), nullptr, 10);
}

double real(std::istringstream& in) {
  std::string w;
  in >> w;
  return std::strtod(w.c_str(), nullptr);
}

bool share(double v) { return v >= 0 && v <= 1; }

// The application's reading of a meta text, against the C library's reading
// of the same text where both take it as a plain decimal number.
void check_meta_number(const std::string& text) {
  auto got = people::cache_meta_number(text);
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) {
    if (got) std::abort();
    return;
  }
  if (!got) std::abort();
  int64_t want;
  if (v >= 9223372036854775808.0) want = INT64_MAX;
  else if (v <= -9223372036854775808.0) want = INT64_MIN;
  else want = static_cast<int64_t>(std::trunc(v));
  if (*got != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Scratch& s = scratch();
  const fs::path& path = s.path;
  std::error_code ec;
  for (const char* tail : {"-wal", "-shm", "-journal"}) fs::remove(path.string() + tail, ec);
  fs::copy_file(s.blank, path, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // The scratch copy failing is the harness's fault, not the reader's: say so.
    std::fprintf(stderr, "people_cache: cannot copy the blank cache: %s\n", ec.message().c_str());
    std::abort();
  }
  auto db = Connection::open(path, OpenMode::read_write);
  if (!db) std::abort();
  (void)db->exec("PRAGMA synchronous = OFF; BEGIN");
  std::set<int64_t> featured;
  std::vector<std::pair<int64_t, int64_t>> moments;
  std::istringstream lines(input);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "meta") {
      std::string key, text;
      in >> key;
      std::getline(in, text);
      if (!text.empty()) text.erase(0, 1);
      check_meta_number(text);
      Statement q(db->handle(), "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)");
      q.text(1, key).text(2, text).run();
    } else if (kind == "frame") {
      Statement q(db->handle(), "INSERT OR IGNORE INTO frames (t_ms) VALUES (?1)");
      q.integer(1, integer(in)).run();
    } else if (kind == "box") {
      Statement q(db->handle(),
                  "INSERT OR REPLACE INTO boxes (id, t_ms, x0, y0, x1, y1, score, facing, tracklet, class)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
      const int64_t id = integer(in), t = integer(in);
      const double x0 = real(in), y0 = real(in), x1 = real(in), y1 = real(in), score = real(in);
      const int64_t facing = integer(in), tracklet = integer(in);
      std::string cls;
      in >> cls;
      q.integer(1, id).integer(2, t).real(3, x0).real(4, y0).real(5, x1).real(6, y1).real(7, score);
      q.integer(8, facing).integer(9, tracklet).text(10, cls).run();
    } else if (kind == "tracklet") {
      Statement q(db->handle(),
                  "INSERT OR REPLACE INTO tracklets (id, class, start_ms, end_ms, look) VALUES (?1, ?2, ?3, ?4, ?5)");
      const int64_t id = integer(in);
      std::string cls, look;
      in >> cls;
      const int64_t start = integer(in), end = integer(in);
      std::getline(in, look);
      q.integer(1, id).text(2, cls).integer(3, start).integer(4, end).blob(5, look.data(), look.size()).run();
    } else if (kind == "featured") {
      featured.insert(integer(in));
    } else if (kind == "moment") {
      const int64_t from = integer(in), to = integer(in);
      if (moments.size() < 8) moments.emplace_back(from, to);
    }
  }
  if (moments.empty()) moments.emplace_back(INT64_MIN, INT64_MAX);
  (void)db->exec("COMMIT");

  auto cache = PeopleCache::open(path);
  if (!cache) return 0;
  if (auto tracklets = cache->tracklets()) {
    for (const auto& t : *tracklets) (void)cache->tracklet_boxes(t.id);
  }
  for (auto [from, to] : moments) {
    (void)cache->frames_between(from, to);
    const MomentPeople seen = moment_people(*cache, featured, from, to);
    if (!share(seen.presence) || !share(seen.people) || !share(seen.facing)) std::abort();
  }
  return 0;
}
