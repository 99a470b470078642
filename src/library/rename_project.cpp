/*
 * Gives a project the user's name and, where it can, renames its output folder to match.
 * rename_project cleans the name and derives the wanted folder name; then, holding the run state's
 * lock, plan_folder settles on one of four plans. Only a Move touches the disk: move_folder moves
 * the folder, rewrites the clip lists and then the database, and undoes the finished steps if a
 * later one fails. The other plans just supply a folder name and perhaps a note. The settings
 * record is written last, so a name is saved even when the folder stays where it is.
 */
#include "library/rename_project.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include <fmt/format.h>

#include "core/file_hash_text.h"
#include "core/folder_name.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "host/app.h"
#include "library/inventory.h"
#include "library/library_db.h"
#include "library/library_listing.h"
#include "run/run_state.h"
#include "settings/output_dir.h"
#include "settings/settings.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusyNote =
    "The name is saved; the folder keeps its old name while Orvy is making something.";
constexpr const char* kUnusableNote =
    "The name is saved; it can't be a folder's name, so the folder keeps its old one.";
constexpr const char* kSeveralNote =
    "The name is saved; what it made is in more than one folder, so they keep their names.";
constexpr const char* kSharedNote =
    "The name is saved. Its old folder has another video's things in it too, so it stays as it is.";
constexpr const char* kSourceNote =
    "The name is saved. Its old folder holds a video you gave Orvy, so it stays as it is.";
constexpr const char* kFailedNote = "The name is saved; the folder couldn't be renamed.";
constexpr const char* kInUseNote = "The name is saved; the folder couldn't be renamed because something has it open.";

// What the folder step hands back: the folder name for the settings record, whether a folder
// really moved, and a note for the user when one is due.
struct Outcome {
  std::string folder;
  bool moved = false;
  std::optional<std::string> note;
};

// Both from and to lie below the resolved output folder and serve the move on disk; root is used
// for the paths that get stored.
struct Move {
  fs::path from, to;
  fs::path root;  // the output folder as the settings give it (not resolved)
};
struct NoFolder {
  fs::path target;
};
struct AlreadyNamed {
  fs::path folder;
};
// For several folders, path is the newest existing one. In the other cases it is a free path under
// the wanted name, not the folder that stays behind.
struct Keep {
  fs::path path;
  std::string note;
};
using FolderPlan = std::variant<Move, NoFolder, AlreadyNamed, Keep>;

std::string folder_name_text(const fs::path& p) {
  fs::path plain = p;
  // A path with a trailing slash has an empty filename, so "/out/Trip/" is first reduced to
  // "/out/Trip". The root is left alone because it has no name to find.
  if (!plain.has_filename() && plain.has_parent_path() && plain != plain.root_path()) plain = plain.parent_path();
  return path_text(plain.filename());
}

std::optional<std::string> default_folder_name(const LibraryEntry& entry) {
  // With clips the whole file name is the base, otherwise the name without its extension:
  // "trip.mov" against "trip".
  if (entry.clips > 0) return sanitize_folder_name(entry.file_name);
  return sanitize_folder_name(name_stem(entry.file_name));
}

bool resolves_inside(const std::string& path, const fs::path& folder) {
  // A path that cannot be resolved counts as outside, so a stale record does not hold a folder in
  // place.
  auto c = canonical_or_none(path);
  return c && is_within(*c, folder);
}

// Adds to `out` the entries below `folder` (links not followed) that are not
// folders and that no record of Orvy's names, relative to `top`; a folder
// that cannot be read counts as such an entry itself.
void add_files_orvy_did_not_make(const fs::path& folder, const fs::path& top, const std::set<fs::path>& made,
                                 std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The entry has its own error code, so a failed status does not end the loop. Such an entry is
    // neither a folder nor a regular file and is therefore listed as foreign, as is a symbolic
    // link, even one pointing to something Orvy made.
    std::error_code sec;
    const auto status = it->symlink_status(sec);
    if (fs::is_directory(status))
      add_files_orvy_did_not_make(it->path(), top, made, out);
    else if (!fs::is_regular_file(status) || !made.contains(it->path()))
      out.push_back(path_text(it->path().lexically_relative(top)));
  }
  if (ec) out.push_back(path_text(folder.lexically_relative(top)));
}

// The user's own files in the project folder `folder` (canonical), in order.
std::vector<std::string> files_orvy_did_not_make(const fs::path& folder, const OwnedFiles& owned) {
  // The folder is canonical and so are the paths found below it, which is why the records are
  // resolved before they are compared.
  std::set<fs::path> made;
  for (const auto& item : owned.made)
    if (!item.is_folder)
      if (auto c = canonical_or_none(item.path)) made.insert(*c);
  std::vector<std::string> out;
  add_files_orvy_did_not_make(folder, folder, made, out);
  // Directory order is unspecified; sorting keeps the files named in the note the same from call
  // to call.
  std::sort(out.begin(), out.end());
  return out;
}

// The note for a folder that holds files of the user's, naming a few.
std::string foreign_files_note(const std::vector<std::string>& files) {
  constexpr size_t kNamed = 3;
  std::string list;
  const size_t named = std::min(files.size(), kNamed);
  for (size_t i = 0; i < named; ++i) {
    // One file gives "a", two "a and b", three "a, b and c". With five, the commas run through and
    // the next step adds the rest: "a, b, c and 2 more".
    if (i > 0) list += (i + 1 == named && files.size() <= kNamed) ? " and " : ", ";
    list += files[i];
  }
  if (files.size() > kNamed) list += fmt::format(" and {} more", files.size() - kNamed);
  return fmt::format("The name is saved. Its old folder has files Orvy didn't make in it too ({}), so it stays as it is.",
                     list);
}

FolderPlan plan_folder(const std::string& file_hash, const std::string& wanted) {
  const OwnedFiles owned = inventory_owned_files();
  // An output folder stored before the folder check (the home folder, the
  // root) holds no project folder Orvy may move: the name alone is saved.
  const auto checked = settings::checked_output_dir();
  const fs::path root = checked.value_or(settings::resolve_output_dir());
  const auto croot = checked ? canonical_or_none(root) : std::nullopt;
  if (!croot) return NoFolder{root / wanted};
  const auto folders = project_folders(owned, file_hash, *croot);
  if (folders.empty()) return NoFolder{free_folder_target(*croot, wanted, std::nullopt)};
  if (folders.size() > 1) return Keep{newest_folder(folders), kSeveralNote};
  const fs::path& f = folders.front();
  // The comparison is exact, so a change of case alone goes on to the checks below and can become
  // a Move.
  if (folder_name_text(f) == wanted) return AlreadyNamed{f};
  // One item made for another file hash is enough to keep the folder, since moving it would take
  // that project's things along.
  for (const auto& item : owned.made)
    if (item.file_hash != file_hash && resolves_inside(item.path, f))
      return Keep{free_folder_target(*croot, wanted, std::nullopt), kSharedNote};
  for (const auto& source : owned.sources)
    if (resolves_inside(source, f)) return Keep{free_folder_target(*croot, wanted, std::nullopt), kSourceNote};
  // A folder that holds the user's own files is theirs as much as Orvy's:
  // it is not Orvy's to take elsewhere under another name.
  if (auto foreign = files_orvy_did_not_make(f, owned); !foreign.empty())
    return Keep{free_folder_target(*croot, wanted, std::nullopt), foreign_files_note(foreign)};
  // Passing f lets the project's own folder count as a free target.
  return Move{f, free_folder_target(*croot, wanted, f), root};
}

void move_back(const fs::path& moved_to, const fs::path& original) {
  // Never replaces anything that has taken the old place meanwhile; a failure is logged and the
  // caller's outcome stays the same.
  if (auto ec = move_no_replace(moved_to, original))
    std::fprintf(stderr, "could not put %s back: %s\n", path_text(original).c_str(), os_error_text(ec.value()).c_str());
}

// Moves the project's folder and rewrites every stored path into it; a
// failed rewrite puts the folder and the clip lists back.
Outcome move_folder(const Move& move) {
  const std::string new_name = folder_name_text(move.to);
  // Stored paths are built on the output folder as the settings spell it, while the move itself
  // uses the resolved path in move.to.
  const fs::path new_path = move.root / new_name;
  const std::string old_name = folder_name_text(move.from);

  LibraryOpen opened = open_library_db();
  if (opened.state() == LibraryOpen::State::Failed) {
    std::fprintf(stderr, "could not open the database to rename a folder: %s\n", opened.error().c_str());
    return {old_name, false, kFailedNote};
  }
  // Without a database there are only clip lists to update, and db stays null.
  const Db* db = opened.state() == LibraryOpen::State::Connected ? &opened.db() : nullptr;

  std::set<std::string> candidates = find_clip_list_values(clip_list_folders(), old_name);
  if (db)
    for (auto& text : find_path_values(*db, old_name)) candidates.insert(std::move(text));
  // Has to happen before the move: the stored paths are resolved on disk, and the old ones no
  // longer exist afterwards.
  const PathMapping mapping = build_project_path_mapping(candidates, move.from, new_path);

  if (auto ec = move_no_replace(move.from, move.to)) {
    std::fprintf(stderr, "could not rename %s to %s: %s\n", path_text(move.from).c_str(), path_text(move.to).c_str(),
                 os_error_text(ec.value()).c_str());
    return {old_name, false, kInUseNote};
  }
  auto backups = rewrite_clip_lists(clip_list_folders(), mapping);
  if (!backups) {
    std::fprintf(stderr, "could not update the clip lists: %s\n", backups.error().c_str());
    move_back(move.to, move.from);
    return {old_name, false, kFailedNote};
  }
  if (db) {
    if (auto w = rewrite_path_values(*db, mapping); !w) {
      std::fprintf(stderr, "could not update the database: %s\n", w.error().c_str());
      // Undone in reverse order: first the clip lists get their old content, then the folder its
      // old place.
      restore_clip_lists(*backups);
      move_back(move.to, move.from);
      return {old_name, false, kFailedNote};
    }
  }
  return {new_name, true, std::nullopt};
}

}  // namespace

std::string clean_project_name(std::string_view text) {
  std::string spaced;
  for (size_t i = 0; i < text.size();) {
    // next_scalar moves i forward itself. Control characters turn into spaces, so "a\tb" becomes
    // "a b" and not "ab".
    char32_t c = next_scalar(text, i);
    append_utf8(spaced, (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) ? U' ' : c);
  }
  // Collapsing comes before the cut so that runs of spaces don't use up the 80 characters; the
  // final trim removes a space that the cut may leave at the end.
  return trim_ws(cut_scalars(collapse_ws(spaced), 80));
}

fs::path free_folder_target(const fs::path& root, const std::string& name, const std::optional<fs::path>& current) {
  fs::path candidate = root / name;
  for (int n = 2;; ++n) {
    if (!entry_exists(candidate)) return candidate;
    // A candidate that resolves to the project's own folder is free for it. Where the file system
    // ignores case, "Trip" can thus become "TRIP" instead of "TRIP (2)".
    if (current) {
      auto c = canonical_or_none(candidate);
      if (c && (c->native() == current->native() || same_components(*c, *current))) return candidate;
    }
    candidate = root / fmt::format("{} ({})", name, n);
  }
}

// Needs at least one folder. On equal times the later one in the list wins; a folder whose time
// can't be read wins only while no time has been read.
fs::path newest_folder(const std::vector<fs::path>& folders) {
  std::optional<fs::file_time_type> best_time;
  fs::path best = folders.front();
  for (const auto& f : folders) {
    std::error_code ec;
    auto t = fs::last_write_time(f, ec);
    if (ec) {
      if (!best_time) best = f;  // no time yet: later in order wins among the timeless
      continue;
    }
    if (!best_time || t >= *best_time) {
      best_time = t;
      best = f;
    }
  }
  return best;
}

PathMapping build_project_path_mapping(const std::set<std::string>& candidates, const fs::path& old_folder,
                                       const fs::path& new_folder) {
  PathMapping mapping;
  std::string old_text = old_folder.native();
  while (old_text.size() > 1 && old_text.back() == '/') old_text.pop_back();
  for (const auto& text : candidates) {
    if (text.empty() || text.front() != '/') continue;
    fs::path updated;
    // A path that exists is judged by where it really leads, so one that goes through a link is
    // found too. One that no longer exists can only be compared as text.
    if (auto resolved = canonical_or_none(text)) {
      if (!is_within(*resolved, old_folder)) continue;
      fs::path rest = resolved->lexically_relative(old_folder);
      // The folder itself gives "." as the relative path, which would otherwise end up in the
      // stored text.
      updated = (rest.empty() || rest == ".") ? new_folder : new_folder / rest;
    } else if (text == old_text) {
      updated = new_folder;
    } else if (text.starts_with(old_text + "/")) {
      // The slash is part of the comparison: "/out/Trip/a.mp4" follows the folder, "/out/Trip
      // 2/a.mp4" does not.
      updated = new_folder / text.substr(old_text.size() + 1);
    } else {
      continue;
    }
    mapping[text] = path_text(updated);
  }
  return mapping;
}

Result<Json> rename_project(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());
  auto typed = call.arg<std::string>("name");
  if (!typed) return fail(typed.error());
  const std::string& hash = *file_hash;
  if (!is_file_hash(hash)) return fail("That isn't a project Orvy knows.");
  // A settings file that cannot be rewritten stops the rename before any folder moves.
  if (auto readable = settings::read_settings_for_update(); !readable) return fail(readable.error());

  auto library = list_library();
  if (!library) return fail(library.error());
  std::optional<LibraryEntry> entry;
  for (auto& e : *library)
    if (e.file_hash == hash) {
      entry = std::move(e);
      break;
    }

  const std::string clean = clean_project_name(*typed);
  std::string saved;
  std::optional<std::string> wanted;
  // An empty name, or the file's own name, means going back to the default: saved stays empty and
  // the folder aims for its default name.
  if (clean.empty() || (entry && clean == entry->file_name)) {
    wanted = entry ? default_folder_name(*entry) : std::nullopt;
  } else {
    saved = clean;
    wanted = sanitize_folder_name(clean);
  }

  std::string previous;
  {
    auto names = settings::load_settings().project_names;
    if (auto found = names.find(hash); found != names.end()) previous = found->second.folder;
  }

  Outcome outcome;
  {
    auto& state = call.app().state<run::RunState>();
    // Held through both planning and moving, so the slot cannot change between the check and the
    // end of the move.
    auto guard = state.mutex.lock();
    bool busy = guard->poisoned() || (state.slot && !state.slot->replaceable && !state.slot->background);
    if (busy) {
      outcome = {previous, false, kBusyNote};
    } else if (!wanted) {
      outcome = {previous, false, saved.empty() ? std::nullopt : std::optional<std::string>(kUnusableNote)};
    } else {
      FolderPlan plan = plan_folder(hash, *wanted);
      if (auto* m = std::get_if<Move>(&plan)) {
        outcome = move_folder(*m);
      } else if (auto* n = std::get_if<NoFolder>(&plan)) {
        // Without a name of the user's the plain default is returned, not the numbered target, so
        // that the record can be cleared below.
        outcome = {saved.empty() ? *wanted : folder_name_text(n->target), false, std::nullopt};
      } else if (auto* a = std::get_if<AlreadyNamed>(&plan)) {
        outcome = {folder_name_text(a->folder), false, std::nullopt};
      } else {
        const auto& k = std::get<Keep>(plan);
        outcome = {folder_name_text(k.path), false, k.note};
      }
    }
  }

  settings::ProjectName record{saved, outcome.folder};
  // A folder with its default name needs no entry. If the name is empty too, the project's whole
  // record is erased; a numbered folder such as "trip (2)" stays recorded.
  if (saved.empty() && wanted && outcome.folder == *wanted) record.folder.clear();
  {
    auto lock = settings::lock_settings();
    // Read again under the settings lock, so that changes saved since the first read are kept.
    auto s = settings::read_settings_for_update();
    if (!s) return fail(s.error());
    if (!record.name.empty() || !record.folder.empty())
      s->project_names[hash] = record;
    else
      s->project_names.erase(hash);
    if (auto w = settings::write_settings(*s); !w) return fail(w.error());
  }

  Json answer = Json::object();
  answer["name"] = !saved.empty() ? saved : (entry ? entry->file_name : std::string());
  answer["moved"] = outcome.moved;
  answer["note"] = outcome.note ? Json(*outcome.note) : Json(nullptr);
  return answer;
}

}  // namespace orvy::library
