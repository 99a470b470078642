/*
 * Answers two commands: one hashes a list of texts into a reel's identity, the other builds the
 * JSON view of a stored reel. The view is made in two steps, first the reels row and then one clip
 * per member row in position order, with the file's presence and the media strip looked up as each
 * clip is built. A reels row that can't be read gives null, while a failure among the member rows
 * fails the command.
 */
#include "cuts/reels.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "core/file_hash_text.h"
#include "core/text.h"
#include "library/library_db.h"
#include "library/reel_members.h"
#include "media/strip.h"

namespace orvy::cuts {

namespace {

// A JSON number, or null when it is not finite.
Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The last path component of `source_file`, or the whole text when it has none.
std::string member_name(const std::string& source_file) {
  std::filesystem::path p(source_file);
  std::filesystem::path last = p.filename();
  // A path such as "/v/" has an empty last component and "/v/.." ends in "..", neither of which
  // names a file, so the whole path is shown instead.
  if (last.empty() || last == "..") return lossy_utf8(source_file);
  return lossy_utf8(last.string());
}

// An existing regular file, links followed.
bool is_present(const std::string& source_file) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as present, while a folder or a broken
  // link does not.
  return !source_file.empty() && ::stat(source_file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Json> reel_identity(host::CommandCall& call) {
  auto hashes = call.arg<std::vector<std::string>>("hashes");
  if (!hashes) return fail(hashes.error());
  return Json(library::reel_hash(*hashes));
}

Result<Json> reel(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());

  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() == library::LibraryOpen::State::NoDatabase) return Json(nullptr);
  if (opened.state() == library::LibraryOpen::State::Failed) return fail(opened.error());
  const library::Db& db = opened.db();
  // Checked before any statement names the tables, so a library without reels gives null and not
  // an SQL error.
  if (!library::reels_tables_exist(db)) return Json(nullptr);

  Json view = Json::object();
  {
    auto stmt = db.prepare("SELECT name, duration_s FROM reels WHERE file_hash = ?1");
    if (!stmt || !stmt->bind(1, *file_hash)) return Json(nullptr);
    auto row = stmt->step();
    if (!row || !*row) return Json(nullptr);
    auto name = stmt->text(0);
    auto duration = stmt->number(1);
    // A NULL name ends here: text() yields no value for it and the answer is null, as for a
    // missing row.
    if (!name || !duration) return Json(nullptr);
    view["file_hash"] = *file_hash;
    view["name"] = *name;
    view["duration_s"] = number_or_null(*duration);
  }

  auto stmt = db.prepare(
      "SELECT position, file_hash, source_file, offset_ms, duration_ms FROM reel_members WHERE reel_hash = ?1 "
      "ORDER BY position");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, *file_hash); !b) return fail(b.error());
  // Stays an empty array when the reel has no members; the reel itself is still returned.
  Json clips = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    library::RowReader r;
    int64_t position = 0, offset_ms = 0, duration_ms = 0;
    std::string member_hash, source_file;
    r.take(position, stmt->integer(0));
    r.take(member_hash, stmt->text(1));
    r.take(source_file, stmt->text(2));
    r.take(offset_ms, stmt->integer(3));
    r.take(duration_ms, stmt->integer(4));
    // One check covers the five reads above, and it comes before any of their values is used.
    if (!r.error.empty()) return fail(r.error);

    // The member's hash comes from the database: only a file hash may name
    // its media folder.
    auto strip = is_file_hash(member_hash) ? media::read_media_strip(member_hash) : std::nullopt;
    Json clip = Json::object();
    clip["position"] = position;
    clip["file_hash"] = member_hash;
    clip["source_file"] = source_file;
    clip["name"] = member_name(source_file);
    clip["present"] = is_present(source_file);
    // Dividing by 1000.0 keeps the fraction: 90500 ms becomes 90.5 s.
    clip["offset_s"] = number_or_null(static_cast<double>(offset_ms) / 1000.0);
    clip["duration_s"] = number_or_null(static_cast<double>(duration_ms) / 1000.0);
    media::write_strip_entry(clip, strip);
    clip["strip_path"] = strip ? Json(strip->strip_path) : Json(nullptr);
    clips.push_back(std::move(clip));
  }
  view["clips"] = std::move(clips);
  return view;
}

}  // namespace orvy::cuts
