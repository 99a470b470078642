#include "library/recents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/file_hash_text.h"
#include "core/hash.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/time.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "library/library_db.h"
#include "media/probe.h"
#include "run/discovery.h"
#include "settings/settings.h"

namespace orvy::library {

namespace fs = std::filesystem;

namespace {

// Whether the library is open and has the `opened` table.
bool holds_opened(LibraryOpen& opened) {
  return opened.state() == LibraryOpen::State::Connected && table_exists(opened.db(), "opened");
}

// The library belongs to the worker: before any run has written it (a first
// video opened on a fresh computer) or while it predates `opened`, the worker
// is asked to make it. False when no worker is found or it could not.
bool ask_worker_for_library(host::App& app) {
  auto worker = run::find_worker_executable(app);
  if (!worker) return false;
  auto ran = run::run_worker_direct(app, *worker, {"library"});
  return ran && ran->status.success();
}

// Whether `source` is the video `hash` names: an absolute path to a
// non-empty regular file outside the work folder whose fingerprint is the
// hash. Only then may a row point at it, as the library lists and serves it.
bool is_that_video(const std::string& source, const std::string& hash) {
  if (!is_absolute_text(source) || !is_valid_utf8(source)) return false;
  const fs::path path(source);
  const fs::path real = places::resolve_real_path(path).value_or(path);
  const fs::path work_dir = places::resolve_work_dir();
  if (is_within(real, places::resolve_real_path(work_dir).value_or(work_dir))) return false;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  auto print = fingerprint_file(real);
  return print && *print == hash;
}

// How far a length the interface gives may lie from the one measured here.
constexpr double kLengthLeeway = 1.0;

// The length ffprobe measures for the video at `source` (already known to be
// the video it is noted as).
Result<double> measured_length(const std::string& source) {
  const fs::path path(source);
  auto probed = media::probe_video_path(places::resolve_real_path(path).value_or(path).string());
  if (!probed) return fail(probed.error());
  const double length = (*probed)["duration_s"].get<double>();
  if (!(std::isfinite(length) && length > 0 && length <= kLongestVideoS))
    return fail("Orvy couldn't tell how long that video is. Open it again.");
  return length;
}

}  // namespace

std::optional<double> known_video_length(const Db& db, std::string_view file_hash) {
  for (const char* table : {"opened", "reels"}) {
    if (!table_exists(db, table)) continue;
    auto stmt = prepare_bound(db, fmt::format("SELECT duration_s FROM {} WHERE file_hash = ?1", table), file_hash);
    if (!stmt) continue;
    auto row = stmt->step();
    if (!row || !*row) continue;
    auto length = stmt->opt_number(0);
    if (length && *length && std::isfinite(**length) && **length > 0) return **length;
  }
  return std::nullopt;
}

Result<Json> note_opened(host::CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto source = call.arg<std::string>("sourceFile");
  if (!source) return fail(source.error());
  auto duration = call.arg<double>("durationS");
  if (!duration) return fail(duration.error());
  if (!is_file_hash(*hash)) return fail("That isn't a video Orvy knows.");
  if (!(std::isfinite(*duration) && *duration > 0 && *duration <= kLongestVideoS))
    return fail("Orvy couldn't tell how long that video is. Open it again.");
  if (!is_that_video(*source, *hash))
    return fail("Orvy couldn't note that video as opened: its file isn't the video it was asked about. Open it again.");

  LibraryOpen opened = open_library_db();
  if (opened.state() != LibraryOpen::State::Failed && !holds_opened(opened)) {
    opened = LibraryOpen::no_database();  // closed while the worker writes
    if (ask_worker_for_library(call.app())) opened = open_library_db();
  }
  if (opened.state() == LibraryOpen::State::Failed) return fail(opened.error());
  if (!holds_opened(opened)) return Json(false);
  const Db& db = opened.db();
  // The length kept is the file's own: fences and the listings are held to
  // it, so a length the caller made up must not stand in for it.
  auto measured = measured_length(*source);
  if (!measured) return fail(measured.error());
  if (std::abs(*measured - *duration) > kLengthLeeway)
    return fail("Orvy couldn't tell how long that video is. Open it again.");

  std::string now = now_timestamp();
  auto stmt = db.prepare(
      "INSERT INTO opened (file_hash, source_file, duration_s, first_opened_at, last_opened_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(file_hash) DO UPDATE SET source_file = excluded.source_file, "
      "duration_s = excluded.duration_s, last_opened_at = excluded.last_opened_at");
  if (!stmt) return fail(stmt.error());
  for (auto bound : {stmt->bind(1, *hash), stmt->bind(2, *source), stmt->bind(3, *measured), stmt->bind(4, now)})
    if (!bound) return fail(bound.error());
  if (auto ran = stmt->run(); !ran) return fail(ran.error());
  return Json(true);
}

Result<Json> restore_recents(host::CommandCall& call) {
  auto hashes = call.arg<std::vector<std::string>>("fileHashes");
  if (!hashes) return fail(hashes.error());
  auto set_up = call.opt<bool>("setUp");
  if (!set_up) return fail(set_up.error());
  bool setting_up = set_up->value_or(false);

  auto lock = settings::lock_settings();
  auto s = settings::read_settings_for_update();
  if (!s) return fail(s.error());
  bool changed = false;
  for (const auto& hash : *hashes) {
    auto forgotten = s->forgotten.find(hash);
    if (forgotten != s->forgotten.end() && !forgotten->second.set_up_again) {
      // A deleted project stays hidden until the user sets it up again.
      if (!setting_up) continue;
      forgotten->second.set_up_again = true;
      changed = true;
    }
    changed |= std::erase(s->hidden_recents, hash) > 0;
  }
  if (changed)
    if (auto written = settings::write_settings(*s); !written) return fail(written.error());
  return Json(nullptr);
}

Result<Json> hide_recents(host::CommandCall& call) {
  auto hashes = call.arg<std::vector<std::string>>("fileHashes");
  if (!hashes) return fail(hashes.error());

  auto lock = settings::lock_settings();
  auto s = settings::read_settings_for_update();
  if (!s) return fail(s.error());
  bool changed = false;
  for (const auto& hash : *hashes) {
    if (std::find(s->hidden_recents.begin(), s->hidden_recents.end(), hash) != s->hidden_recents.end()) continue;
    s->hidden_recents.push_back(hash);
    changed = true;
  }
  if (changed)
    if (auto written = settings::write_settings(*s); !written) return fail(written.error());
  return Json(nullptr);
}

}  // namespace orvy::library
