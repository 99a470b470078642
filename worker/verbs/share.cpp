// share: packs what helps with feedback into one file in the work folder and
// says where: the worker's version, the system, ffmpeg's version, the newest
// worker logs (<work>/logs/*.log, their last lines) and the recent runs'
// settings. No keys, no settings file, and of source paths only file names.
#include "verbs/share.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "core/time.h"
#include "files.h"
#include "folders.h"
#include "store/library_db.h"
#include "media_tools.h"
#include "progress.h"

namespace orvy::worker {

namespace {

// Gathers diagnostic facts into one JSON object and saves it under a time-stamped name in the work
// folder. share_verb calls the helpers in turn, and each turns its own trouble into an empty list
// or a short phrase, so a missing database or tool does not stop the pack. Text read from outside
// passes through lossy_utf8 on its way into the JSON, because the final dump throws on invalid
// UTF-8.
constexpr size_t kLogFiles = 5;
constexpr size_t kLogLines = 300;
constexpr int kRuns = 20;

// The last `n` lines of `text`.
std::string last_lines(const std::string& text, size_t n) {
  // A closing newline ends the last line rather than starting an empty one, so the scan begins
  // before it. With "a\nb\n" and n = 1 it stops after the first newline and returns "b\n"; text
  // with fewer than n lines comes back whole.
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  size_t pos = end, seen = 0;
  while (pos > 0) {
    if (text[pos - 1] == '\n' && ++seen == n) break;
    --pos;
  }
  return lossy_utf8(std::string_view(text).substr(pos));
}

// A missing logs folder sets ec when the iterator is made, so the loop does not run and the list
// stays empty.
Json recent_logs(const fs::path& work) {
  Json out = Json::array();
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  std::error_code ec;
  for (fs::directory_iterator it(work / "logs", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().extension() != ".log") continue;
    // On failure last_write_time gives the smallest time, which sorts the file after the dated
    // ones instead of dropping it.
    logs.emplace_back(it->last_write_time(ec), it->path());
  }
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < std::min(kLogFiles, logs.size()); ++i) {
    auto text = read_whole_file(logs[i].second);
    // An unreadable log still uses up its place among the newest, so the list can come out shorter
    // than the limit.
    if (!text) continue;
    out.push_back(Json{{"name", lossy_utf8(logs[i].second.filename().string())}, {"tail", last_lines(*text, kLogLines)}});
  }
  return out;
}

Json recent_runs(const fs::path& work) {
  Json out = Json::array();
  const fs::path path = library_db_path(work);
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;
  auto db = Connection::open(path, OpenMode::read_only);
  if (!db) return out;
  // The numeric column indexes below rely on this order: 3 is the settings text, 4 the cut test, 5
  // the source, 6 and 7 the segment counts.
  Statement q(db->handle(),
              "SELECT id, created_at, duration_s, settings, cut_path IS NOT NULL, source_file, "
              "(SELECT COUNT(*) FROM segments g WHERE g.run_id = runs.id), "
              "(SELECT COUNT(*) FROM segments g WHERE g.run_id = runs.id AND g.auto_selected = 1) "
              "FROM runs ORDER BY id DESC LIMIT ?1");
  q.integer(1, kRuns);
  while (q.row()) {
    auto text = [&](int i) { return lossy_utf8(q.column_text(i)); };
    // Settings that do not parse to an object become null below, so the run is still listed.
    Json settings = parse_json_bounded(text(3));
    if (settings.is_object()) {
      // Only file names of the sources leave the machine.
      if (settings.contains("sources") && settings["sources"].is_array())
        for (auto& s : settings["sources"])
          if (s.is_string()) s = lossy_utf8(fs::path(s.get<std::string>()).filename().string());
      settings.erase("look_for");
    } else {
      settings = nullptr;
    }
    out.push_back(Json{{"run_id", q.column_integer(0)},
                       {"created_at", text(1)},
                       {"source_seconds", q.column_real(2)},
                       {"source_name", lossy_utf8(fs::path(text(5)).filename().string())},
                       {"made_cut", q.column_integer(4) != 0},
                       {"moments", q.column_integer(6)},
                       {"picked", q.column_integer(7)},
                       {"settings", settings}});
  }
  return out;
}

std::string ffmpeg_version() {
  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return "not found";
  // The time limit keeps a hanging ffmpeg from holding up the pack.
  auto out = run_tool_output(*ffmpeg, {"-hide_banner", "-version"}, std::chrono::seconds(10));
  if (!out) return "did not answer";
  return lossy_utf8(out->substr(0, out->find('\n')));
}

}  // namespace

int share_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  if (!args.empty()) {
    progress.error("share takes no arguments.");
    return 2;
  }
  const fs::path work = resolve_work_dir();
  progress.report("share", 0.1, "Gathering what helps with feedback");
  struct utsname u {};
  std::string system = ::uname(&u) == 0 ? fmt::format("{} {} {}", u.sysname, u.release, u.machine) : "unknown";
  Json pack = Json::object();
  pack["made_at"] = utc_timestamp(unix_now());
  pack["worker"] = "orvy 0.3.8";
  pack["system"] = lossy_utf8(system);
  pack["ffmpeg"] = ffmpeg_version();
  pack["logs"] = recent_logs(work);
  pack["runs"] = recent_runs(work);

  const fs::path folder = work / "feedback";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    progress.error(fmt::format("Orvy could not make the folder {}. ({})", path_text(folder), system_failure_sentence(ec.value())));
    return 1;
  }
  // The pieces are cut out by position: 2031-04-05T06:07:08+00:00 gives
  // orvy-feedback-20310405-060708, which has no colons to trouble a file system.
  auto stamp = utc_timestamp(unix_now());  // YYYY-MM-DDTHH:MM:SS+00:00
  std::string name = fmt::format("orvy-feedback-{}{}{}-{}{}{}", stamp.substr(0, 4), stamp.substr(5, 2),
                                 stamp.substr(8, 2), stamp.substr(11, 2), stamp.substr(14, 2), stamp.substr(17, 2));
  fs::path file = folder / (name + ".json");
  // A second pack within the same second becomes "name (2).json", the next "name (3).json". exists
  // answers false on an error, which ends the loop and leaves it to the write to report the
  // trouble.
  for (int n = 2; fs::exists(file, ec); ++n) file = folder / fmt::format("{} ({}).json", name, n);
  if (auto w = write_file_atomically(file, pack.dump(2)); !w) {
    progress.error(fmt::format("Orvy could not write {}. ({})", path_text(file), w.error()));
    return 1;
  }
  progress.report("done", 1.0, fmt::format("Saved for feedback at {}", path_text(file)), Json{{"path", path_text(file)}});
  // Standard output gets this one JSON line, so a caller can parse it whole.
  std::string line = Json{{"path", path_text(file)}}.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}

}  // namespace orvy::worker
