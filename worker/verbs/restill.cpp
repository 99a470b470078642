// restill <still_id>: the user wants another picture of the same moment. The
// still keeps its file and its row; the picture is replaced by another frame
// of its moment, the row's frame time follows it, and the row is marked as
// added by the user.
#include "verbs/restill.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/file_lock.h"
#include "core/paths.h"
#include "folders.h"
#include "media_tools.h"
#include "progress.h"
#include "store/library_db.h"

namespace orvy::worker {

namespace {

// The still as the library has it, with what is needed to pull another frame.
struct StillRow {
  int64_t frame_ms = 0;
  std::optional<std::string> output_path;
  std::string source_file;                  // the member video the frame comes from
  std::optional<int64_t> start_ms, end_ms;  // the moment's span as it is now
  std::optional<std::string> run_output_dir;
};

Result<StillRow> read_still(sqlite3* db, int64_t still_id) {
  // The source: the moment's video, else the reel member's, else the run's.
  Statement q(db,
              "SELECT s.frame_ms, s.output_path, COALESCE(g.source_file, "
              "(SELECT m.source_file FROM reel_members m WHERE m.reel_hash = r.file_hash AND m.file_hash = s.file_hash "
              "LIMIT 1), r.source_file), COALESCE(g.user_start_ms, g.cut_start_ms, g.start_ms), "
              "COALESCE(g.user_end_ms, g.cut_end_ms, g.end_ms), r.output_dir FROM stills s JOIN runs r ON r.id = s.run_id "
              "LEFT JOIN segments g ON g.id = s.segment_id WHERE s.id = ?1");
  if (!q.prepared()) return fail(fmt::format("Orvy could not read its library. ({})", q.error()));
  q.integer(1, still_id);
  if (!q.row()) {
    if (!q.failed()) return fail(fmt::format("Orvy has no still {}.", still_id));
    return fail(fmt::format("Orvy could not read its library. ({})", q.error()));
  }
  StillRow row;
  auto frame = q.column_if_integer(0);
  auto source = q.column_if_text(2);
  if (!frame || !source) return fail(fmt::format("Orvy could not read still {} in its library.", still_id));
  row.frame_ms = *frame;
  row.output_path = q.column_if_text(1);
  row.source_file = *source;
  row.start_ms = q.column_if_integer(3);
  row.end_ms = q.column_if_integer(4);
  row.run_output_dir = q.column_if_text(5);
  return row;
}

// Where the still's picture is now, as the library has it.
std::optional<std::string> read_output_path(sqlite3* db, int64_t still_id) {
  Statement q(db, "SELECT output_path FROM stills WHERE id = ?1");
  q.integer(1, still_id);
  if (!q.row()) return std::nullopt;
  return q.column_if_text(0);
}

Result<int64_t> read_still_id(const VerbArgs& args) {
  if (args.size() != 1) return fail("Tell Orvy which still to make again: restill <still_id>.");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(args[0].data(), args[0].data() + args[0].size(), id);
  if (ec != std::errc() || end != args[0].data() + args[0].size() || id < 0)
    return fail(fmt::format("\"{}\" is not a still id.", args[0]));
  return id;
}

}  // namespace

int64_t next_still_frame_ms(int64_t start_ms, int64_t end_ms, int64_t current_ms) {
  const double length = static_cast<double>(end_ms - start_ms);
  auto at = [&](size_t i) { return start_ms + static_cast<int64_t>(length * kStillSpots[i]); };
  constexpr size_t n = std::size(kStillSpots);
  size_t nearest = 0;
  for (size_t i = 1; i < n; ++i)
    if (std::llabs(at(i) - current_ms) < std::llabs(at(nearest) - current_ms)) nearest = i;
  return at((nearest + 1) % n);
}

namespace {

// The frame to pull next: the next spot along the still's moment (a still
// without a moment looks around its own frame), inside the video.
Result<int64_t> choose_another_frame(const fs::path& ffprobe, const StillRow& still) {
  auto facts = probe_video(ffprobe, still.source_file);
  if (!facts) return fail(fmt::format("Orvy can't read the video this still came from. ({})", facts.error()));
  const int64_t video_ms = static_cast<int64_t>(std::floor(facts->picture_duration_s() * 1000));
  int64_t start = still.start_ms.value_or(still.frame_ms - 2000);
  int64_t end = still.end_ms.value_or(still.frame_ms + 2000);
  start = std::clamp<int64_t>(start, 0, std::max<int64_t>(video_ms - 1, 0));
  end = std::clamp<int64_t>(end, start, std::max<int64_t>(video_ms - 1, start));
  return next_still_frame_ms(start, end, still.frame_ms);
}

// Where the new picture goes: where the still is now. One put aside or back
// while the frame was pulled is followed (the same name, one folder down or
// up); any other change fails.
Result<fs::path> picture_now(sqlite3* h, int64_t still_id, const StillRow& still, const fs::path& picture) {
  auto now = read_output_path(h, still_id);
  if (now == still.output_path) return picture;
  const fs::path moved = now ? fs::path(*now) : fs::path();
  const bool aside_or_back = now && is_absolute_text(*now) && moved.filename() == picture.filename() &&
                             (moved.parent_path() == picture.parent_path() / "discarded" ||
                              picture.parent_path() == moved.parent_path() / "discarded");
  if (!aside_or_back) return fail("The still was changed while Orvy made it again. Try again.");
  return moved;
}

// The row changes and the picture is swapped in one step: a failure on
// either side leaves both as they were.
Result<void> swap_in_picture(LibraryDb& db, int64_t still_id, int64_t frame_ms, const fs::path& part,
                             const fs::path& target) {
  auto give_up = [&](const std::string& why) -> Result<void> {
    (void)db.exec("ROLLBACK");
    return fail(fmt::format("Orvy could not save the new still. ({})", why));
  };
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return give_up(r.error());
  {
    // The new frame is the user's pick, no longer the one Orvy chose.
    Statement up(db.handle(), "UPDATE stills SET frame_ms = ?1, user_added = 1 WHERE id = ?2");
    if (!up.integer(1, frame_ms).integer(2, still_id).run()) return give_up(up.error());
  }
  std::error_code ec;
  fs::rename(part, target, ec);
  if (ec) return give_up(system_failure_sentence(ec.value()));
  if (auto r = db.exec("COMMIT"); !r) return give_up(r.error());
  return {};
}

}  // namespace

std::string stills_busy_text() {
  return "Orvy's stills are being changed by the app or another copy of Orvy, so this still wasn't made again. "
         "Try again in a moment.";
}

Result<FileLock> lock_stills(const fs::path& work, std::chrono::milliseconds limit) {
  auto lock = FileLock::acquire_within(work / "stills.lock", limit);
  // A work folder that cannot hold the lock file cannot hold the library
  // either: nothing is left to guard.
  if (!lock) return FileLock();
  if (!*lock) return fail(stills_busy_text());
  return std::move(**lock);
}

int restill_verb(const VerbArgs& args) {
  Progress progress(progress_mode_from_env());
  auto still_id = read_still_id(args);
  if (!still_id) return progress.error(still_id.error()), 2;

  auto ffmpeg = find_media_tool("ffmpeg");
  if (!ffmpeg) return progress.error(ffmpeg.error()), 1;
  auto ffprobe = find_media_tool("ffprobe");
  if (!ffprobe) return progress.error(ffprobe.error()), 1;
  const fs::path work = resolve_work_dir();
  auto db = open_library_for_writing(work);
  if (!db) return progress.error(db.error()), 1;
  auto still = read_still(db->handle(), *still_id);
  if (!still) return progress.error(still.error()), 1;
  if (!still->output_path || !is_absolute_text(*still->output_path))
    return progress.error("That still has no picture to make again."), 1;

  // The picture is only ever rewritten inside Orvy's own folders.
  const fs::path picture(*still->output_path);
  if (!resolves_inside(picture, {resolve_output_dir(), work, fs::path(still->run_output_dir.value_or(""))}))
    return progress.error(fmt::format("Orvy only changes stills in its own folders, and {} is not in one.",
                                      path_text(picture))),
           1;

  progress.report("restill", 0.0, "Choosing another frame");
  auto frame_ms = choose_another_frame(*ffprobe, *still);
  if (!frame_ms) return progress.error(frame_ms.error()), 1;
  const fs::path part = picture.parent_path() / (picture.filename().string() + ".orvy-part");
  auto drop_part = [&] {
    std::error_code ec;
    fs::remove(part, ec);
  };
  if (auto r = run_ffmpeg(*ffmpeg,
                          {"-ss", fmt::format("{:.3f}", *frame_ms / 1000.0), "-i", still->source_file, "-map", "0:v:0",
                           "-frames:v", "1", "-q:v", "3", "-update", "1", "-f", "image2", "-y", part.string()});
      !r) {
    drop_part();
    return progress.error(fmt::format("Orvy could not pull the new still. ({})", r.error())), 1;
  }
  progress.report("restill", 0.8, "Saving the still");

  // Stills change one at a time (the application's remove_still and
  // restore_still take the same lock).
  auto turn = lock_stills(work);
  if (!turn) return drop_part(), progress.error(turn.error()), 1;
  auto target = picture_now(db->handle(), *still_id, *still, picture);
  if (!target) return drop_part(), progress.error(target.error()), 1;
  if (auto r = swap_in_picture(*db, *still_id, *frame_ms, part, *target); !r)
    return drop_part(), progress.error(r.error()), 1;

  progress.report("done", 1.0, "Made the still again",
                  Json{{"still_id", *still_id}, {"frame_ms", *frame_ms}, {"path", path_text(*target)}});
  return 0;
}

}  // namespace orvy::worker
