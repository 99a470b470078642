// The command table: one line a command, naming its body. A command is listed
// here only once its body is built.
#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_map>

#include "clips/clip_commands.h"
#include "clips/clip_runs.h"
#include "clips/clip_views.h"
#include "clips/source_range.h"
#include "clips/suggestions.h"
#include "cuts/cut_edits.h"
#include "cuts/hold_support.h"
#include "cuts/holds.h"
#include "cuts/joins.h"
#include "cuts/music.h"
#include "cuts/rating.h"
#include "cuts/reels.h"
#include "cuts/replace.h"
#include "cuts/results.h"
#include "cuts/stills.h"
#include "cuts/timeline.h"
#include "cuts/undo.h"
#include "host/app.h"
#include "library/cuts_made.h"
#include "library/delete_project.h"
#include "library/library_listing.h"
#include "library/recents.h"
#include "library/rename_cut.h"
#include "library/rename_project.h"
#include "library/watch.h"
#include "media/prepared.h"
#include "media/probe.h"
#include "people/gallery.h"
#include "people/matches.h"
#include "people/scans.h"
#include "people/targets.h"
#include "people/targets_view.h"
#include "review/judge_sets.h"
#include "review/marks.h"
#include "review/proposals.h"
#include "run/claude_link.h"
#include "run/launcher.h"
#include "run/media_commands.h"
#include "run/pipeline.h"
#include "settings/settings_commands.h"
#include "shell/cache.h"
#include "shell/commands.h"
#include "shell/health.h"
#include "shell/icons.h"
#include "shell/problem_report.h"
#include "shell/reveal.h"
#include "social/connect.h"
#include "social/facebook.h"
#include "social/instagram.h"
#include "social/linkedin.h"
#include "social/posts.h"
#include "social/sign_ins.h"
#include "social/tiktok.h"
#include "social/youtube.h"

namespace orvy::shell {

namespace {

constexpr Runs kNow = Runs::kOnArrival;
constexpr Runs kSync = Runs::kInline;
constexpr Runs kAsync = Runs::kAsyncPool;
constexpr Runs kBlocking = Runs::kBlockingPool;
constexpr Runs kWaits = Runs::kWaitingPool;

// A body that writes the library may wait up to its busy timeout on another
// writer (the worker, a second copy of Orvy): it runs on the blocking pool,
// never where quick reads are answered. A body that reads the keychain waits
// on the Secret Service over D-Bus: the waiting pool.
const CommandEntry kCommands[] = {
    // Application shell
    {"window_ready", kNow, window_ready},
    {"taskbar_light", kWaits, taskbar_light},
    {"set_window_icons", kSync, set_window_icons},
    {"set_dock_icon", kSync, set_dock_icon},
    {"health", kWaits, health},
    {"about_this_orvy", kNow, about_this_orvy},
    {"report_problem", kWaits, report_problem},
    {"share_feedback", kWaits, share_feedback},
    {"reveal", kWaits, reveal},
    {"open_known_page", kWaits, open_known_page},
    {"cache_size", kBlocking, cache_size},
    {"clear_cache", kBlocking, clear_cache},
    // Settings and stored keys: each answer tells what the keychain holds, and
    // the keychain is a peer over D-Bus; the view is answered on arrival while
    // nothing it shows has changed
    {"settings", kWaits, settings::settings_command, settings::settings_now},
    {"set_api_key", kWaits, settings::set_api_key},
    {"set_stock_key", kWaits, settings::set_stock_key},
    {"set_preferences", kWaits, settings::set_preferences},
    {"set_clip_style", kWaits, settings::set_clip_style},
    {"set_advanced", kWaits, settings::set_advanced},
    {"set_brand_kits", kWaits, settings::set_brand_kits},
    {"set_project_kit", kWaits, settings::set_project_kit},
    {"set_project_style", kWaits, settings::set_project_style},
    // Library database and projects. The two listings read the library (and
    // wait, as any reader may, while another process holds it) and look up
    // every listed file on disk: the blocking pool
    {"library", kBlocking, library::library},
    {"cuts_made", kBlocking, library::cuts_made},
    {"note_opened", kWaits, library::note_opened},
    {"restore_recents", kBlocking, library::restore_recents},
    {"hide_recents", kBlocking, library::hide_recents},
    {"watch_state", kBlocking, library::watch_state},
    {"set_watch_folder", kBlocking, library::set_watch_folder},
    {"watch_folder_refusal", kBlocking, library::watch_folder_refusal},
    {"watch_scan", kBlocking, library::watch_scan},
    {"watch_done", kBlocking, library::watch_done},
    {"rename_cut", kWaits, library::rename_cut},
    {"delete_project", kWaits, library::delete_project},
    {"rename_project", kWaits, library::rename_project},
    // Analysis worker and media
    {"cancel_run", kAsync, run::cancel_run},
    {"probe_video", kWaits, media::probe_video},
    {"media", kAsync, media::media},
    {"growing_preview", kBlocking, media::growing_preview, media::growing_preview_now},
    {"prepare_media", kWaits, run::prepare_media},
    {"fetch_link", kWaits, run::fetch_link},
    {"guess_kind", kWaits, run::guess_kind},
    {"pipeline_available", kWaits, run::pipeline_available},
    {"run_pipeline", kWaits, run::run_pipeline},
    {"connect_claude_desktop", kAsync, run::connect_claude_desktop},
    {"mcp_setup", kAsync, run::mcp_setup},
    // Moments and clips
    {"clips", kAsync, clips::clips_command},
    {"archived_clips", kAsync, clips::archived_clips},
    {"clip_projects", kAsync, clips::clip_projects},
    {"add_clip", kWaits, clips::add_clip},
    {"remove_clip", kWaits, clips::remove_clip},
    {"edit_clip", kWaits, clips::edit_clip},
    {"set_source_range", kBlocking, clips::set_source_range},
    {"find_clips", kWaits, clips::find_clips},
    {"clip_previews", kWaits, clips::clip_previews},
    {"save_clips", kWaits, clips::save_clips},
    {"premake_clips", kWaits, clips::premake_clips},
    {"recut", kWaits, clips::recut},
    {"suggest_hooks", kWaits, clips::suggest_hooks},
    {"suggest_broll", kWaits, clips::suggest_broll},
    {"broll_looks", kWaits, clips::broll_looks},
    // Holding on a subject
    {"hold_clip", kWaits, cuts::hold_clip},
    // Cuts: moments, joins, holds, rating and reels
    {"add_to_cut", kBlocking, cuts::add_to_cut},
    {"trim_in_cut", kBlocking, cuts::trim_in_cut},
    {"untrim", kBlocking, cuts::untrim},
    {"remove_from_cut", kBlocking, cuts::remove_from_cut},
    {"undo_add", kBlocking, cuts::undo_add},
    {"restore_to_cut", kBlocking, cuts::restore_to_cut},
    {"unmark_in_cut", kBlocking, cuts::unmark_in_cut},
    {"replace_in_cut", kBlocking, cuts::replace_in_cut},
    {"set_joins", kBlocking, cuts::set_joins},
    {"undo_finish", kBlocking, cuts::undo_finish},
    {"unhold", kBlocking, cuts::unhold},
    {"rate_run", kBlocking, cuts::rate_run},
    {"hold_track", kAsync, cuts::hold_track},
    {"reel_identity", kAsync, cuts::reel_identity},
    {"reel", kAsync, cuts::reel},
    // Cuts: the made view and the timeline
    {"results", kAsync, cuts::results},
    {"timeline", kAsync, cuts::timeline},
    // Cuts: stills and the music library
    {"remove_still", kWaits, cuts::remove_still},
    {"restore_still", kWaits, cuts::restore_still},
    {"restill", kWaits, cuts::restill},
    {"music_tracks", kBlocking, cuts::music_tracks},
    {"add_music", kWaits, cuts::add_music},
    {"remove_music", kBlocking, cuts::remove_music},
    // Review: marks, proposals and verdicts, judging sets
    {"add_mark", kBlocking, review::add_mark},
    {"move_mark", kBlocking, review::move_mark},
    {"remove_mark", kBlocking, review::remove_mark},
    {"marks", kAsync, review::marks},
    {"propose_moments", kWaits, review::propose_moments},
    {"proposals", kAsync, review::proposals},
    {"pending_proposals", kAsync, review::pending_proposals},
    {"set_verdict", kBlocking, review::set_verdict},
    {"clear_verdict", kBlocking, review::clear_verdict},
    {"agreement", kAsync, review::agreement},
    {"judge_sets", kAsync, review::judge_sets},
    // People: scans, the gallery, featured targets and their matches
    {"detect_people", kWaits, people::detect_people},
    {"people_scan", kAsync, people::people_scan},
    {"people_at", kAsync, people::people_at},
    {"people_gallery", kAsync, people::people_gallery},
    {"add_target", kBlocking, people::add_target},
    {"remove_target", kBlocking, people::remove_target},
    {"restore_target", kBlocking, people::restore_target},
    {"targets", kAsync, people::targets},
    {"find_matches", kWaits, people::find_matches},
    {"target_matches", kAsync, people::target_matches},
    {"set_match_verdict", kBlocking, people::set_match_verdict},
    // Social posting
    {"social_connections", kWaits, social::social_connections},
    {"disconnect_platform", kWaits, social::disconnect_platform},
    {"open_platforms", kWaits, social::open_platforms},
    {"connect_platform", kWaits, social::connect_platform},
    {"cancel_connect", kNow, social::cancel_connect},
    {"post_to_youtube", kWaits, social::post_to_youtube},
    {"post_to_linkedin", kWaits, social::post_to_linkedin},
    {"post_to_facebook", kWaits, social::post_to_facebook},
    {"post_to_instagram", kWaits, social::post_to_instagram},
    {"post_to_tiktok", kWaits, social::post_to_tiktok},
    {"delete_post", kWaits, social::delete_post},
    {"open_upload_page", kWaits, social::open_upload_page},
    {"open_post", kWaits, social::open_post},
};

// Every call looks its command up (twice: where to take it, then its body),
// so the names are hashed once rather than compared in turn.
const CommandEntry* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandEntry*> by_name = [] {
    std::unordered_map<std::string_view, const CommandEntry*> m;
    for (const auto& entry : kCommands) m.emplace(entry.name, &entry);
    return m;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// Runs a body and answers the call with its result.
void run_body(const CommandEntry& entry, CommandCall& call) {
  host::Answer answer = host::Answer::error("");
  try {
    if (auto* body = std::get_if<JsonBody>(&entry.body)) {
      auto r = (*body)(call);
      answer = r ? host::Answer::json(std::move(*r)) : host::Answer::error(std::move(r.error()));
    } else if (auto* text_body = std::get_if<JsonTextBody>(&entry.body)) {
      auto r = (*text_body)(call);
      answer = r ? host::Answer::json_text(std::move(r->text)) : host::Answer::error(std::move(r.error()));
    } else {
      auto r = std::get<BytesBody>(entry.body)(call);
      answer = r ? host::Answer::bytes(std::move(*r)) : host::Answer::error(std::move(r.error()));
    }
  } catch (const std::exception& e) {
    // A body should never throw; keep the caller from waiting forever if one does.
    std::fprintf(stderr, "command %s failed: %s\n", std::string(entry.name).c_str(), e.what());
    answer = host::Answer::error(fmt::format("Something went wrong inside Orvy. ({})", e.what()));
  }
  call.responder().respond(std::move(answer));
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

bool dispatch_command(CommandCall&& call) {
  const CommandEntry* entry = find_command(call.name());
  if (!entry) return false;
  if (entry->runs == Runs::kOnArrival || entry->runs == Runs::kInline) {
    run_body(*entry, call);
    return true;
  }
  if (!std::holds_alternative<std::monostate>(entry->now)) {
    std::optional<host::Answer> now;
    try {
      if (auto* bytes = std::get_if<BytesNowBody>(&entry->now)) {
        if (auto r = (*bytes)(call))
          now = *r ? host::Answer::bytes(std::move(**r)) : host::Answer::error(std::move(r->error()));
      } else if (auto r = std::get<JsonTextNowBody>(entry->now)(call)) {
        now = *r ? host::Answer::json_text(std::move((*r)->text)) : host::Answer::error(std::move(r->error()));
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "command %s failed: %s\n", std::string(entry->name).c_str(), e.what());
      now = host::Answer::error(fmt::format("Something went wrong inside Orvy. ({})", e.what()));
    }
    if (now) {
      call.responder().respond(std::move(*now));
      return true;
    }
  }
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto task = [entry, owned] { run_body(*entry, *owned); };
  switch (entry->runs) {
    case Runs::kBlockingPool: owned->app().spawn_blocking(std::move(task)); break;
    case Runs::kWaitingPool: owned->app().spawn_waiting(std::move(task)); break;
    default: owned->app().spawn(std::move(task)); break;
  }
  return true;
}

bool dispatched_on_arrival(std::string_view name) {
  const CommandEntry* entry = find_command(name);
  return entry && entry->runs != Runs::kInline;
}

Result<Json> window_ready(CommandCall& call) {
  host::Window* window = call.window();
  if (!window) return fail(call.no_window_error());
  (void)window->show();
  (void)window->set_focus();
  return Json(nullptr);
}

}  // namespace orvy::shell
