/*
 * Gives a run's finished video a new name on disk and in the paths stored about it. rename_cut
 * refuses while something is being made, picks the run and then takes one of two ways:
 * rename_run_folder renames the run's own folder and the video in it, while rename_cut_files
 * renames single files in a project's shared folders. Both move files first and write the stored
 * paths after, so each failure past the first move has to put the files back. The answer is the
 * video's new path.
 */
#include "library/rename_cut.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/folder_name.h"
#include "core/paths.h"
#include "core/process.h"
#include "host/app.h"
#include "library/library_db.h"
#include "library/naming.h"
#include "run/run_state.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// Also the answer when the run state's mutex is poisoned, as it can't be known then whether a run
// is going on.
constexpr const char* kBusy = "Couldn't rename it while Orvy is making something. Try again when it's done.";
// Given when the run has no `cut_path`, and in the folder layout also when it has no `output_dir`.
constexpr const char* kNoVideo = "That run did not produce a video to rename.";

// Both paths may be NULL in the database. rename_cut checks `cut_path` before it hands the row on,
// so rename_run_folder reads it without a check of its own.
struct RunRow {
  int64_t id = 0;
  std::optional<std::string> cut_path;
  std::optional<std::string> output_dir;
};

// One planned rename of the project layout.
struct FileMove {
  fs::path source;
  // In the same folder as `source`; only the file name differs.
  fs::path target;
};

// The path as written, without trailing slashes (a root stays a root).
fs::path plain_path(std::string_view text) {
  // With a slash at the end, filename() would be empty and parent_path() would give the folder
  // itself instead of its parent. "/v/Trip//" becomes "/v/Trip".
  std::string s(text);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Takes the paths as given; same_folder is the one that resolves them on disk first.
bool same_place(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || same_components(a, b);
}

// Compared as canonical paths when both resolve, else as written.
bool same_folder(const fs::path& a, const fs::path& b) {
  // When only one of the two resolves, both are compared as written, so a resolved path is never
  // held against an unresolved one.
  auto ca = canonical_or_none(a), cb = canonical_or_none(b);
  if (ca && cb) return same_place(*ca, *cb);
  return same_place(a, b);
}

// The answer for a move that failed: a clash names the target.
std::string clash_or(const std::error_code& ec, const fs::path& target, std::string_view sentence) {
  // `sentence` is read as a format string at run time, so it may hold one {} for the system's
  // error text and no more; a second one would throw.
  if (ec.value() == EEXIST || ec.value() == ENOTEMPTY) return fmt::format("{} is already there.", path_text(target));
  return fmt::vformat(sentence, fmt::make_format_args(os_error_text(ec.value())));
}

// A failure here is only logged, because the caller is already answering with the error that made
// the undo necessary.
void put_back(const fs::path& moved_to, const fs::path& original) {
  if (auto ec = move_no_replace(moved_to, original))
    std::fprintf(stderr, "could not put %s back: %s\n", path_text(original).c_str(), os_error_text(ec.value()).c_str());
}

// Undoes moves made so far, last first.
void undo_moves(const std::vector<FileMove>& moves, size_t made) {
  // `made` counts finished moves, so with 2 made this undoes index 1 and then 0, and with 0 it
  // does nothing. The test comes before the decrement takes effect, which keeps the unsigned index
  // from running below zero.
  for (size_t i = made; i-- > 0;) put_back(moves[i].target, moves[i].source);
}

// Finds the run to rename: the one asked for, or the newest one that isn't forgotten. No match is
// an empty optional, not an error.
Result<std::optional<RunRow>> select_run(const Db& db, const std::string& file_hash, std::optional<int64_t> run_id) {
  // A given id is matched alone, and the forgotten limit ?3 applies only when ?2 is NULL. With a
  // limit of 4 and runs 3 and 6, no id gives run 6, while id 3 still gives run 3.
  auto stmt = db.prepare(
      "SELECT id, cut_path, output_dir FROM runs WHERE file_hash = ?1 AND (?2 IS NULL OR id = ?2) "
      "AND (?2 IS NOT NULL OR id > ?3) ORDER BY id DESC LIMIT 1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, file_hash); !b) return fail(b.error());
  if (auto b = stmt->bind(2, run_id); !b) return fail(b.error());
  if (auto b = stmt->bind(3, runs_through_for(file_hash)); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<RunRow>();
  RunRow r;
  // Gathers a failed column read in `error`, so one check after the three columns is enough.
  RowReader read;
  read.take(r.id, stmt->integer(0));
  read.take(r.cut_path, stmt->opt_text(1));
  read.take(r.output_dir, stmt->opt_text(2));
  if (!read.error.empty()) return fail(read.error);
  return std::optional<RunRow>(std::move(r));
}

// The run's own folder and the video in it take the new name. A failed later
// step moves both back, and the two updates run in one transaction.
Result<Json> rename_run_folder(const Db& db, const RunRow& run, const std::string& name) {
  if (!run.output_dir) return fail(kNoVideo);
  const std::string& stored_dir = *run.output_dir;
  const fs::path old_dir = plain_path(stored_dir);
  std::error_code ec;
  // The overload with an error code makes an unreadable path count as missing instead of throwing.
  if (!fs::is_directory(old_dir, ec)) return fail(fmt::format("{} is no longer there.", stored_dir));
  // A root has no relative part and no name that could be changed.
  if (old_dir.relative_path().empty()) return fail("That folder cannot be renamed.");
  const fs::path parent = old_dir.parent_path();

  const fs::path cut = plain_path(*run.cut_path);
  // Only the file name of the stored path is used from here on, joined to the new folder; "." or
  // ".." would point at a folder instead of a video.
  if (!cut.has_filename() || cut.filename() == ".." || cut.filename() == ".") return fail("That cut cannot be renamed.");
  const std::string old_video_name = path_text(cut.filename());

  fs::path new_dir = parent / name;
  // A taken name gets a number: "Trip", then "Trip (2)", "Trip (3)". The run's present folder
  // counts as free, so renaming "Trip (2)" to "Trip" while another "Trip" exists settles on "Trip
  // (2)" again.
  for (int n = 2; fs::exists(new_dir, ec) && !same_place(new_dir, old_dir); ++n)
    new_dir = parent / fmt::format("{} ({})", name, n);

  const bool dir_moves = paths_differ(new_dir, old_dir);
  if (dir_moves) {
    // Something may have taken the name since the loop looked, so the move itself must refuse to
    // replace and its error is still checked for a clash.
    if (auto moved = move_no_replace(old_dir, new_dir))
      return fail(clash_or(moved, new_dir, "The rename did not work. ({})"));
  }
  auto undo_dir = [&] {
    if (dir_moves) put_back(new_dir, old_dir);
  };

  // The video keeps its extension, so "old.mov" becomes "Trip.mov"; mp4 is used when the old name
  // has none.
  auto ext = name_extension(old_video_name);
  const fs::path new_video = new_dir / fmt::format("{}.{}", name, ext.value_or("mp4"));
  // Where the video lies now: already in the renamed folder, still under its old name.
  const fs::path moved_video = new_dir / cut.filename();
  // Remembered for undo_all, which must not try to put back a video that never moved.
  bool video_moves = fs::is_regular_file(moved_video, ec) && paths_differ(moved_video, new_video);
  if (video_moves) {
    if (auto moved = move_no_replace(moved_video, new_video)) {
      undo_dir();
      return fail(clash_or(moved, new_video, "The rename did not work. ({})"));
    }
  }
  // The video goes back first, since both of its paths lie in `new_dir`, which is gone once the
  // folder has its old name again.
  auto undo_all = [&] {
    if (video_moves) put_back(new_video, moved_video);
    undo_dir();
  };

  const std::string new_dir_text = path_text(new_dir);
  const std::string new_video_text = path_text(new_video);
  // The commit is the last step, so an error return from any step before it leaves the changes
  // uncommitted and the caller can undo the moves.
  auto write_paths = [&]() -> Result<void> {
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    auto upd = db.prepare("UPDATE runs SET cut_path = ?1, output_dir = ?2 WHERE id = ?3");
    if (!upd) return fail(upd.error());
    if (auto b = upd->bind(1, new_video_text); !b) return fail(b.error());
    if (auto b = upd->bind(2, new_dir_text); !b) return fail(b.error());
    if (auto b = upd->bind(3, run.id); !b) return fail(b.error());
    if (auto r = upd->run(); !r) return fail(r.error());
    // A library without this table has no still paths to follow the folder.
    if (table_exists(db, "stills")) {
      // Still paths follow the folder by prefix only: the folder itself or
      // what lies below it, never a longer name that merely starts alike.
      const std::string old_prefix = old_dir.native();
      auto sel = db.prepare("SELECT id, output_path FROM stills WHERE run_id = ?1 AND output_path IS NOT NULL");
      if (!sel) return fail(sel.error());
      if (auto b = sel->bind(1, run.id); !b) return fail(b.error());
      // Collected first and written after the loop, so the table isn't updated while the select is
      // still stepping through it.
      std::vector<std::pair<int64_t, std::string>> changes;
      while (true) {
        auto row = sel->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        int64_t id = 0;
        std::string path;
        RowReader read;
        read.take(id, sel->integer(0));
        read.take(path, sel->text(1));
        if (!read.error.empty()) return fail(read.error);
        // With "/v/Trip" renamed to "/v/Sea", "/v/Trip/a.png" becomes "/v/Sea/a.png", while
        // "/v/Trip 2/a.png" is left alone because of the slash in the test.
        if (path == old_prefix)
          changes.emplace_back(id, new_dir_text);
        else if (path.starts_with(old_prefix + "/"))
          changes.emplace_back(id, new_dir_text + path.substr(old_prefix.size()));
      }
      for (const auto& [id, text] : changes) {
        auto still = db.prepare("UPDATE stills SET output_path = ?1 WHERE id = ?2");
        if (!still) return fail(still.error());
        if (auto b = still->bind(1, text); !b) return fail(b.error());
        if (auto b = still->bind(2, id); !b) return fail(b.error());
        if (auto r = still->run(); !r) return fail(r.error());
      }
    }
    return tx->commit();
  };
  // The stored paths and the disk must agree, so a failed write takes the files back to where the
  // rows still point.
  if (auto w = write_paths(); !w) {
    undo_all();
    return fail(w.error());
  }
  return Json(new_video_text);
}

// Stills rows of the run that lie in the Stills folder, by file name.
std::vector<std::string> known_still_names(const std::vector<std::string>& still_paths, const fs::path& stills_dir) {
  std::vector<std::string> names;
  // Resolved on both sides, so a still recorded through a linked folder is recognised too.
  auto stills_canonical = canonical_or_none(stills_dir);
  for (const auto& text : still_paths) {
    fs::path p = plain_path(text);
    if (!p.has_filename()) continue;
    auto folder = canonical_or_none(p.parent_path());
    // A folder that resolves on one side only is no match.
    bool same = (!folder && !stills_canonical) || (folder && stills_canonical && same_place(*folder, *stills_canonical));
    if (same) names.push_back(path_text(p.filename()));
  }
  return names;
}

// The project layout: the video, its companions and its stills take the new
// stem; no folder moves.
Result<Json> rename_cut_files(const Db& db, int64_t run_id, const std::string& stored_cut, const std::string& name) {
  // Read before anything moves, so an error here can return without an undo.
  std::vector<std::string> still_paths;
  if (table_exists(db, "stills")) {
    auto stmt = db.prepare("SELECT output_path FROM stills WHERE run_id = ?1 AND output_path IS NOT NULL");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, run_id); !b) return fail(b.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto text = stmt->text(0);
      if (!text) return fail(text.error());
      still_paths.push_back(std::move(*text));
    }
  }

  const fs::path cut(stored_cut);
  if (!cut.has_filename() || !cut.has_parent_path()) return fail("That highlight can't be renamed.");
  const fs::path cut_dir = cut.parent_path();
  const std::string video_name = path_text(cut.filename());
  const std::string stem = name_stem(video_name);
  if (stem.empty()) return fail("That highlight can't be renamed.");
  std::error_code ec;
  if (!fs::is_regular_file(cut, ec)) return fail(fmt::format("{} is no longer there.", stored_cut));
  // Nothing to do: the stored path is returned as it is, and neither the disk nor the database is
  // touched.
  if (stem == name) return Json(stored_cut);

  // The stills folder lies beside the cut's folder, not in it, which is why rename_cut asks for a
  // parent above the cut's folder before it comes here.
  const fs::path stills_dir = cut_dir.parent_path() / "Stills";
  const auto cut_entries = list_folder_names(cut_dir);
  const auto still_entries = list_folder_names(stills_dir);

  // A change of letter case only is never a clash; any entry of either folder
  // that starts with the candidate and "." or "_still" is.
  std::string new_stem = name;
  {
    // Names are compared in lower case so that two cuts don't differ by letter case alone, which
    // some volumes can't keep apart.
    std::vector<std::string> lowered;
    for (const auto& e : cut_entries) lowered.push_back(unicode_lower(e));
    for (const auto& e : still_entries) lowered.push_back(unicode_lower(e));
    const std::string stem_lower = unicode_lower(stem);
    // With another cut's "trip.mp4" present, "Trip" is taken and "Trip (2)" is tried next. "Trip
    // notes.txt" is no clash, as neither "." nor "_still" follows the name.
    for (int n = 2;; ++n) {
      const std::string cand_lower = unicode_lower(new_stem);
      // Has to come before the clash test: the cut's own files start with this stem and would
      // otherwise count against it.
      if (cand_lower == stem_lower) break;
      bool clash = std::any_of(lowered.begin(), lowered.end(), [&](const std::string& e) {
        return e.starts_with(cand_lower + ".") || e.starts_with(cand_lower + "_still");
      });
      if (!clash) break;
      new_stem = fmt::format("{} ({})", name, n);
    }
  }

  // Exactly what Orvy made for this cut moves: the video, the subtitle file
  // it writes beside it, and the stills the library records for the run.
  // A file that only shares the stem (the user's own subtitles in another
  // language, notes, a still of theirs) keeps its name.
  auto renamed = [&](const std::string& old_name) { return new_stem + old_name.substr(stem.size()); };
  std::vector<FileMove> plan;
  // The video stays first in the plan, as the fallback answer at the end reads the front entry.
  plan.push_back({cut_dir / video_name, cut_dir / renamed(video_name)});
  const std::string subtitles = stem + ".srt";
  // symlink_status looks at the entry itself, so a link under the subtitle name is not a regular
  // file and stays where it is. The name test keeps a video that itself ends in .srt from being
  // planned twice.
  if (subtitles != video_name && fs::is_regular_file(fs::symlink_status(cut_dir / subtitles, ec)))
    plan.push_back({cut_dir / subtitles, cut_dir / renamed(subtitles)});
  const auto known = known_still_names(still_paths, stills_dir);
  std::vector<std::string> stills;
  // Both conditions are needed: the name must carry the old stem, or `renamed` would cut it in the
  // wrong place, and the library must have recorded the file for this run.
  for (const auto& e : still_entries)
    if (e.starts_with(stem + "_still") && std::find(known.begin(), known.end(), e) != known.end()) stills.push_back(e);
  // Gives the moves a fixed order, whatever order the folder listing came in.
  std::sort(stills.begin(), stills.end());
  for (const auto& e : stills) plan.push_back({stills_dir / e, stills_dir / renamed(e)});

  // Every target is checked before the first move, so an ordinary clash ends here with nothing to
  // undo. A target that exists is accepted only when it resolves to its own source.
  for (const auto& move : plan) {
    if (!entry_exists(move.target)) continue;
    auto s = canonical_or_none(move.source), t = canonical_or_none(move.target);
    bool itself = (!s && !t) || (s && t && *s == *t);
    if (!itself) return fail(fmt::format("{} is already there.", path_text(move.target)));
  }

  // The new stored texts, worked out while everything is still in place.
  std::vector<std::pair<fs::path, size_t>> sources;  // canonical source -> plan index
  // Once a file has moved its old path no longer resolves, so this and the mapping below must be
  // finished before the first rename.
  for (size_t i = 0; i < plan.size(); ++i)
    if (auto c = canonical_or_none(plan[i].source)) sources.emplace_back(*c, i);
  // Candidates come from the clip lists and the database by stem alone, which can also bring in
  // other files; the comparison of resolved paths below decides which ones really mean a planned
  // file.
  std::set<std::string> candidates = find_clip_list_values(clip_list_folders(), stem);
  for (auto& text : find_path_values(db, stem)) candidates.insert(std::move(text));
  PathMapping mapping;
  for (const auto& text : candidates) {
    // A relative text would be resolved against the process's current folder and could hit the
    // wrong file.
    if (!text.starts_with("/")) continue;
    auto c = canonical_or_none(text);
    if (!c) continue;
    for (const auto& [source, index] : sources) {
      if (*c != source) continue;
      // Only the file name is replaced, so each text keeps the folder as it was spelled. If
      // "/link" leads to "/v", "/link/Trip.mp4" becomes "/link/Sea.mp4" and not "/v/Sea.mp4".
      fs::path updated(text);
      updated.replace_filename(plan[index].target.filename());
      mapping[text] = path_text(updated);
      break;
    }
  }

  for (size_t i = 0; i < plan.size(); ++i) {
    if (auto moved = move_no_replace(plan[i].source, plan[i].target)) {
      std::fprintf(stderr, "could not rename %s to %s: %s\n", path_text(plan[i].source).c_str(),
                   path_text(plan[i].target).c_str(), os_error_text(moved.value()).c_str());
      // Move `i` itself failed, so only the `i` moves before it are undone.
      undo_moves(plan, i);
      return fail(clash_or(moved, plan[i].target, "Couldn't rename it. ({})"));
    }
  }
  // The clip lists are rewritten before the database and hand back backups, which are needed if
  // the database then refuses.
  auto backups = rewrite_clip_lists(clip_list_folders(), mapping);
  if (!backups) {
    undo_moves(plan, plan.size());
    return fail(backups.error());
  }
  // The last step that can fail. Clip lists and files are both put back, so all three places name
  // the old files again.
  if (auto w = rewrite_path_values(db, mapping); !w) {
    restore_clip_lists(*backups);
    undo_moves(plan, plan.size());
    return fail(fmt::format("Couldn't rename it. ({})", w.error()));
  }
  // The mapped text is preferred because it is the spelling now stored; the planned target serves
  // when the stored path was not among the candidates.
  if (auto found = mapping.find(stored_cut); found != mapping.end()) return Json(found->second);
  return Json(path_text(plan.front().target));
}

}  // namespace

// Entry point of the command: checks the request, finds the run and decides which of the two
// layouts it has.
Result<Json> rename_cut(host::CommandCall& call) {
  auto file_hash = call.arg<std::string>("fileHash");
  if (!file_hash) return fail(file_hash.error());
  auto wish = call.arg<std::string>("name");
  if (!wish) return fail(wish.error());
  auto run_id = call.opt<int64_t>("runId");
  if (!run_id) return fail(run_id.error());

  auto& state = call.app().state<run::RunState>();
  // Held until the function returns, so code that takes this mutex can't change the slot halfway
  // through a rename.
  auto guard = state.mutex.lock();
  if (guard->poisoned()) return fail(kBusy);
  // A slot that is replaceable or runs in the background doesn't stand in the way; any other means
  // work in progress.
  if (state.slot && !state.slot->replaceable && !state.slot->background) return fail(kBusy);

  // Both layouts get this cleaned name, never the raw wish, as it becomes part of a path.
  auto name = sanitize_folder_name(*wish);
  if (!name) return fail("That name cannot be used for a folder.");

  LibraryOpen opened = open_library_db();
  if (opened.state() == LibraryOpen::State::NoDatabase)
    return fail("Make a highlight first — Orvy has nothing saved for this file yet.");
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  const Db& db = opened.db();

  auto run = select_run(db, *file_hash, *run_id);
  if (!run) return fail(run.error());
  if (!*run) return fail("There is no run to rename.");
  if (!(*run)->cut_path) return fail(kNoVideo);
  // Refers into `run`, which has to stay alive until the rename is done.
  const RunRow& row = **run;

  const fs::path cut(*row.cut_path);
  const fs::path cut_dir = cut.parent_path();
  bool project_layout = false;
  if (cut.has_parent_path() && path_text(cut_dir.filename()) == "Highlight cut") {
    // A run's own folder may happen to be called "Highlight cut". If `output_dir` is that very
    // folder, the folder is renamed as a whole. If it is another one, such as "/v/P" for
    // "/v/P/Highlight cut/a.mp4", the cut belongs to a project and only its files are renamed.
    bool names_cut_dir = row.output_dir && same_folder(plain_path(*row.output_dir), cut_dir);
    // The folder must also have a real parent, since the stills are looked for there; a root is
    // its own parent and is ruled out.
    project_layout = !names_cut_dir && cut_dir.has_parent_path() && cut_dir.parent_path() != cut_dir;
  }
  if (project_layout) return rename_cut_files(db, row.id, *row.cut_path, *name);
  return rename_run_folder(db, row, *name);
}

}  // namespace orvy::library
