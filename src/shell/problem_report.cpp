/*
 * Turns a problem report from the interface into one JSON POST, and the server's answer into null
 * or a sentence for the user. Arguments are read one by one and the first bad one ends the call,
 * so nothing is sent from incomplete input. The status decides first, and the body is looked at
 * only after a refusal. Feedback takes another way: it runs a worker verb and passes on its
 * outcome.
 */
#include "shell/problem_report.h"

#include <chrono>

#include "host/app.h"
#include "host/http_client.h"
#include "run/launcher.h"
#include "shell/health.h"
#include "social/service_urls.h"

namespace orvy::shell {

namespace {
constexpr auto kReportTimeout = std::chrono::seconds(20);
constexpr const char* kUnreachable = "Orvy's server couldn't be reached, so that wasn't sent.";
constexpr const char* kNotSent = "That didn't send.";
}  // namespace

Result<Json> report_problem(host::CommandCall& call) {
  auto kind = call.arg<std::string>("kind");
  if (!kind) return fail(kind.error());
  auto message = call.arg<std::string>("message");
  if (!message) return fail(message.error());
  auto email = call.arg<std::string>("email");
  if (!email) return fail(email.error());
  auto place = call.arg<std::string>("place");
  if (!place) return fail(place.error());
  auto ai = call.arg<std::string>("ai");
  if (!ai) return fail(ai.error());
  auto errors = call.arg<std::vector<std::string>>("errors");
  if (!errors) return fail(errors.error());

  // A sorted map: the body's keys go out in ascending byte order. It carries
  // what the user wrote and the build's facts, never a key or token.
  nlohmann::json report = nlohmann::json::object();
  report["app"] = {{"ai", *ai}, {"arch", app_arch()}, {"channel", ""}, {"os", kAppOs}, {"version", kAppVersion}};
  report["email"] = *email;
  report["errors"] = *errors;
  report["kind"] = *kind;
  report["message"] = *message;
  report["where"] = *place;

  host::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/orvy/report", social::service_base_url());
  request.headers = {{"Content-Type", "application/json"}};
  // The default handler throws on text that is not valid UTF-8; `replace` puts U+FFFD in its
  // place, so such a message still goes out.
  request.body = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.timeout = kReportTimeout;

  auto response = call.app().service<host::HttpClient>().send(request);
  if (!response) return fail(kUnreachable);
  if (response->status >= 200 && response->status <= 299) return Json(nullptr);
  // A body cut short could parse wrongly or not at all, so its error text is not used.
  if (!response->body_complete) return fail(kNotSent);
  // A 400 with {"error":"Please write a little more."} shows that sentence; {"error":7}, a list or
  // an HTML page ends at kNotSent.
  try {
    auto body = nlohmann::json::parse(response->body);
    if (body.is_object()) {
      auto it = body.find("error");
      if (it != body.end() && it->is_string()) return fail(it->get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
  }
  return fail(kNotSent);
}

Result<Json> share_feedback(host::CommandCall& call) {
  run::WorkerRequest request;
  request.args = {"share"};
  auto outcome = run::run_worker_verb(call.app(), request);
  if (!outcome) return fail(outcome.error());
  return run::worker_outcome_to_json(*outcome);
}

}  // namespace orvy::shell
