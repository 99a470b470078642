/*
 * Arranges the library's videos into sets of a length worth judging in one sitting and returns
 * them as JSON, the most useful first. judge_sets reads one row per video from the segments, adds
 * its counts of judged and pending proposals, and groups the videos by folder name and recording
 * day. Within a group long videos stand alone and shorter ones are joined in file name order;
 * build_set then turns each selection into its JSON entry. A library without a database gives an
 * empty list, while one that fails to open gives an error.
 */
#include "review/judge_sets.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "core/text.h"
#include "library/library_db.h"
#include "library/unanswered.h"

namespace orvy::review {

namespace fs = std::filesystem;
using library::Db;
using library::LibraryOpen;

namespace {

// A sitting is closed once it reaches this long; a shorter remainder is still
// offered from this long on.
constexpr double kSittingS = 360.0;
constexpr double kRemainderS = 90.0;
// A set with this many judged moments and nothing waiting measures enough.
constexpr int64_t kEnoughJudged = 20;

// One video's share of a set. Sets point at these objects inside the group vectors, so a vector
// must not be sorted or grown once its pointers are taken.
struct Video {
  std::string source;     // as stored
  std::string file_name;  // last component, lossily decoded
  double duration_s = 0;
  int64_t judged = 0, pending = 0, candidates = 0;
};

// A per-video count; a failing count counts as 0.
int64_t count_for(const Db& db, std::string_view sql, const std::string& file_hash) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->bind(1, file_hash)) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->integer(0).value_or(0);
}

// The recording day in a camera's file name: the first '_'-separated piece of
// exactly 14 ASCII digits gives its first 8; "" when there is none.
std::string date_text(const std::string& file_name) {
  // For "cam_20240315123000_01.mp4" the pieces are "cam", then 14 digits, which gives "20240315".
  size_t from = 0;
  for (;;) {
    size_t to = file_name.find('_', from);
    std::string_view piece(file_name.data() + from, (to == std::string::npos ? file_name.size() : to) - from);
    if (piece.size() == 14 && std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(piece.substr(0, 8));
    if (to == std::string::npos) return {};
    from = to + 1;
  }
}

Json build_set(const std::vector<const Video*>& videos, const std::string& folder, const std::string& date) {
  // The date is turned into day/month: "20240315" becomes "15/03". A set of one video shows its
  // file name instead of this prefix.
  const std::string prefix =
      date.size() == 8 ? fmt::format("{} \u00b7 {}/{}", folder, date.substr(6, 2), date.substr(4, 2)) : folder;
  std::string name;
  if (videos.size() == 1)
    name = videos.front()->file_name.empty() ? prefix : videos.front()->file_name;
  else
    name = fmt::format("{} \u00b7 {} videos", prefix, videos.size());
  std::string key;
  Json paths = Json::array();
  double duration = 0;
  int64_t judged = 0, pending = 0, candidates = 0;
  bool present = true;
  for (const Video* v : videos) {
    const std::string path = lossy_utf8(v->source);
    key += (paths.empty() ? "" : "|") + path;
    paths.push_back(path);
    duration += v->duration_s;
    judged += v->judged;
    pending += v->pending;
    candidates += v->candidates;
    std::error_code ec;
    // True only if every video is on disk; a lookup that fails counts as absent. The stored bytes
    // are tested because the lossy text may no longer name the file.
    present = present && fs::exists(fs::path(v->source), ec);
  }
  std::string reason;
  // The order decides which reason wins: with 3 pending and 5 judged, the text speaks of the 3
  // waiting.
  if (pending > 0)
    reason = fmt::format("{} already waiting on a verdict", pending);
  else if (judged > 0)
    reason = fmt::format("{} judged \u2014 short of a fold that measures", judged);
  else if (videos.size() >= 2)
    reason = "Never judged. Reeled so the sitting lands on one fold";
  else
    reason = "Never judged";
  return Json{{"key", key},         {"name", name},       {"paths", paths},
              {"duration_s", duration}, {"judged", judged}, {"pending", pending},
              {"candidates", candidates}, {"reason", reason}, {"present", present}};
}

}  // namespace

Result<Json> judge_sets(host::CommandCall&) {
  LibraryOpen opened = library::open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  // Segments with the same start and end count as one candidate. The '-' keeps pairs apart that
  // would otherwise read alike, such as 1 and 23 against 12 and 3. The latest segment end serves
  // as the video's length.
  auto stmt = db.prepare(
      "SELECT s.file_hash, MAX(s.source_file) AS source_file, COUNT(DISTINCT s.start_ms || '-' || s.end_ms) AS "
      "candidates, MAX(s.end_ms) AS reach FROM segments s GROUP BY s.file_hash");
  if (!stmt) return fail(stmt.error());
  // Grouped by (folder name, recording day).
  std::map<std::pair<std::string, std::string>, std::vector<Video>> groups;
  const std::string pending_sql = fmt::format("SELECT COUNT(*) FROM proposals p WHERE p.file_hash = ?1 AND {}", library::kUnanswered);
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string file_hash;
    std::optional<std::string> source;
    int64_t candidates = 0;
    std::optional<int64_t> reach;
    library::RowReader r;
    r.take(file_hash, stmt->text(0));
    r.take(source, stmt->opt_text(1));
    r.take(candidates, stmt->integer(2));
    r.take(reach, stmt->opt_integer(3));
    // An unreadable column fails the whole command, whereas a failing count in count_for only
    // becomes 0.
    if (!r.error.empty()) return fail(r.error);
    Video v;
    v.source = source.value_or("");
    v.duration_s = reach.value_or(0) / 1000.0;
    // Without a path there is nothing to open, and without a positive length the video could not
    // fill any sitting.
    if (v.source.empty() || v.duration_s <= 0) continue;
    v.candidates = candidates;
    // A verdict counts twice: once as the proposal's verdict, once as the
    // label it leaves.
    v.judged = count_for(db, "SELECT COUNT(*) FROM proposals WHERE file_hash = ?1 AND verdict IS NOT NULL", file_hash) +
               count_for(db, "SELECT COUNT(*) FROM labels WHERE file_hash = ?1", file_hash);
    v.pending = count_for(db, pending_sql, file_hash);
    const fs::path path(v.source);
    v.file_name = lossy_utf8(path.filename().string());
    // Just the last folder name enters the key, and videos with no date in their names share the
    // empty date.
    groups[{lossy_utf8(path.parent_path().filename().string()), date_text(v.file_name)}].push_back(std::move(v));
  }

  struct Built {
    Json set;
    int64_t judged;
    double duration_s;
  };
  std::vector<Built> sets;
  auto add = [&](const std::vector<const Video*>& videos, const std::string& folder, const std::string& date) {
    Json set = build_set(videos, folder, date);
    // Read before the set is moved away; the sort below uses these copies.
    int64_t judged = set["judged"].get<int64_t>();
    double duration = set["duration_s"].get<double>();
    sets.push_back({std::move(set), judged, duration});
  };
  for (auto& [key, videos] : groups) {
    const auto& [folder, date] = key;
    // Sorting comes before any pointer is taken, and it fixes the order in which short videos are
    // joined.
    std::stable_sort(videos.begin(), videos.end(),
                     [](const Video& a, const Video& b) { return a.file_name < b.file_name; });
    for (const auto& v : videos)
      if (v.duration_s >= kSittingS) add({&v}, folder, date);
    std::vector<const Video*> running;
    double running_s = 0;
    for (const auto& v : videos) {
      if (v.duration_s >= kSittingS) continue;
      running.push_back(&v);
      running_s += v.duration_s;
      // Videos of 200, 100 and 90 s add up to 390 s and close a set, so a set may run past the
      // limit. If an 80 s video follows as the last one, it stays below the remainder limit and is
      // left out.
      if (running_s >= kSittingS) {
        add(running, folder, date);
        running.clear();
        running_s = 0;
      }
    }
    if (!running.empty() && running_s >= kRemainderS) add(running, folder, date);
  }
  // Sets never judged come first, then the longer before the shorter. Equal ones keep the order of
  // their groups.
  std::stable_sort(sets.begin(), sets.end(), [](const Built& a, const Built& b) {
    if ((a.judged == 0) != (b.judged == 0)) return a.judged == 0;
    return a.duration_s > b.duration_s;
  });
  Json out = Json::array();
  // A set with 20 judged is dropped, but one pending proposal keeps it. Since a verdict and its
  // label both count, ten verdicts that each left a label reach 20.
  for (auto& s : sets)
    if (s.judged < kEnoughJudged || s.set["pending"].get<int64_t>() > 0) out.push_back(std::move(s.set));
  return out;
}

}  // namespace orvy::review
