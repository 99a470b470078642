#include "library/cuts_made.h"

#include <sys/stat.h>

#include <array>

#include "core/paths.h"
#include "core/text.h"
#include "host/app.h"
#include "library/library_db.h"
#include "library/made_grants.h"
#include "library/path_names.h"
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

Result<MadeRow> read_row(const Statement& row) {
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

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Modification time in milliseconds since the epoch; nothing before it.
std::optional<int64_t> written_ms(const std::string& path) {
  auto st = stat_of(path);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<int64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
}

Json made_cut_json(const MadeRow& m, std::optional<double> opens_at_s) {
  Json out = Json::object();
  out["run_id"] = m.run_id;
  out["file_hash"] = m.file_hash;
  out["source_file"] = m.source_file;
  std::string source_name = m.reel_name ? *m.reel_name : file_name_or_path(m.source_file);
  std::string name = m.cut_path     ? file_stem_or_path(*m.cut_path)
                     : m.output_dir ? file_name_or_path(*m.output_dir)
                                    : source_name;
  out["name"] = name;
  out["source_name"] = source_name;
  out["made_at"] = m.made_at;
  out["cut_path"] = m.cut_path ? Json(*m.cut_path) : Json(nullptr);
  std::optional<int64_t> cut_written = m.cut_path ? written_ms(*m.cut_path) : std::nullopt;
  out["cut_written_ms"] = cut_written ? Json(*cut_written) : Json(nullptr);
  out["output_dir"] = m.output_dir ? Json(*m.output_dir) : Json(nullptr);
  bool present = false;
  if (m.cut_path) {
    auto st = stat_of(*m.cut_path);
    present = st && S_ISREG(st->st_mode);
  } else if (m.output_dir) {
    auto st = stat_of(*m.output_dir);
    present = st && S_ISDIR(st->st_mode);
  }
  out["present"] = present;
  out["cut_seconds"] = m.cut_ms ? *m.cut_ms / 1000.0 : 0.0;
  out["clips"] = m.clips;
  out["still_count"] = m.still_count;
  out["poster_path"] = m.poster_path ? Json(*m.poster_path) : Json(nullptr);
  out["opens_at_s"] = opens_at_s ? Json(*opens_at_s) : Json(nullptr);
  auto strip = media::read_media_strip(m.file_hash);
  media::write_strip_entry(out, strip);
  out["strip_path"] = strip ? Json(strip->strip_path) : Json(nullptr);
  out["forgotten"] = m.forgotten;
  return out;
}

}  // namespace

std::string cuts_made_sql(const Db& db) { return made_query(reels_tables_exist(db), choose_cut_forms(db)); }

Result<Json> cuts_made(host::CommandCall& call) {
  LibraryOpen opened = open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase) return Json::array();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  auto stmt = db.prepare(cuts_made_sql(db));
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(":forgotten", forgotten_filter_json()); !b) return fail(b.error());
  std::vector<MadeRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto made = read_row(*stmt);
    if (!made) return fail(made.error());
    rows.push_back(std::move(*made));
  }

  Json out = Json::array();
  for (const auto& m : rows) {
    // Where the first kept moment starts on the run's own clock (a reel's
    // clock for a reel run).
    std::optional<double> opens_at_s;
    if (m.first_member && m.first_ms) {
      auto members = load_reel_members(db, m.file_hash);
      if (!members) return fail(members.error());
      auto it = members->offsets.find(*m.first_member);
      if (it != members->offsets.end()) opens_at_s = static_cast<double>(it->second + *m.first_ms) / 1000.0;
    }
    out.push_back(made_cut_json(m, opens_at_s));
  }

  const MadeFileFolders made_folders;
  for (const auto& m : rows) {
    const MadeFileFolders for_run = made_folders.for_run(m.output_dir);
    for (const auto& path : {m.cut_path, m.poster_path})
      if (path) for_run.grant(call.app(), *path);
  }
  return out;
}

}  // namespace orvy::library
