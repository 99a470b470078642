#include "cuts/stills.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_lock.h"
#include "core/paths.h"
#include "cuts/cut_sql.h"
#include "places/work_dir.h"
#include "run/launcher.h"
#include "settings/output_dir.h"
#include "settings/settings_commands.h"

namespace orvy::cuts {

namespace fs = std::filesystem;
using library::Db;

namespace {

struct StillFile {
  std::optional<std::string> path;
  std::optional<std::string> run_output_dir;
};

Result<StillFile> read_still_file(const Db& db, int64_t id) {
  auto stmt = prepare_bound(
      db, "SELECT s.output_path, (SELECT r.output_dir FROM runs r WHERE r.id = s.run_id) FROM stills s WHERE s.id = ?1",
      id);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  StillFile out;
  if (!*row) return out;
  library::RowReader r;
  r.take(out.path, stmt->opt_text(0));
  if (!r.error.empty()) return fail(r.error);
  if (auto dir = stmt->opt_text(1)) out.run_output_dir = std::move(*dir);  // only a guard; unreadable counts as none
  return out;
}

bool is_picture_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Pictures are moved only inside the folders Orvy writes: the output folder
// (when it passes the folder check), the work folder and the run's own
// project folder (likewise).
bool may_move(const fs::path& path, const StillFile& still) {
  const fs::path run_folder =
      still.run_output_dir && settings::is_safe_output_folder(*still.run_output_dir) ? *still.run_output_dir : "";
  return resolves_inside(path, {settings::checked_output_dir().value_or(""), places::resolve_work_dir(), run_folder});
}

// Still pictures change one at a time: a double click, a second copy of Orvy
// and the worker's restill all take <work>/stills.lock around reading a
// still's place and moving its picture. They hold it for a read and a move,
// so a wait longer than kStillsWait means a holder that does not let go: the
// change is refused with a sentence. A work folder that cannot hold the file
// cannot hold the library either, so nothing is left to guard then.
Result<FileLock> lock_stills() {
  // The worker takes the same file (worker/verbs/restill.cpp).
  auto lock = FileLock::acquire_within(places::resolve_work_dir() / "stills.lock", kStillsWait);
  if (!lock) return FileLock();
  if (!*lock) return fail(stills_busy_text());
  return std::move(**lock);
}

// The picture of a dropped still lies directly in a folder named "discarded".
bool lies_in_discarded(const fs::path& p) { return p.parent_path().filename() == "discarded"; }

// True when a still other than `id` has its picture at `path`: two stills
// never share one file, so a picture is never moved (or a still pointed)
// there. A failed query counts as taken.
bool taken_by_another_still(const Db& db, int64_t id, const fs::path& path) {
  auto stmt = prepare_bound(db, "SELECT 1 FROM stills WHERE output_path = ?1 AND id != ?2 LIMIT 1", path_text(path), id);
  if (!stmt) return true;
  auto row = stmt->step();
  return !row || *row;
}

// Where an edit leaves a still's picture: its place (the old one when it
// stays), and the move made to get there, if any.
struct StillPlace {
  std::optional<std::string> path;
  std::optional<std::pair<fs::path, fs::path>> moved;
};

// A dropped still's picture goes into a "discarded" folder beside it.
StillPlace put_aside(const Db& db, int64_t id, const StillFile& still) {
  StillPlace place{still.path, std::nullopt};
  if (!still.path) return place;
  const fs::path from(*still.path);
  // A picture already in a "discarded" folder has been put aside: it stays.
  if (!is_picture_file(from) || !from.has_parent_path() || !from.has_filename() || lies_in_discarded(from) ||
      !may_move(from, still))
    return place;
  const fs::path folder = from.parent_path() / "discarded";
  const fs::path to = folder / from.filename();
  // A picture already lying there under that name, or a place another
  // still points at, is left alone; this picture then stays put.
  if (taken_by_another_still(db, id, to)) return place;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && move_without_replacing(from, to)) {
    place.path = path_text(to);
    place.moved.emplace(from, to);
  }
  return place;
}

// A restored still's picture goes back out of its "discarded" folder.
StillPlace bring_back(const Db& db, int64_t id, const StillFile& still) {
  StillPlace place{still.path, std::nullopt};
  if (!still.path) return place;
  const fs::path from(*still.path);
  const fs::path folder = from.parent_path();
  if (!lies_in_discarded(from) || !folder.has_parent_path() || !from.has_filename()) return place;
  const fs::path to = folder.parent_path() / from.filename();
  // That place is another still's: this one stays where it is.
  if (taken_by_another_still(db, id, to)) return place;
  if (is_picture_file(from)) {
    if (may_move(from, still) && may_move(to, still) && move_without_replacing(from, to)) {
      place.path = path_text(to);
      place.moved.emplace(from, to);
    }
  } else {
    // The picture is gone from the discarded folder: the still points
    // back where it belongs.
    place.path = path_text(to);
  }
  return place;
}

// One edit of the still the call names: read under the stills lock, its
// picture placed by `place`, and the place stored by `sql` (?1 the path,
// ?2 the id). When storing fails the picture moves back where it was.
Result<Json> edit_still(host::CommandCall& call, std::string_view sql,
                        StillPlace (*place)(const Db&, int64_t, const StillFile&)) {
  auto id = call.arg<int64_t>("id");
  if (!id) return fail(id.error());
  auto opened = open_for_edit();
  if (!opened) return fail(opened.error());
  const Db& db = opened->db();
  auto turn = lock_stills();
  if (!turn) return fail(turn.error());
  auto still = read_still_file(db, *id);
  if (!still) return fail(still.error());
  const StillPlace to = place(db, *id, *still);
  auto written = run_sql(db, sql, to.path, *id);
  if (!written) {
    if (to.moved) (void)move_without_replacing(to.moved->second, to.moved->first);
    return fail(written.error());
  }
  return Json(nullptr);
}

}  // namespace

std::string stills_busy_text() {
  return "Orvy's stills are being changed by a run or another copy of Orvy, so this change wasn't made. Try again "
         "in a moment.";
}

Result<void> move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(std::strerror(errno));
  // A file system without the no-replace rename: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  if (::unlink(from.c_str()) != 0) {
    int saved = errno;
    ::unlink(to.c_str());
    return fail(std::strerror(saved));
  }
  return {};
}

Result<Json> remove_still(host::CommandCall& call) {
  return edit_still(call, "UPDATE stills SET user_kept = 0, output_path = ?1 WHERE id = ?2", put_aside);
}

Result<Json> restore_still(host::CommandCall& call) {
  return edit_still(call, "UPDATE stills SET user_kept = NULL, output_path = ?1 WHERE id = ?2", bring_back);
}

Result<Json> restill(host::CommandCall& call) {
  auto still_id = call.arg<int64_t>("stillId");
  if (!still_id) return fail(still_id.error());
  run::WorkerRequest request;
  request.args = {"restill", std::to_string(*still_id)};
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

}  // namespace orvy::cuts
