/*
 * Matches a page call by name against a fixed table and runs the function found there, which reads
 * its arguments, acts through the app's services or a window, and returns JSON or an error. One
 * wrapper turns that result, or a thrown exception, into the answer sent to the page. Quick
 * operations run on the caller's thread, while dialogs move the call to the waiting pool and
 * answer later. Relaunch and exit hand their work to the app and return null without waiting for
 * it.
 */
#include "host/host_ops.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/app.h"
#include "host/dialogs.h"

namespace orvy::host {

namespace {

using Op = Result<Json> (*)(CommandCall&);

Result<Json> dialog_open(CommandCall& call) {
  OpenDialog request;
  auto multiple = call.opt<bool>("multiple");
  auto directory = call.opt<bool>("directory");
  auto title = call.opt<std::string>("title");
  auto default_path = call.opt<std::string>("defaultPath");
  auto filters = call.opt<Json>("filters");
  // An absent argument is not an error here; it takes its default below. With several bad
  // arguments the first in this order is reported, whatever order the page sent them in.
  for (const auto* r : {&multiple, &directory})
    if (!*r) return fail(r->error());
  if (!title) return fail(title.error());
  if (!default_path) return fail(default_path.error());
  if (!filters) return fail(filters.error());
  request.multiple = multiple->value_or(false);
  request.directory = directory->value_or(false);
  request.title = title->value_or("");
  request.default_path = *default_path;
  // Filters are read leniently except for the name: a value that is not an array counts as no
  // filters, but a name that is neither null nor a string refuses the whole call. An entry with
  // name "Video" and extensions ["mp4", 5] gives the filter "Video" with just "mp4".
  if (*filters && (*filters)->is_array()) {
    for (const auto& f : **filters) {
      if (!f.is_object()) continue;
      FileFilter filter;
      if (auto name = f.find("name"); name != f.end() && !name->is_null()) {
        if (!name->is_string())
          return fail(call.refuse("filters", fmt::format("invalid type: {}, expected a string", describe_json(*name))));
        filter.name = name->get<std::string>();
      }
      // The key must be tested before indexing, because f is const and indexing a const JSON
      // object by a missing key is undefined.
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      request.filters.push_back(std::move(filter));
    }
  }
  return call.app().service<Dialogs>().open(request);
}

Result<Json> dialog_message(CommandCall& call) {
  auto message = call.arg<std::string>("message");
  if (!message) return fail(message.error());
  auto title = call.opt<std::string>("title");
  auto kind = call.opt<std::string>("kind");
  if (!title) return fail(title.error());
  if (!kind) return fail(kind.error());
  auto r = call.app().service<Dialogs>().message(title->value_or(""), *message, kind->value_or("info"));
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> dialog_confirm(CommandCall& call) {
  auto message = call.arg<std::string>("message");
  if (!message) return fail(message.error());
  auto title = call.opt<std::string>("title");
  if (!title) return fail(title.error());
  auto r = call.app().service<Dialogs>().confirm(title->value_or(""), *message);
  if (!r) return fail(r.error());
  return Json(*r);
}

// Falls back to the window named "main" when the call carries none. The result can still be null,
// so callers check it before use.
Window* target_window(CommandCall& call) { return call.window() ? call.window() : call.app().window("main"); }

Result<Json> window_set_theme(CommandCall& call) {
  auto theme = call.opt<std::string>("theme");
  if (!theme) return fail(theme.error());
  // An absent theme passes this test and reaches set_theme as an empty optional.
  if (*theme && **theme != "light" && **theme != "dark") return fail(fmt::format("unknown theme {}", **theme));
  Window* w = target_window(call);
  if (!w) return fail(call.no_window_error());
  if (auto r = w->set_theme(*theme); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> window_set_background(CommandCall& call) {
  auto color = call.arg<std::string>("color");
  if (!color) return fail(color.error());
  const std::string& c = *color;
  // These tests leave exactly six hex digits after the "#", so stoul below cannot throw and the
  // value fits in 24 bits: "#ff8000" becomes 0xff8000.
  if (c.size() != 7 || c[0] != '#' || c.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
    return fail(fmt::format("not a colour: {}", c));
  Window* w = target_window(call);
  if (!w) return fail(call.no_window_error());
  if (auto r = w->set_background(static_cast<uint32_t>(std::stoul(c.substr(1), nullptr, 16))); !r)
    return fail(r.error());
  return Json(nullptr);
}

Result<Json> relaunch(CommandCall& call) {
  App& app = call.app();
  // The lambda captures the app and not the call, so it does not depend on the call still existing
  // when it runs.
  app.spawn([&app] { app.restart(); });
  return Json(nullptr);
}

Result<Json> exit_app(CommandCall& call) {
  auto code = call.opt<int64_t>("code");
  if (!code) return fail(code.error());
  App& app = call.app();
  // Copied into the lambda, since this local is gone once the function returns. No code given
  // means 0.
  int value = static_cast<int>(code->value_or(0));
  app.spawn([&app, value] { app.exit(value); });
  return Json(nullptr);
}

// Delivers files to the page exactly as a drop on the window does (over,
// then drop with the paths), for browser tests of a headless app. Refused
// unless the test switch enabled it. Only absolute paths of existing regular
// files are passed on, as a drop from a file manager would carry.
Result<Json> test_drop(CommandCall& call) {
  if (!call.app().service<TestDrops>().enabled) return fail("Dropping files this way is only for tests.");
  auto paths = call.arg<Json>("paths");
  if (!paths) return fail(paths.error());
  Json kept = Json::array();
  if (paths->is_array()) {
    for (const auto& p : *paths) {
      if (!p.is_string()) continue;
      std::filesystem::path path(p.get<std::string>());
      // With an error_code, a path that cannot be examined counts as not a regular file instead of
      // throwing and failing the whole drop.
      std::error_code ec;
      if (path.is_absolute() && std::filesystem::is_regular_file(path, ec)) kept.push_back(path.string());
    }
  }
  // Both events go out even when no path was kept; the page then gets a drop with an empty list.
  call.app().emit("host://drag-drop", Json{{"kind", "over"}});
  call.app().emit("host://drag-drop", Json{{"kind", "drop"}, {"paths", kept}});
  return Json(nullptr);
}

struct HostOp {
  std::string_view name;
  bool blocking;  // waits for the user: runs on the waiting pool
  Op op;
};

const HostOp kOps[] = {
    {"host:dialog_open", true, dialog_open},
    {"host:dialog_message", true, dialog_message},
    {"host:dialog_confirm", true, dialog_confirm},
    {"host:window_set_theme", false, window_set_theme},
    {"host:window_set_background", false, window_set_background},
    {"host:relaunch", false, relaunch},
    {"host:exit", false, exit_app},
    {"host:test_drop", false, test_drop},
};

// Answers the call with what the operation gives; an operation that throws
// answers its description instead of ending the process.
void answer(const HostOp& op, CommandCall& call) {
  try {
    auto r = op.op(call);
    call.responder().respond(r ? Answer::json(std::move(*r)) : Answer::error(std::move(r.error())));
  } catch (const std::exception& e) {
    // The name is a string_view, which need not end in a zero byte as %s requires, so it is copied
    // into a string first.
    std::fprintf(stderr, "%s failed: %s\n", std::string(op.name).c_str(), e.what());
    call.responder().respond(Answer::error(fmt::format("Something went wrong inside Orvy. ({})", e.what())));
  }
}

}  // namespace

// True means the call was taken, not that it is finished: a dialog's answer comes later from the
// waiting pool. On false the call has not been moved from, so the caller can still use it.
bool handle_host_op(CommandCall&& call) {
  for (const auto& op : kOps) {
    if (op.name != call.name()) continue;
    if (!op.blocking) {
      answer(op, call);
    } else {
      // The call moves to the heap because the task outlives this function. The captured op stays
      // valid because kOps has static storage.
      auto owned = std::make_shared<CommandCall>(std::move(call));
      // A dialog waits on the user for as long as they take.
      owned->app().spawn_waiting([&op, owned] { answer(op, *owned); });
    }
    return true;
  }
  return false;
}

}  // namespace orvy::host
