#include "library/cuts_made.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/paths.h"
#include "core/text.h"
#include "host/app.h"
#include "library/json_members.h"
#include "library/kept_listing.h"
#include "library/library_db.h"
#include "library/made_grants.h"
#include "library/path_names.h"
#include "library/real_paths.h"
#include "library/reel_members.h"
#include "media/strip.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings_commands.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

struct MadeRow {
  int64_t run_id = 0;
  bool forgotten = false;
  std::string file_hash;
  std::string source_file;
  std::string made_at;
  std::optional<std::string> cut_path;
  std::optional<std::string> output_dir;
  std::optional<std::string> reel_name;
  int64_t clips = 0;
  std::optional<double> cut_ms;
  int64_t still_count = 0;
  std::optional<std::string> poster_path;
  std::optional<std::string> first_member;
  std::optional<int64_t> first_ms;
};

std::string made_query(bool reels, const CutForms& forms) {
  return fmt::format(
      "SELECT r.id AS run_id, NOT ({filter}) AS forgotten, r.file_hash AS file_hash, r.source_file AS source_file, "
      "r.created_at AS made_at, r.cut_path AS cut_path, r.output_dir AS output_dir, "
      "{reel_name} AS reel_name, "
      "(SELECT COUNT(*) FROM segments g WHERE g.run_id = r.id AND {kept}) AS clips, "
      "(SELECT SUM({end} - {start}) FROM segments g WHERE g.run_id = r.id AND {kept}) AS cut_ms, "
      "(SELECT COUNT(*) FROM stills s WHERE s.run_id = r.id AND {written} AND {still_kept}) AS still_count, "
      "(SELECT s.output_path FROM stills s WHERE s.run_id = r.id AND {written} AND {still_kept} "
      "ORDER BY s.frame_ms LIMIT 1) AS poster_path, "
      "(SELECT g.file_hash FROM segments g WHERE g.run_id = r.id AND {kept} ORDER BY {start} LIMIT 1) AS first_member, "
      "(SELECT {start} FROM segments g WHERE g.run_id = r.id AND {kept} ORDER BY {start} LIMIT 1) AS first_ms "
      "FROM runs r WHERE r.cut_path IS NOT NULL OR EXISTS (SELECT 1 FROM stills s WHERE s.run_id = r.id AND {written}) "
      "ORDER BY r.id DESC",
      fmt::arg("filter", forgotten_filter("r")),
      fmt::arg("reel_name", reels ? "(SELECT e.name FROM reels e WHERE e.file_hash = r.file_hash)" : "NULL"),
      fmt::arg("kept", forms.kept), fmt::arg("start", forms.window.start), fmt::arg("end", forms.window.end),
      fmt::arg("written", forms.written), fmt::arg("still_kept", kStillKeptRule));
}

template <class Row>
Result<MadeRow> read_row(const Row& row) {
  MadeRow m;
  RowReader r;
  int64_t forgotten = 0;
  r.take(m.run_id, row.integer(0));
  r.take(forgotten, row.integer(1));
  r.take(m.file_hash, row.text(2));
  r.take(m.source_file, row.text(3));
  r.take(m.made_at, row.text(4));
  r.take(m.cut_path, row.opt_text(5));
  r.take(m.output_dir, row.opt_text(6));
  r.take(m.reel_name, row.opt_text(7));
  r.take(m.clips, row.integer(8));
  r.take(m.cut_ms, row.opt_number(9));
  r.take(m.still_count, row.integer(10));
  r.take(m.poster_path, row.opt_text(11));
  r.take(m.first_member, row.opt_text(12));
  r.take(m.first_ms, row.opt_integer(13));
  if (!r.error.empty()) return fail(r.error);
  m.forgotten = forgotten != 0;
  return m;
}

// A reel's member offsets as the listing needs them, read for every reel in
// one statement: member file hash -> offset_ms (a later duplicate wins), or
// the database's text when one of its rows does not read.
struct ReelOffsets {
  std::map<std::string, int64_t> offsets;
  std::string error;
};

constexpr const char* kReelMembersSql =
    "SELECT reel_hash, file_hash, source_file, offset_ms, duration_ms FROM reel_members ORDER BY reel_hash, position";

// Every reel's offsets, of the rows of kReelMembersSql.
std::unordered_map<std::string, ReelOffsets> reel_offsets(const StoredRows& members) {
  std::unordered_map<std::string, ReelOffsets> reels;
  StoredRows::Reader reader(members);
  while (auto row = reader.next()) {
    // A row that does not read fails the listing only where its reel is
    // asked for, as when each reel was read alone.
    auto reel = row->text(0);
    if (!reel) continue;
    ReelOffsets& r = reels[*reel];
    if (!r.error.empty()) continue;
    RowReader read;
    std::string file_hash, source_file;
    int64_t offset = 0, duration = 0;
    read.take(file_hash, row->text(1));
    read.take(source_file, row->text(2));
    read.take(offset, row->integer(3));
    read.take(duration, row->integer(4));
    if (!read.error.empty()) r.error = read.error;
    else r.offsets[std::move(file_hash)] = offset;
  }
  return reels;
}


// Appends the entry of one run as the interface reads it.
void append_made_cut(std::string& out, const MadeRow& m, std::optional<double> opens_at_s, const PathOnDisk* cut,
                     const PathOnDisk* folder, const std::optional<media::MediaStrip>& strip) {
  member(out, "{\"run_id", m.run_id);
  member(out, ",\"file_hash", m.file_hash);
  member(out, ",\"source_file", m.source_file);
  std::string source_name = m.reel_name ? *m.reel_name : file_name_or_path(m.source_file);
  std::string name = m.cut_path     ? file_stem_or_path(*m.cut_path)
                     : m.output_dir ? file_name_or_path(*m.output_dir)
                                    : source_name;
  member(out, ",\"name", name);
  member(out, ",\"source_name", source_name);
  member(out, ",\"made_at", m.made_at);
  member(out, ",\"cut_path", m.cut_path);
  // Modification time in milliseconds since the epoch; nothing before it.
  std::optional<int64_t> cut_written;
  if (cut && cut->status && cut->status->st_mtim.tv_sec >= 0)
    cut_written = static_cast<int64_t>(cut->status->st_mtim.tv_sec) * 1000 + cut->status->st_mtim.tv_nsec / 1000000;
  member(out, ",\"cut_written_ms", cut_written);
  member(out, ",\"output_dir", m.output_dir);
  bool present = cut ? cut->status && S_ISREG(cut->status->st_mode)
                     : folder && folder->status && S_ISDIR(folder->status->st_mode);
  member(out, ",\"present", present);
  member(out, ",\"cut_seconds", m.cut_ms ? *m.cut_ms / 1000.0 : 0.0);
  member(out, ",\"clips", m.clips);
  member(out, ",\"still_count", m.still_count);
  member(out, ",\"poster_path", m.poster_path);
  member(out, ",\"opens_at_s", opens_at_s);
  strip_members(out, strip);
  member(out, ",\"forgotten", m.forgotten);
  out += '}';
}

// What the last listing granted, told by the number of grants and a sum of
// their texts.
struct GrantsMade {
  static std::unique_ptr<GrantsMade> make_default() { return std::make_unique<GrantsMade>(); }
  std::mutex mutex;
  size_t count = 0;
  uint64_t sum = 0;
};

uint64_t grants_sum(const std::vector<std::pair<std::string, std::string>>& grants) {
  // FNV-1a over each text and its end, so that where one text ends is part of the sum.
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](std::string_view text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  };
  for (const auto& [path, real] : grants) {
    add(path);
    add(real);
  }
  return h;
}

}  // namespace

std::string cuts_made_sql(const Db& db) { return made_query(reels_tables_exist(db), choose_cut_forms(db)); }

Result<host::JsonText> cuts_made(host::CommandCall& call) {
  // A fixed number of statements whatever the number of runs, and none while
  // the library is unchanged since the last listing.
  const std::string forgotten = forgotten_filter_json();
  auto kept = call.app().service<KeptCutsMade>().rows(
      forgotten, [&](const Db& db) { return read_rows_and_members(db, cuts_made_sql(db), forgotten, kReelMembersSql); });
  if (!kept) return fail(kept.error());
  if (!*kept) return host::JsonText{"[]"};
  const ListingRows& rows = **kept;
  const auto reels = reel_offsets(rows.more);

  const MadeFileFolders made_folders;
  const settings::OutputFolderRule rule;
  RealPaths paths;
  const fs::path media_root = places::resolve_work_dir() / "media";
  const std::set<std::string> prepared = media::prepared_media_folders(media_root);
  std::unordered_map<std::string, std::optional<media::MediaStrip>> strips;
  // Granted once the whole list has read: a listing that fails grants nothing.
  std::vector<std::pair<std::string, std::string>> grants;

  // Written row by row as the rows come; a listing is about as long as
  // the one before it, so room for that is taken at once.
  static std::atomic<size_t> last_length{0};
  host::JsonText out;
  out.text.reserve(last_length.load(std::memory_order_relaxed) * 9 / 8 + 1);
  out.text += '[';
  StoredRows::Reader reader(rows.rows);
  while (auto row = reader.next()) {
    auto read = read_row(*row);
    if (!read) return fail(read.error());
    const MadeRow& m = *read;
    // Where the first kept moment starts on the run's own clock (a reel's
    // clock for a reel run).
    std::optional<double> opens_at_s;
    if (m.first_member && m.first_ms) {
      std::optional<int64_t> offset;
      if (auto reel = reels.find(m.file_hash); reel != reels.end()) {
        if (!reel->second.error.empty()) return fail(reel->second.error);
        if (auto it = reel->second.offsets.find(*m.first_member); it != reel->second.offsets.end())
          offset = it->second;
      } else if (*m.first_member == m.file_hash) {
        offset = 0;  // a plain video is a reel of itself at offset 0
      }
      if (offset) opens_at_s = static_cast<double>(*offset + *m.first_ms) / 1000.0;
    }

    const PathOnDisk* cut = m.cut_path ? &paths.look_up(*m.cut_path) : nullptr;
    const PathOnDisk* folder = !m.cut_path && m.output_dir ? &paths.look_up(*m.output_dir) : nullptr;
    // Only a prepared video has a strip: the others are not remembered.
    static const std::optional<media::MediaStrip> no_strip;
    const std::optional<media::MediaStrip>* strip = &no_strip;
    if (prepared.contains(m.file_hash)) {
      auto known = strips.find(m.file_hash);
      if (known == strips.end())
        known = strips.emplace(m.file_hash, media::read_media_strip_in(media_root / m.file_hash)).first;
      strip = &known->second;
    }
    if (out.text.size() > 1) out.text += ',';
    append_made_cut(out.text, m, opens_at_s, cut, folder, *strip);

    std::optional<std::optional<std::string>> run_folder;
    for (const auto* path : {&m.cut_path, &m.poster_path}) {
      if (!*path) continue;
      if (!run_folder) run_folder = made_folders.run_folder(m.output_dir, paths, rule);
      const PathOnDisk& on_disk = paths.look_up(**path);
      if (made_folders.holds(**path, on_disk, *run_folder)) grants.emplace_back(**path, on_disk.real);
    }
  }
  out.text += ']';
  last_length.store(out.text.size(), std::memory_order_relaxed);
  // Grants only add: the same grants as the last listing's add nothing.
  GrantsMade& made = call.app().service<GrantsMade>();
  const uint64_t sum = grants_sum(grants);
  {
    std::lock_guard lock(made.mutex);
    if (made.count == grants.size() && made.sum == sum) return out;
  }
  for (const auto& [path, real] : grants) {
    if (real == path) call.app().asset_scope().allow_file(path);  // no other name to let in
    else if (is_plain_absolute(path)) places::grant_asset_access(call.app(), path, fs::path(real));
    else places::grant_asset_access(call.app(), path);
  }
  std::lock_guard lock(made.mutex);
  made.count = grants.size();
  made.sum = sum;
  return out;
}

}  // namespace orvy::library
