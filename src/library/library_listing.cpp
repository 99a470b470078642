#include "library/library_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/json_text.h"

#include "host/app.h"
#include "library/json_members.h"
#include "library/kept_listing.h"
#include "library/library_db.h"
#include "library/path_names.h"
#include "library/reel_members.h"
#include "library/unanswered.h"
#include "places/work_dir.h"
#include "run/stopped_runs.h"
#include "settings/settings.h"

namespace orvy::library {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether files are regular files on disk, as stat(2) of each path says, for
// many paths that share a few folders: each folder is looked up once, so a
// file in a folder that is gone (a drive not plugged in, a folder moved away)
// costs no system call, and one in a folder that is there is looked up from
// that folder rather than along its whole path.
class FilePresence {
 public:
  FilePresence() = default;
  FilePresence(const FilePresence&) = delete;
  FilePresence& operator=(const FilePresence&) = delete;
  ~FilePresence() {
    for (auto& [name, folder] : folders_)
      if (folder.fd >= 0) ::close(folder.fd);
  }

  bool regular_file(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return is_regular_file(path);
    std::string_view folder_path(path.data(), slash == 0 ? 1 : slash);
    const Folder* folder = find(folder_path);
    if (!folder) return is_regular_file(path);
    if (folder->gone) return false;
    if (folder->fd < 0) return is_regular_file(path);
    struct stat st;
    return ::fstatat(folder->fd, path.c_str() + slash + 1, &st, 0) == 0 && S_ISREG(st.st_mode);
  }

 private:
  struct Folder {
    int fd = -1;        // the folder, opened for look-ups only
    bool gone = false;  // a part of its path is missing or not a folder: nothing in it exists
  };
  // Open folders kept at most: past that, paths in new folders are looked up whole.
  static constexpr size_t kMaxOpen = 64;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const Folder* find(std::string_view folder_path) {
    if (auto it = folders_.find(folder_path); it != folders_.end()) return &it->second;
    if (open_ >= kMaxOpen) return nullptr;
    Folder folder;
    std::string p(folder_path);
    folder.fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0)
      ++open_;
    else
      folder.gone = errno == ENOENT || errno == ENOTDIR;  // any other failure: look each path up whole
    return &folders_.emplace(std::move(p), folder).first->second;
  }

  std::unordered_map<std::string, Folder, Hash, std::equal_to<>> folders_;
  size_t open_ = 0;
};

// One query computes every figure; the figures of a project come from its
// newest run that is not forgotten, not summed over its runs. The forgotten
// map (one entry per hash), the runs that are not forgotten, each project's
// newest run (and newest run with a cut) and the verdict counts are worked out
// once for the whole library in CTEs, so a project costs a few index look-ups
// rather than a search of `runs` (and of the forgotten map) per figure.
std::string library_query(bool reels, bool opened, const CutForms& forms) {
  std::string sources =
      "SELECT file_hash, source_file, created_at FROM runs"
      " UNION ALL SELECT file_hash, source_file, created_at FROM labels"
      " UNION ALL SELECT file_hash, source_file, created_at FROM proposals";
  if (reels)
    sources +=
        " UNION ALL SELECT r.file_hash, COALESCE((SELECT m.source_file FROM reel_members m WHERE m.reel_hash = "
        "r.file_hash ORDER BY m.position LIMIT 1), ''), r.created_at FROM reels r";
  if (opened) sources += " UNION ALL SELECT file_hash, source_file, last_opened_at FROM opened";

  const std::string reel_name = reels ? "(SELECT e.name FROM reels e WHERE e.file_hash = s.file_hash)" : "NULL";
  const std::string clips = reels ? "(SELECT COUNT(*) FROM reel_members m WHERE m.reel_hash = s.file_hash)" : "0";
  const std::string reel_duration =
      reels ? "(SELECT e.duration_s FROM reels e WHERE e.file_hash = s.file_hash)" : "NULL";
  const std::string opened_duration =
      opened ? "(SELECT o.duration_s FROM opened o WHERE o.file_hash = s.file_hash)" : "NULL";

  return fmt::format(
      "WITH forgotten (file_hash, runs_through) AS MATERIALIZED (SELECT key, value FROM json_each(:forgotten)), "
      "live (id, file_hash, cut_path) AS MATERIALIZED ("
      "SELECT r.id, r.file_hash, r.cut_path FROM runs r LEFT JOIN forgotten f ON f.file_hash = r.file_hash "
      "WHERE r.id > COALESCE(f.runs_through, 0)), "
      "newest (file_hash, run_id, cut_run_id, run_count) AS MATERIALIZED ("
      "SELECT file_hash, MAX(id), MAX(CASE WHEN cut_path IS NOT NULL THEN id END), COUNT(*) "
      "FROM live GROUP BY file_hash), "
      "verdicts (file_hash, pending, yes, no) AS MATERIALIZED ("
      "SELECT p.file_hash, SUM({unanswered}), SUM(p.verdict = 'yes'), SUM(p.verdict = 'no') "
      "FROM proposals p GROUP BY p.file_hash), "
      "sources (file_hash, source_file, created_at) AS ({sources}) "
      "SELECT s.file_hash AS file_hash, MAX(s.source_file) AS source_file, MAX(s.created_at) AS last_seen, "
      "{reel_name} AS reel_name, "
      "{clips} AS clips, "
      "COALESCE(n.run_count, 0) AS run_count, "
      "(SELECT COUNT(*) FROM labels l WHERE l.file_hash = s.file_hash AND l.kind = 'positive') AS label_count, "
      "(SELECT COUNT(*) FROM segments g WHERE g.run_id = n.run_id) AS segment_count, "
      "(SELECT COUNT(*) FROM segments g WHERE g.auto_selected = 1 AND g.run_id = n.run_id) AS clip_count, "
      "(SELECT r.cut_path IS NOT NULL FROM runs r WHERE r.id = n.run_id) AS made_cut, "
      "(SELECT SUM({end} - {start}) FROM segments g WHERE {kept} AND g.run_id = n.cut_run_id) AS cut_ms, "
      "(SELECT COUNT(*) FROM stills t WHERE t.output_path IS NOT NULL AND t.run_id = n.run_id AND {still_kept}) "
      "AS still_count, "
      "COALESCE(v.pending, 0) AS pending_verdicts, "
      "COALESCE(v.yes, 0) AS verdicts_yes, "
      "COALESCE(v.no, 0) AS verdicts_no, "
      "COALESCE((SELECT r.duration_s FROM runs r WHERE r.id = n.run_id), {reel_duration}, {opened_duration}) "
      "AS duration_s "
      "FROM sources s LEFT JOIN newest n ON n.file_hash = s.file_hash "
      "LEFT JOIN verdicts v ON v.file_hash = s.file_hash "
      "GROUP BY s.file_hash ORDER BY last_seen DESC",
      fmt::arg("sources", sources), fmt::arg("reel_name", reel_name), fmt::arg("clips", clips),
      fmt::arg("start", forms.window.start),
      fmt::arg("end", forms.window.end), fmt::arg("kept", forms.kept), fmt::arg("unanswered", kUnanswered),
      fmt::arg("reel_duration", reel_duration), fmt::arg("opened_duration", opened_duration),
      fmt::arg("still_kept", kStillKeptRule));
}

// Reads the row into `e` (every member set afresh) but `present`, `strip`
// and the name the user gave, which the caller works out.
template <class Row>
Result<void> read_entry(const Row& row, LibraryEntry& e) {
  RowReader r;
  std::optional<std::string> reel_name;
  std::optional<int64_t> made_cut;
  std::optional<double> cut_ms, duration;
  r.take(e.file_hash, row.text(0));
  r.take(e.source_file, row.text(1));
  r.take(e.last_seen, row.opt_text(2));
  r.take(reel_name, row.opt_text(3));
  r.take(e.clips, row.integer(4));
  r.take(e.run_count, row.integer(5));
  r.take(e.label_count, row.integer(6));
  r.take(e.segment_count, row.integer(7));
  r.take(e.clip_count, row.integer(8));
  r.take(made_cut, row.opt_integer(9));
  r.take(cut_ms, row.opt_number(10));
  r.take(e.still_count, row.integer(11));
  r.take(e.pending_verdicts, row.integer(12));
  r.take(e.verdicts_yes, row.integer(13));
  r.take(e.verdicts_no, row.integer(14));
  r.take(duration, row.opt_number(15));
  if (!r.error.empty()) return fail(r.error);
  e.made_cut = made_cut.value_or(0) != 0;
  e.cut_seconds = cut_ms ? *cut_ms / 1000.0 : 0.0;
  e.duration_s = duration.value_or(0.0);
  e.file_name = reel_name ? std::move(*reel_name) : file_name_or_path(e.source_file);
  e.present = false;
  e.strip.reset();
  return {};
}

// The reels that miss at least one member file, of the rows of
// kReelMembersSql.
constexpr const char* kReelMembersSql = "SELECT reel_hash, source_file FROM reel_members";

Result<std::set<std::string>> reels_missing_members(const StoredRows& members, FilePresence& presence) {
  std::set<std::string> missing;
  StoredRows::Reader reader(members);
  while (auto row = reader.next()) {
    auto reel = row->text(0);
    if (!reel) return fail(reel.error());
    auto source = row->text(1);
    if (!source) return fail(source.error());
    if (!presence.regular_file(*source)) missing.insert(std::move(*reel));
  }
  return missing;
}

// The rows the listing is made of: its query's, and every reel's members
// (read only when the library has reels).
Result<ListingRows> read_listing_rows(const Db& db, const std::string& forgotten) {
  return read_rows_and_members(db, library_listing_sql(db), forgotten, kReelMembersSql);
}

// Hands every project of the list to `visit`, in the list's order, as it is
// read: the entry is the same object each time, filled afresh. `kept`: the
// rows kept from an earlier listing while the library is unchanged (none:
// read afresh).
template <class Visit>
Result<void> visit_library(KeptListing* kept, Visit&& visit) {
  settings::Settings s = settings::load_settings();
  std::map<std::string, int64_t> runs_through;
  for (const auto& [hash, f] : s.forgotten) runs_through[hash] = f.runs_through;
  const std::set<std::string> hidden(s.hidden_recents.begin(), s.hidden_recents.end());
  const std::string forgotten = forgotten_filter_json(runs_through);

  std::shared_ptr<const ListingRows> rows;
  if (kept) {
    auto got = kept->rows(forgotten, [&](const Db& db) { return read_listing_rows(db, forgotten); });
    if (!got) return fail(got.error());
    rows = std::move(*got);
  } else {
    LibraryOpen opened = open_library_db();
    if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
    if (opened.state() == LibraryOpen::State::Connected) {
      auto read = read_listing_rows(opened.db(), forgotten);
      if (!read) return fail(read.error());
      rows = std::make_shared<const ListingRows>(std::move(*read));
    }
  }
  if (!rows) return {};  // no library yet

  const std::filesystem::path media_root = places::resolve_work_dir() / "media";
  const std::set<std::string> prepared = media::prepared_media_folders(media_root);
  const std::set<std::string> stopped = run::stopped_run_hashes();
  FilePresence presence;
  // Worked out at the first reel (hidden or not), which is also when a
  // failure to read its members is the listing's failure.
  std::optional<std::set<std::string>> missing_members;
  LibraryEntry e;
  StoredRows::Reader reader(rows->rows);
  while (auto row = reader.next()) {
    if (auto read = read_entry(*row, e); !read) return fail(read.error());
    if (e.clips > 0 && !missing_members) {
      auto missing = reels_missing_members(rows->more, presence);
      if (!missing) return fail(missing.error());
      missing_members = std::move(*missing);
    }
    if (hidden.contains(e.file_hash)) continue;
    e.present = e.clips > 0 ? !missing_members->contains(e.file_hash) : presence.regular_file(e.source_file);
    if (prepared.contains(e.file_hash)) e.strip = media::read_media_strip_in(media_root / e.file_hash);
    e.stopped_run = stopped.contains(e.file_hash);
    e.name = e.file_name;
    if (auto it = s.project_names.find(e.file_hash); it != s.project_names.end() && !it->second.name.empty())
      e.name = it->second.name;
    visit(static_cast<const LibraryEntry&>(e));
  }
  return {};
}

}  // namespace

Result<std::vector<LibraryEntry>> list_library() {
  std::vector<LibraryEntry> entries;
  auto listed = visit_library(nullptr, [&](const LibraryEntry& e) { entries.push_back(e); });
  if (!listed) return fail(listed.error());
  return entries;
}

std::string library_listing_sql(const Db& db) {
  return library_query(reels_tables_exist(db), table_exists(db, "opened"), choose_cut_forms(db));
}

void append_library_entry_text(std::string& out, const LibraryEntry& e) {
  member(out, "{\"file_hash", e.file_hash);
  member(out, ",\"source_file", e.source_file);
  member(out, ",\"name", e.name);
  member(out, ",\"file_name", e.file_name);
  member(out, ",\"present", e.present);
  member(out, ",\"duration_s", e.duration_s);
  member(out, ",\"run_count", e.run_count);
  member(out, ",\"segment_count", e.segment_count);
  member(out, ",\"clip_count", e.clip_count);
  member(out, ",\"made_cut", e.made_cut);
  member(out, ",\"cut_seconds", e.cut_seconds);
  member(out, ",\"still_count", e.still_count);
  member(out, ",\"label_count", e.label_count);
  member(out, ",\"pending_verdicts", e.pending_verdicts);
  member(out, ",\"verdicts_yes", e.verdicts_yes);
  member(out, ",\"verdicts_no", e.verdicts_no);
  member(out, ",\"last_seen", e.last_seen);
  member(out, ",\"clips", e.clips);
  strip_members(out, e.strip);
  member(out, ",\"stopped_run", e.stopped_run);
  out += '}';
}

Result<host::JsonText> library(host::CommandCall& call) {
  // Written row by row as the query answers, with no list or value built first.
  // A listing is about as long as the one before it: room for that is taken
  // at once, rather than grown into by copying the text written so far.
  static std::atomic<size_t> last_length{0};
  host::JsonText out;
  out.text.reserve(last_length.load(std::memory_order_relaxed) * 9 / 8 + 1);
  out.text += '[';
  auto listed = visit_library(&call.app().service<KeptLibraryListing>(), [&](const LibraryEntry& e) {
    if (out.text.size() > 1) out.text += ',';
    append_library_entry_text(out.text, e);
  });
  if (!listed) return fail(listed.error());
  out.text += ']';
  last_length.store(out.text.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace orvy::library
