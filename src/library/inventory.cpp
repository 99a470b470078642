/*
 * Gathers the paths that runs, stills and saved clips recorded as made, with the source videos
 * they name, and works out which project folder under an output root holds a made path. The
 * database is read first and the clip lists after it, and each part appends to one OwnedFiles in a
 * fixed order. Folder lookup is a separate step: project_folders picks one video's items by hash
 * and passes each to project_folder_of, which looks at the disk. A read that fails adds nothing
 * and reports nothing, so a short inventory looks the same as a complete one.
 */
#include "library/inventory.h"

#include <set>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/clips_file.h"
#include "library/library_db.h"
#include "library/naming.h"
#include "places/work_dir.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// Swaps the last extension or adds one where there is none: "/o/Trip.mp4" with "srt" gives
// "/o/Trip.srt", and "/o/D/cut" gives "/o/D/cut.srt".
std::string with_extension(const std::string& path, const char* ext) {
  fs::path p(path);
  p.replace_extension(ext);
  return p.native();
}

void read_library(OwnedFiles& owned) {
  LibraryOpen opened = open_library_db();
  if (opened.state() != LibraryOpen::State::Connected) return;
  const Db& db = opened.db();
  if (auto stmt = db.prepare("SELECT file_hash, cut_path, output_dir FROM runs")) {
    while (true) {
      auto row = stmt->step();
      // An error ends the loop just as the last row does, and the rows already taken stay.
      if (!row || !*row) break;
      std::string hash;
      std::optional<std::string> cut, dir;
      RowReader read;
      read.take(hash, stmt->text(0));
      read.take(cut, stmt->opt_text(1));
      read.take(dir, stmt->opt_text(2));
      // One column of the wrong type drops the whole row, so no path is recorded under a hash that
      // was not read.
      if (!read.error.empty()) continue;
      if (cut && !is_blank(*cut)) {
        owned.made.push_back({hash, with_extension(*cut, "srt"), false});
        owned.made.push_back({hash, *cut, false});
      }
      if (dir && !is_blank(*dir)) owned.made.push_back({hash, *dir, true});
    }
  }
  if (auto stmt = db.prepare(
          "SELECT r.file_hash, s.output_path FROM stills s JOIN runs r ON r.id = s.run_id "
          "WHERE s.output_path IS NOT NULL")) {
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      std::string hash, path;
      RowReader read;
      read.take(hash, stmt->text(0));
      read.take(path, stmt->text(1));
      if (read.error.empty()) owned.made.push_back({hash, path, false});
    }
  }
  // The table name can be joined into the SQL because it comes from this fixed list. DISTINCT
  // works within one table, so a source named by two tables appears twice.
  for (std::string_view table : {"runs", "labels", "proposals", "reel_members", "opened"}) {
    if (!table_exists(db, table)) continue;
    auto stmt = db.prepare("SELECT DISTINCT source_file FROM " + std::string(table));
    if (!stmt) continue;
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      // Two layers are unwrapped: a value that is not text fails the first test and a NULL fails
      // the second.
      if (auto text = stmt->opt_text(0); text && *text) owned.sources.push_back(**text);
    }
  }
}

// Components of `path` below `root`, or nothing when it is not inside it.
std::optional<std::vector<fs::path>> components_below(const fs::path& path, const fs::path& root) {
  // Comparing whole components keeps "/o2/a" out of root "/o". For "/o/Trip/Clips/a.mp4" the rest
  // is Trip, Clips, a.mp4; a path equal to the root gives an empty list, not nothing.
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  std::vector<fs::path> rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest.push_back(*p);
  return rest;
}

}  // namespace

OwnedFiles inventory_owned_files() {
  OwnedFiles owned;
  read_library(owned);
  std::vector<std::string> clip_sources;
  std::vector<MadeItem> clip_made;
  const fs::path clips = places::resolve_work_dir() / "clips";
  // Live lists come before put-aside ones, and callers see that order in the result.
  for (const fs::path& folder : {clips, clips / "deleted"}) {
    for (const auto& name : list_folder_names(folder)) {
      if (name_extension(name) != std::optional<std::string>("json")) continue;
      auto text = read_utf8_file(folder / name);
      if (!text) continue;
      auto list = parse_clips_file(*text);
      if (!list) continue;
      for (auto& s : list->sources) clip_sources.push_back(std::move(s));
      for (const auto& clip : list->clips) {
        if (!clip.saved) continue;
        clip_made.push_back({list->file_hash, with_extension(clip.saved->path, "xml"), false});
        // The clip's words, written beside it as the cut's are.
        clip_made.push_back({list->file_hash, with_extension(clip.saved->path, "srt"), false});
        if (clip.saved->captions) clip_made.push_back({list->file_hash, *clip.saved->captions, false});
        clip_made.push_back({list->file_hash, clip.saved->path, false});
      }
    }
  }
  owned.made.insert(owned.made.end(), clip_made.begin(), clip_made.end());
  owned.sources.insert(owned.sources.end(), clip_sources.begin(), clip_sources.end());
  return owned;
}

bool is_standard_subfolder(std::string_view name) {
  return name == "Highlight cut" || name == "Clips" || name == "Stills";
}

std::optional<fs::path> project_folder_of(const fs::path& root, const MadeItem& item) {
  // Links are resolved before comparing, so `root` must be canonical too or nothing will match. A
  // path that is no longer on disk gives nothing.
  auto resolved = canonical_or_none(item.path);
  if (!resolved) return std::nullopt;
  auto rest = components_below(*resolved, root);
  if (!rest || rest->empty()) return std::nullopt;
  const fs::path top = root / rest->front();
  if (item.is_folder) {
    // A recorded output folder counts only directly inside the root, and only while it has a
    // standard subfolder.
    if (rest->size() != 1) return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(top, ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::nullopt;
      std::error_code sec;
      // symlink_status does not follow links, so a link named "Clips" does not make its parent a
      // project folder.
      if (fs::is_directory(it->symlink_status(sec)) && is_standard_subfolder(path_text(it->path().filename())))
        return top;
    }
    return std::nullopt;
  }
  // A file needs at least folder, subfolder and name: Trip/Clips/a.mp4 has three components, while
  // Trip/a.mp4 has two and is refused.
  if (rest->size() < 3) return std::nullopt;
  if (is_standard_subfolder(path_text((*rest)[1]))) return top;
  return std::nullopt;
}

std::vector<fs::path> project_folders(const OwnedFiles& owned, std::string_view file_hash, const fs::path& root) {
  // The set removes repeats and gives the path order that the header promises.
  std::set<fs::path> folders;
  for (const auto& item : owned.made) {
    if (item.file_hash != file_hash) continue;
    if (auto folder = project_folder_of(root, item)) folders.insert(*folder);
  }
  return {folders.begin(), folders.end()};
}

}  // namespace orvy::library
