#include "run/media_commands.h"

#include "core/paths.h"
#include "core/text.h"
#include "run/discovery.h"
#include "run/launcher.h"
#include "settings/settings.h"

namespace orvy::run {

namespace {

// An http or https link with no white space anywhere in it.
bool is_web_link(std::string_view link) {
  if (!link.starts_with("https://") && !link.starts_with("http://")) return false;
  for (size_t i = 0; i < link.size();)
    if (is_white_space(next_scalar(link, i))) return false;
  return true;
}

}  // namespace

Result<Json> prepare_media(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  auto force = call.arg<bool>("force");
  if (!force) return fail(force.error());
  // Only the first few frames, for a project's thumbnail: what a cleared
  // cache or a run that never prepared its video left without one.
  auto frames_only = call.opt<bool>("framesOnly");
  if (!frames_only) return fail(frames_only.error());
  if (auto ok = require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return fail("Nothing to prepare \u2014 no source was given.");

  // Taking a thumbnail's frames is background work: quiet, and out of the way
  // of anything the user starts.
  const bool thumbnail = frames_only->value_or(false);
  WorkerRequest request{.args = {"prepare"}, .replaceable = true, .background = thumbnail};
  request.args.insert(request.args.end(), paths->begin(), paths->end());
  if (*force) request.args.push_back("--force");
  if (thumbnail) request.args.push_back("--frames-only");
  if (!settings::load_settings().hwaccel) request.args.push_back("--no-hwaccel");
  auto outcome = run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return worker_outcome_to_json(*outcome);
}

Result<Json> fetch_link(host::CommandCall& call) {
  auto url = call.arg<std::string>("url");
  if (!url) return fail(url.error());
  auto update = call.arg<bool>("update");
  if (!update) return fail(update.error());
  std::string link = trim_ws(*url);
  if (!is_web_link(link)) return fail("That isn't a link. It should start with http:// or https://.");

  WorkerRequest request{.args = {"fetch", link}, .replaceable = false, .background = false};
  if (*update) request.args.push_back("--update");
  auto outcome = run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return worker_outcome_to_json(*outcome);
}

Result<Json> guess_kind(host::CommandCall& call) {
  auto paths = call.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  if (auto ok = require_absolute_paths(*paths); !ok) return fail(ok.error());
  if (paths->empty()) return Json(nullptr);
  auto worker = find_worker_executable(call.app());
  if (!worker) return Json(nullptr);

  std::vector<std::string> args = {"guess-kind"};
  args.insert(args.end(), paths->begin(), paths->end());
  auto ran = run_worker_direct(call.app(), *worker, std::move(args));
  if (!ran) return Json(nullptr);
  // The last line of the output that is JSON decides.
  auto values = json_lines(ran->out);
  if (values.empty()) return Json(nullptr);
  const Json& last = values.back();
  if (last.is_object() && last.contains("guess") && last["guess"].is_string())
    return Json::parse(nlohmann::json(last).dump());  // members in ascending key order, as written back whole
  return Json(nullptr);
}

Result<Json> pipeline_available(host::CommandCall& call) {
  auto worker = find_worker_executable(call.app());
  if (!worker) return Json(nullptr);
  return Json(path_text(*worker));
}

}  // namespace orvy::run
