// detect <path>… --from S: finds the people in each video, from S seconds on,
// into its people cache under <work>/cache/people/, which the application
// reads while it grows. A video whose cache is already complete is skipped.
// The library is made (or brought up to date) first: the people found are
// picked into it, and a first video on a fresh computer has none yet.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "folders.h"
#include "media_tools.h"
#include "people/cache_file.h"
#include "people/scan.h"
#include "progress.h"
#include "store/library_db.h"
#include "verbs.h"

namespace orvy::worker {

namespace {

struct DetectArgs {
  std::vector<std::string> paths;
  double from_s = 0;
};

// --from may stand before, between or after the paths and counts for all of them; given twice, the
// last one wins. Only a leading "--" marks an option, so "-x" is taken as a path.
Result<DetectArgs> read_detect_args(const VerbArgs& args) {
  DetectArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--from") {
      if (i + 1 >= args.size()) return fail("--from needs a time in seconds.");
      const std::string& v = args[++i];
      double s = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
      // The number must fill the whole argument: "12s" parses as 12 but leaves the "s" unread, so
      // it is refused. from_chars also accepts "inf" and "nan", which could not be rounded to
      // milliseconds later.
      if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(s))
        return fail(fmt::format("\"{}\" is not a time in seconds.", v));
      // A negative time means the start: "-5" becomes 0.
      out.from_s = std::max(0.0, s);
    } else if (args[i].starts_with("--")) {
      return fail(fmt::format("detect does not know \"{}\".", args[i]));
    } else {
      out.paths.push_back(args[i]);
    }
  }
  if (out.paths.empty()) return fail("Nothing to look through \u2014 no source was given.");
  return out;
}

}  // namespace

int detect_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto request = read_detect_args(args);
  // Exit status 2 is for a command line that could not be read; the failures after this give 1.
  if (!request) return progress.error(request.error()), 2;
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  const fs::path work = resolve_work_dir();
  // Opened only for what opening does: the handle lives no longer than this if statement, so it is
  // gone before the first scan.
  if (auto library = open_library_for_writing(work); !library) return progress.error(library.error()), 1;
  // Cannot divide by zero, since read_detect_args refuses an empty list of paths.
  const double share = 1.0 / request->paths.size();

  for (size_t i = 0; i < request->paths.size(); ++i) {
    const std::string& path = request->paths[i];
    const std::string name = lossy_utf8(fs::path(path).filename().string());
    // A video that fails ends the whole run here, and the paths after it are not tried.
    if (!is_absolute_text(path)) return progress.error(not_a_file_text(path)), 1;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return progress.error(fmt::format("{} is not there any more.", path_text(path))), 1;
    auto facts = probe_video(*ffprobe, path);
    if (!facts) return progress.error(facts.error()), 1;
    auto hash = fingerprint_file(path);
    if (!hash) return progress.error(fmt::format("Orvy could not read {}. ({})", path_text(path), hash.error())), 1;
    auto cache_path = people_cache_path(work, *hash);
    if (!cache_path) return progress.error(fmt::format("Orvy could not read {}.", path_text(path))), 1;

    // Only a cache marked "done" is skipped, whatever --from asks for. One in another state, or
    // one that does not open, goes on to PeopleCache::create below.
    if (auto old = PeopleCache::open(*cache_path); old && old->meta("state") == "done") {
      progress.report("detect", (i + 1) * share, fmt::format("Already looked through {}", name));
      continue;
    }
    const int64_t duration_ms = std::llround(facts->picture_duration_s() * 1000);
    const int64_t from_ms = std::llround(request->from_s * 1000);
    const int64_t expected = expected_scan_frames(duration_ms, from_ms);
    auto cache = PeopleCache::create(*cache_path, duration_ms, facts->display_width, facts->display_height, expected);
    if (!cache) return progress.error(cache.error()), 1;
    const std::string message = fmt::format("Looking for people in {}", name);
    progress.report("detect", i * share, message);
    ScanRequest scan{*ffmpeg, path, from_ms, duration_ms, facts->display_width, facts->display_height, scan_lookers()};
    auto scanned = scan_people(scan, *cache, [&](int64_t done) {
      // With no expected frames the fraction stays 0 instead of dividing by zero, and a scan that
      // passes its estimate stops at 1. Halfway through the second of four videos, the bar shows
      // (1 + 0.5) * 0.25 = 0.375.
      const double f = expected > 0 ? std::min(1.0, static_cast<double>(done) / expected) : 0.0;
      progress.report_often("detect", (i + f) * share, message);
    });
    if (!scanned) return progress.error(fmt::format("Orvy could not look through {}. ({})", name, scanned.error())), 1;
  }
  progress.report("done", 1.0);
  return 0;
}

}  // namespace orvy::worker
