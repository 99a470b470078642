#include "run/media_commands.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "core/paths.h"
#include "core/text.h"
#include "places/work_dir.h"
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

// A link's host (lower-cased, without brackets or a trailing dot), port
// (the scheme's when none is written) and path.
struct LinkParts {
  std::string host;
  int port = 0;
  std::string path;
};

LinkParts link_parts(std::string_view link) {
  LinkParts out;
  const bool https = link.starts_with("https://");
  std::string_view rest = link.substr(link.find("://") + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  out.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close == std::string_view::npos ? host.size() - 1 : close - 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  out.host.assign(host);
  std::transform(out.host.begin(), out.host.end(), out.host.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!out.host.empty() && out.host.back() == '.') out.host.pop_back();
  out.port = https ? 443 : 80;
  if (!port.empty()) {
    int n = 0;
    for (char c : port) n = c >= '0' && c <= '9' && n < 100000 ? n * 10 + (c - '0') : -1;
    out.port = n;
  }
  return out;
}

// Whether a host is this computer's loopback. Numeric hosts are read the way
// the system's resolver reads them ("127.1", "2130706433", "0x7f.1").
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_aton(host.c_str(), &v4)) {
    const uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || a == 0;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// The port Orvy's own server keeps for this work folder, or 0.
int own_port() {
  std::ifstream in(places::resolve_work_dir() / "host-port");
  int port = 0;
  return in >> port ? port : 0;
}

// Whether a link leads back to Orvy itself: its own server, or the asset
// route through which its page shows pictures and videos (a picture dragged
// about the page arrives as such an address). The fetch would only ask Orvy
// for its own files.
bool is_own_address(std::string_view link) {
  const LinkParts parts = link_parts(link);
  if (!is_loopback_host(parts.host)) return false;
  return parts.path.starts_with("/asset/") || (parts.port > 0 && parts.port == own_port());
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
  if (is_own_address(link)) return fail("That link points at Orvy itself, not at a video. Paste the video's path instead.");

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
