// mcp: a Model Context Protocol server on standard input and output. Each
// line in is one JSON-RPC message; each answer goes out as one line. Its tools
// list the library and make a highlight of a video with the process verb.
#include "verbs/mcp.h"

#include <unistd.h>

#include <cstdio>
#include <expected>
#include <iostream>

#include <fmt/format.h>

#include "core/failure_text.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "files.h"
#include "folders.h"
#include "store/library_db.h"

namespace orvy::worker {

namespace {

constexpr const char* kServerVersion = "0.3.8";
constexpr const char* kProtocolVersion = "2024-11-05";

Json tools_list() {
  Json durations = Json::array({"auto", "30s", "60s", "90s", "3m"});
  Json formats = Json::array({"source", "16:9", "9:16", "1:1"});
  return Json::array({
      Json{{"name", "list_library"},
           {"description", "Lists the videos Orvy has made highlights of, newest first, with where each cut is."},
           {"inputSchema", Json{{"type", "object"}, {"properties", Json::object()}}}},
      Json{{"name", "make_highlight"},
           {"description", "Makes a highlight cut of a video file and answers where the cut was saved."},
           {"inputSchema",
            Json{{"type", "object"},
                 {"properties",
                  Json{{"path", Json{{"type", "string"}, {"description", "Absolute path of the video."}}},
                       {"duration", Json{{"type", "string"}, {"enum", durations}}},
                       {"format", Json{{"type", "string"}, {"enum", formats}}}}},
                 {"required", Json::array({"path"})}}}},
  });
}

// The member `key` of `object`; nothing when `object` is not an object or has
// no such member. Every field of a message is read through here: a message
// may lack any of them.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* text_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v : nullptr;
}

// A request the server cannot act on, answered as a JSON-RPC error.
struct RpcError {
  int code;
  std::string message;
};

Json text_result(const std::string& text, bool is_error = false) {
  Json r = {{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
  if (is_error) r["isError"] = true;
  return r;
}

// runs_through of each forgotten project in settings.json (deleted projects).
std::map<std::string, int64_t> forgotten_runs(const fs::path& work) {
  std::map<std::string, int64_t> out;
  auto text = read_whole_file(work / "settings.json");
  const Json doc = text ? parse_json_bounded(*text) : Json();
  const Json* forgotten = member(doc, "forgotten");
  if (!forgotten || !forgotten->is_object()) return out;
  for (const auto& [hash, entry] : forgotten->items()) {
    const Json* through = member(entry, "runs_through");
    if (through && through->is_number_integer()) out[hash] = through->get<int64_t>();
  }
  return out;
}

Json list_library() {
  const fs::path work = resolve_work_dir();
  const fs::path path = library_db_path(work);
  std::error_code ec;
  if (!fs::exists(path, ec)) return text_result("Orvy has not made any highlights yet.");
  auto db = Connection::open(path, OpenMode::read_only);
  if (!db) return text_result(fmt::format("Orvy could not open its library. ({})", db.error()), true);
  auto forgotten = forgotten_runs(work);
  Json items = Json::array();
  Statement q(db->handle(),
              "SELECT id, file_hash, source_file, created_at, cut_path, duration_s FROM runs "
              "ORDER BY id DESC LIMIT 200");
  if (!q.prepared()) {
    // A library file without a single table (left empty by a first run
    // stopped while it was made) holds nothing yet.
    Statement any(db->handle(), "SELECT 1 FROM sqlite_master WHERE type = 'table' LIMIT 1");
    if (any.prepared() && !any.row() && !any.failed()) return text_result("Orvy has not made any highlights yet.");
    return text_result(fmt::format("Orvy could not read its library. ({})", q.error()), true);
  }
  auto text = [&](int i) { return q.column_null(i) ? Json(nullptr) : Json(lossy_utf8(q.column_text(i))); };
  while (q.row()) {
    int64_t id = q.column_integer(0);
    std::string hash = text(1).is_string() ? text(1).get<std::string>() : "";
    if (auto f = forgotten.find(hash); f != forgotten.end() && id <= f->second) continue;
    items.push_back(Json{{"run_id", id},
                         {"source_file", text(2)},
                         {"made_at", text(3)},
                         {"cut_path", text(4)},
                         {"source_seconds", q.column_null(5) ? Json(nullptr) : Json(q.column_real(5))}});
    if (items.size() >= 50) break;
  }
  if (items.empty()) return text_result("Orvy has not made any highlights yet.");
  return text_result(items.dump(2));
}

// The arguments of a make_highlight call, read and typed; the path is not
// looked at here.
std::expected<HighlightAsk, RpcError> read_highlight_ask(const Json& args) {
  const Json* path = member(args, "path");
  if (!path) return std::unexpected(RpcError{-32602, "Invalid params: path is missing"});
  if (!path->is_string()) return std::unexpected(RpcError{-32602, "Invalid params: path must be a text"});
  for (const char* key : {"duration", "format"})
    if (const Json* v = member(args, key); v && !v->is_string())
      return std::unexpected(RpcError{-32602, fmt::format("Invalid params: {} must be a text", key)});
  HighlightAsk ask;
  ask.path = path->get<std::string>();
  if (const Json* d = text_member(args, "duration")) {
    auto wanted = d->get<std::string>();
    if (wanted == "30s" || wanted == "60s" || wanted == "90s" || wanted == "3m") ask.duration = wanted;
  }
  if (const Json* format = text_member(args, "format")) {
    auto f = format->get<std::string>();
    if (f == "source" || f == "16:9" || f == "9:16" || f == "1:1") ask.format = f;
  }
  return ask;
}

Json make_highlight(const HighlightAsk& ask) {
  const std::string& video = ask.path;
  std::error_code ec;
  if (!is_absolute_text(video) || !fs::is_regular_file(video, ec))
    return text_result(not_a_file_text(video), true);
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return text_result("Orvy could not find its own program.", true);
  ProcessOptions opt;
  opt.argv = {self.string(), "process", video, "--project-folder", "--no-draft", "--duration", ask.duration, "--prefer",
              "auto", "--stills", "0"};
  if (ask.format) opt.argv.insert(opt.argv.end(), {"--format", *ask.format});
  std::vector<std::string> env;
  for (auto& e : current_environment())
    if (!e.starts_with("ORVY_PROGRESS=")) env.push_back(e);
  env.push_back("ORVY_PROGRESS=json");
  opt.env = env;
  auto run = run_captured(opt);
  if (!run) return text_result(fmt::format("Orvy could not start making the highlight. ({})", run.error()), true);
  std::string cut, last_error;
  size_t start = 0;
  const std::string& err = run->err;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    start = end + 1;
    const Json j = Json::parse(line, nullptr, false);
    const Json* stage = text_member(j, "stage");
    if (!stage) continue;
    if (*stage == "done") {
      if (const Json* c = text_member(j, "cut_path")) cut = c->get<std::string>();
    } else if (*stage == "error") {
      if (const Json* m = text_member(j, "message")) last_error = m->get<std::string>();
    }
  }
  if (!run->status.success() || cut.empty())
    return text_result(last_error.empty() ? "Orvy could not make the highlight." : last_error, true);
  return text_result(fmt::format("The highlight is saved at {}", cut));
}

// The answer to one request, or nothing for a notification.
std::optional<Json> answer(const Json& msg, const McpTools& tools) {
  // An id must be a text, a number or null; any other is no id to answer to.
  const Json* given_id = member(msg, "id");
  const bool id_usable = given_id && (given_id->is_string() || given_id->is_number() || given_id->is_null());
  const Json id = id_usable ? *given_id : Json(nullptr);
  const Json* method_member = text_member(msg, "method");
  const bool notification = !given_id && method_member;
  // A notification is never answered, not even with an error; and as it asks
  // for no answer, nothing is done for it either: a tool run, or any other
  // request sent without an id, could never tell its caller what came of it.
  // The notifications of the protocol need nothing.
  if (notification) return std::nullopt;
  auto error = [&](int code, const std::string& text) -> std::optional<Json> {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", text}}}};
  };
  if (!method_member || (given_id && !id_usable)) return error(-32600, "Invalid Request");
  const std::string method = method_member->get<std::string>();
  // Parameters, when given, must be an object for every method served here.
  const Json* given_params = member(msg, "params");
  if (given_params && !given_params->is_object() && !given_params->is_null())
    return error(-32602, "Invalid params: params must be an object");
  const Json params = given_params && given_params->is_object() ? *given_params : Json::object();
  Json result;
  if (method == "initialize") {
    std::string version = kProtocolVersion;
    if (const Json* v = member(params, "protocolVersion")) {
      if (!v->is_string()) return error(-32602, "Invalid params: protocolVersion must be a text");
      version = v->get<std::string>();
    }
    result = Json{{"protocolVersion", version},
                  {"capabilities", Json{{"tools", Json{{"listChanged", false}}}}},
                  {"serverInfo", Json{{"name", "orvy"}, {"version", kServerVersion}}}};
  } else if (method == "ping") {
    result = Json::object();
  } else if (method == "tools/list") {
    result = Json{{"tools", tools_list()}};
  } else if (method == "tools/call") {
    const Json* name = member(params, "name");
    if (!name) return error(-32602, "Invalid params: name is missing");
    if (!name->is_string()) return error(-32602, "Invalid params: name must be a text");
    const Json* given_args = member(params, "arguments");
    if (given_args && !given_args->is_object() && !given_args->is_null())
      return error(-32602, "Invalid params: arguments must be an object");
    const Json args = given_args && given_args->is_object() ? *given_args : Json::object();
    const std::string tool = name->get<std::string>();
    if (tool == "list_library") {
      result = tools.list_library();
    } else if (tool == "make_highlight") {
      auto ask = read_highlight_ask(args);
      if (!ask) return error(ask.error().code, ask.error().message);
      result = tools.make_highlight(*ask);
    } else {
      return error(-32602, fmt::format("Unknown tool: {}", tool));
    }
  } else {
    return error(-32601, "Method not found");  // notifications/initialized and the like go unanswered
  }
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

}  // namespace

std::optional<std::string> mcp_answer_line(std::string_view line, const McpTools& tools) {
  if (trim_ws(lossy_utf8(line)).empty()) return std::nullopt;
  auto line_of = [](const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  auto msg = Json::parse(line, nullptr, false);
  if (msg.is_discarded())
    return line_of(Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", Json{{"code", -32700}, {"message", "Parse error"}}}});
  if (msg.is_array()) {
    if (msg.empty())
      return line_of(
          Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"error", Json{{"code", -32600}, {"message", "Invalid Request"}}}});
    Json replies = Json::array();
    for (const auto& m : msg)
      if (auto r = answer(m, tools)) replies.push_back(*r);
    if (replies.empty()) return std::nullopt;
    return line_of(replies);
  }
  if (auto r = answer(msg, tools)) return line_of(*r);
  return std::nullopt;
}

int mcp_verb(const VerbArgs& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "mcp takes no arguments.\n");
    return 2;
  }
  const McpTools tools{list_library, make_highlight};
  std::string line;
  while (std::getline(std::cin, line)) {
    auto reply = mcp_answer_line(line, tools);
    if (!reply) continue;
    *reply += '\n';
    std::fwrite(reply->data(), 1, reply->size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace orvy::worker
