#include "library/delete_project.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/file_hash_text.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/time.h"
#include "host/app.h"
#include "host/trash.h"
#include "library/clip_list_lock.h"
#include "library/inventory.h"
#include "library/library_db.h"
#include "library/naming.h"
#include "library/reel_members.h"
#include "places/work_dir.h"
#include "run/run_state.h"
#include "run/stopped_runs.h"
#include "settings/output_dir.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunGoing =
    "Orvy is working on a run. Wait for it to finish, or stop it, then delete the project.";

// The table's highest id, or 0 (no table, no rows, or a failing query).
int64_t highest_id(const Db& db, std::string_view table) {
  if (!table_exists(db, table)) return 0;
  auto stmt = db.prepare(fmt::format("SELECT COALESCE(MAX(id), 0) FROM {}", table));
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->integer(0).value_or(0);
}

Result<void> run_one(const Db& db, std::string_view sql, const std::string& file_hash) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, file_hash); !b) return fail(b.error());
  return stmt->run();
}

// COUNT(*) with the bound texts; nothing on failure.
std::optional<int64_t> count_of(const Db& db, std::string_view sql, std::initializer_list<std::string_view> values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  int i = 1;
  for (auto v : values)
    if (!stmt->bind(i++, v)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto n = stmt->integer(0);
  if (!n) return std::nullopt;
  return *n;
}

// The reel members whose working copies nothing else needs: no runs, labels,
// proposals or opened row of their own, no other reel, no clip list.
std::vector<std::string> members_without_other_use(const std::vector<std::string>& members,
                                                   const std::string& reel_hash, const Db& db, const fs::path& work) {
  std::vector<std::string> out;
  const bool has_opened = table_exists(db, "opened");
  for (const auto& member : members) {
    if (!is_file_hash(member)) continue;
    bool used = false;
    std::vector<std::string_view> queries = {"SELECT COUNT(*) FROM runs WHERE file_hash = ?1",
                                             "SELECT COUNT(*) FROM labels WHERE file_hash = ?1",
                                             "SELECT COUNT(*) FROM proposals WHERE file_hash = ?1"};
    if (has_opened) queries.push_back("SELECT COUNT(*) FROM opened WHERE file_hash = ?1");
    for (auto sql : queries) {
      auto n = count_of(db, sql, {member});
      if (!n || *n > 0) {
        used = true;
        break;
      }
    }
    if (!used) {
      auto n = count_of(db, "SELECT COUNT(*) FROM reel_members WHERE file_hash = ?1 AND reel_hash != ?2",
                        {member, reel_hash});
      used = !n || *n > 0;
    }
    std::error_code ec;
    if (!used && fs::exists(work / "clips" / (member + ".json"), ec)) used = true;
    if (!used) out.push_back(member);
  }
  return out;
}

// The reel members of `reel_hash` that may lose their working copies.
std::vector<std::string> reel_members_to_clear(const std::string& reel_hash, const fs::path& work) {
  LibraryOpen opened = open_library_db();
  if (opened.state() != LibraryOpen::State::Connected) return {};
  const Db& db = opened.db();
  if (!reels_tables_exist(db)) return {};
  auto stmt = db.prepare("SELECT DISTINCT file_hash FROM reel_members WHERE reel_hash = ?1");
  if (!stmt || !stmt->bind(1, reel_hash)) return {};
  std::vector<std::string> members;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto text = stmt->text(0)) members.push_back(std::move(*text));
  }
  return members_without_other_use(members, reel_hash, db, work);
}

// Removes the working copies; answers the bytes freed.
uint64_t remove_working_copies(const std::string& file_hash, const fs::path& work) {
  std::vector<std::string> hashes = {file_hash};
  for (auto& m : reel_members_to_clear(file_hash, work)) hashes.push_back(std::move(m));
  std::vector<fs::path> folders;
  for (const auto& h : hashes)
    if (is_file_hash(h)) folders.push_back(work / "media" / h);
  folders.push_back(work / "cache" / "premade" / file_hash);

  uint64_t freed = 0;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    uint64_t before = tree_bytes(folder);
    fs::remove_all(folder, ec);
    if (ec) std::fprintf(stderr, "could not remove %s: %s\n", path_text(folder).c_str(), os_error_text(ec.value()).c_str());
    uint64_t after = tree_bytes(folder);
    freed += before > after ? before - after : 0;
  }
  return freed;
}

Result<void> put_clip_list_aside(const std::string& file_hash, const std::string& at) {
  auto lock = clip_list_lock();
  if (!lock) return fail(lock.error());
  auto live = clips_file_path(file_hash);
  std::error_code ec;
  if (!live || !fs::is_regular_file(*live, ec)) return {};
  const fs::path deleted = live->parent_path() / "deleted";
  auto aside_error = [](int e) { return fail(fmt::format("Orvy couldn't put its list of clips aside. ({})", os_error_text(e))); };
  fs::create_directories(deleted, ec);
  if (ec) return aside_error(ec.value());
  const std::string first = put_aside_name(file_hash, at);
  fs::path target = deleted / first;
  for (int n = 2; fs::exists(target, ec); ++n)
    target = deleted / fmt::format("{} ({}).json", first.substr(0, first.size() - 5), n);
  if (auto moved = move_no_replace(*live, target)) {
    if (moved.value() == EEXIST) return fail(fmt::format("{} is already there.", path_text(target)));
    return aside_error(moved.value());
  }
  return {};
}

bool strictly_within(const fs::path& inner, const fs::path& outer) {
  return is_within(inner, outer) && !same_components(inner, outer);
}

size_t depth_below_root(const fs::path& p) {
  size_t n = 0;
  for (const auto& part : p.relative_path())
    if (!part.empty() && part != ".") ++n;
  return n;
}

// The project's own output folders: resolved, existing, at least two levels
// deep, and neither the output folder nor one above it. Without an output
// folder that passes the folder check, one must pass that check itself (a run
// stored before it may name the home folder).
std::vector<fs::path> own_output_folders(const OwnedFiles& owned, const std::string& file_hash,
                                         const std::optional<fs::path>& root) {
  std::vector<fs::path> out;
  for (const auto& item : owned.made) {
    if (!item.is_folder || item.file_hash != file_hash) continue;
    auto resolved = canonical_or_none(item.path);
    std::error_code ec;
    if (!resolved || !fs::is_directory(*resolved, ec) || depth_below_root(*resolved) < 2) continue;
    if (root && is_within(*root, *resolved)) continue;
    if (!root && !settings::is_safe_output_folder(resolved->native())) continue;
    out.push_back(*resolved);
  }
  return out;
}

struct MadeSort {
  std::vector<fs::path> could_go;  // as the inventory names them
  std::vector<fs::path> own;       // the project's own output folders, resolved
  size_t kept = 0;
};

MadeSort sort_made_files(const std::string& file_hash) {
  const OwnedFiles owned = inventory_owned_files();
  // An output folder stored before the folder check (the home folder, the
  // root) is none of Orvy's folders: only the project's own folders count.
  const auto checked = settings::checked_output_dir();
  const auto root = checked ? canonical_or_none(*checked) : std::nullopt;
  const auto own = own_output_folders(owned, file_hash, root);
  const auto from_links = root ? canonical_or_none(*root / "From links") : std::nullopt;
  std::set<fs::path> sources, others;
  for (const auto& s : owned.sources)
    if (auto c = canonical_or_none(s)) sources.insert(*c);
  for (const auto& item : owned.made)
    if (!item.is_folder && item.file_hash != file_hash)
      if (auto c = canonical_or_none(item.path)) others.insert(*c);

  static constexpr std::array<std::string_view, 6> kMade = {"mp4", "srt", "xml", "jpg", "jpeg", "png"};
  MadeSort result;
  result.own = own;
  std::set<fs::path> seen;
  for (const auto& item : owned.made) {
    if (item.is_folder || item.file_hash != file_hash) continue;
    if (!entry_exists(item.path)) continue;
    auto c = canonical_or_none(item.path);
    if (!c || !seen.insert(*c).second) continue;

    const char* reason = nullptr;
    std::error_code ec;
    auto ext = name_extension(path_text(fs::path(item.path).filename()));
    bool inside_own = std::any_of(own.begin(), own.end(), [&](const fs::path& f) { return is_within(*c, f); });
    if (!fs::is_regular_file(fs::symlink_status(item.path, ec)))
      reason = "not a plain file";
    else if (!ext || std::find(kMade.begin(), kMade.end(), ascii_lower(*ext)) == kMade.end())
      reason = "not something Orvy makes";
    else if (!(root && strictly_within(*c, *root)) && !inside_own)
      reason = "outside Orvy's folders";
    else if ((from_links && is_within(*c, *from_links)) || sources.contains(*c))
      reason = "a source video";
    else if (others.contains(*c))
      reason = "made for another video too";

    if (reason) {
      std::fprintf(stderr, "left %s: %s\n", item.path.c_str(), reason);
      ++result.kept;
    } else {
      result.could_go.push_back(item.path);
    }
  }
  return result;
}

struct Trashed {
  size_t files = 0;
  uint64_t bytes = 0;
  size_t failed = 0;
  std::string first_error;
};

// Moves the files that could go to the desktop's Trash, one at a time; a
// file that will not go stays where it is and is counted as left.
Trashed move_made_to_trash(const std::vector<fs::path>& files) {
  Trashed out;
  for (const auto& file : files) {
    const uint64_t size = tree_bytes(file);
    if (auto moved = host::move_to_trash(file); !moved) {
      std::fprintf(stderr, "left %s: %s\n", file.c_str(), moved.error().c_str());
      if (out.failed++ == 0) out.first_error = moved.error();
      continue;
    }
    ++out.files;
    out.bytes += size;
  }
  return out;
}

// Once what Orvy made has gone, the folders it made for it (the project's
// folder and its "Highlight cut", "Clips" and "Stills") go too where nothing
// is left in them; a folder holding anything at all stays.
void remove_emptied_folders(const std::vector<fs::path>& own) {
  for (const auto& folder : own) {
    std::error_code ec;
    for (const char* standard : {"Highlight cut", "Clips", "Stills"}) {
      const fs::path inside = folder / standard;
      if (fs::is_directory(fs::symlink_status(inside, ec)) && fs::is_empty(inside, ec) && !ec) fs::remove(inside, ec);
    }
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
  }
}

// The note when some files would not go to the Trash.
std::string trash_failure_note(const Trashed& t) {
  return fmt::format("Orvy couldn't move {} to the Trash ({}), so {} where {}.",
                     t.failed == 1 ? "1 file" : fmt::format("{} files", t.failed), t.first_error,
                     t.failed == 1 ? "it is" : "they are", t.failed == 1 ? "it was" : "they were");
}

}  // namespace

std::string put_aside_name(std::string_view file_hash, std::string_view at) {
  std::string stamp;
  for (char c : at.substr(0, std::min<size_t>(19, at.size())))
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) stamp.push_back(c);
  return fmt::format("{}-{}Z.json", file_hash, stamp);
}

uint64_t tree_bytes(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(st)) {
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(st)) return 0;
  uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    total += tree_bytes(it->path());
  }
  return total;
}

Result<Json> delete_project(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());
  auto trash_made = call.arg<bool>("trashMade");
  if (!trash_made) return fail(trash_made.error());
  const std::string& hash = *file_hash;
  if (!is_file_hash(hash)) return fail("That isn't a project Orvy knows.");

  // A run writes the project's clip list, media and cuts when it ends: a
  // delete made meanwhile would come undone. Refuse while one of ours in
  // the foreground or one of another copy of Orvy runs, and hold the run
  // lock through the delete so that no other copy starts one meanwhile.
  FileLock other_runs;
  {
    auto& state = call.app().state<run::RunState>();
    auto guard = state.mutex.lock();
    if (guard->poisoned()) return fail("Something went wrong inside Orvy. Restart the app and try again.");
    if (state.slot && !state.slot->background) return fail(kRunGoing);
    if (!state.slot) {
      auto lock = FileLock::try_acquire(places::resolve_work_dir() / "worker-run.lock");
      if (lock && !*lock) return fail(kRunGoing);
      if (lock) other_runs = std::move(**lock);
    }
  }

  const std::string at = now_timestamp();
  LibraryOpen opened = open_library_db();
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  std::optional<Db> db;
  if (opened.state() == LibraryOpen::State::Connected) db.emplace(std::move(opened.db()));
  const int64_t runs_through = db ? highest_id(*db, "runs") : 0;
  const int64_t labels_through = db ? highest_id(*db, "labels") : 0;

  {
    auto lock = settings::lock_settings();
    auto s = settings::read_settings_for_update();
    if (!s) return fail(s.error());
    if (std::find(s->hidden_recents.begin(), s->hidden_recents.end(), hash) == s->hidden_recents.end())
      s->hidden_recents.push_back(hash);
    s->project_names.erase(hash);
    settings::Forgotten before;
    if (auto found = s->forgotten.find(hash); found != s->forgotten.end()) before = found->second;
    s->forgotten[hash] = settings::Forgotten{.runs_through = std::max(runs_through, before.runs_through),
                                             .labels_through = std::max(labels_through, before.labels_through),
                                             .at = at,
                                             .set_up_again = false};
    if (auto w = settings::write_settings(*s); !w) return fail(w.error());
  }

  if (db) {
    if (table_exists(*db, "targets"))
      if (auto r = run_one(*db, "UPDATE targets SET current = 0 WHERE file_hash = ?1 AND current = 1", hash); !r)
        std::fprintf(stderr, "could not set aside the picks of %s: %s\n", hash.c_str(), r.error().c_str());
    if (table_exists(*db, "source_ranges"))
      if (auto r = run_one(*db, "DELETE FROM source_ranges WHERE file_hash = ?1", hash); !r)
        std::fprintf(stderr, "could not take down the fence of %s: %s\n", hash.c_str(), r.error().c_str());
    db.reset();
  }

  if (auto r = put_clip_list_aside(hash, at); !r) return fail(r.error());
  // A run of it cut short by Orvy's end is no longer news once it is deleted:
  // opened again, it starts afresh instead of reading as stopped.
  run::clear_run_mark(hash);

  bool busy = false;
  {
    auto& state = call.app().state<run::RunState>();
    auto guard = state.mutex.lock();
    if (guard->poisoned()) return fail("Something went wrong inside Orvy. Restart the app and try again.");
    busy = state.slot.has_value();
  }
  const uint64_t freed = busy ? 0 : remove_working_copies(hash, places::resolve_work_dir());

  Trashed trashed;
  Json note = nullptr;
  size_t left = 0;
  if (*trash_made) {
    const MadeSort made = sort_made_files(hash);
    trashed = move_made_to_trash(made.could_go);
    if (trashed.files > 0) remove_emptied_folders(made.own);
    if (trashed.failed > 0) note = trash_failure_note(trashed);
    left = made.kept + trashed.failed;
  }
  Json report = Json::object();
  report["copies_freed"] = freed;
  report["copies_kept"] = busy;
  report["moved_files"] = trashed.files;
  report["moved_bytes"] = trashed.bytes;
  report["left_files"] = left;
  report["trash_note"] = note;
  return report;
}

}  // namespace orvy::library
