// The `mcp` verb: a Model Context Protocol server over standard input and output.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "verbs.h"

namespace orvy::worker {

// What a make_highlight call asks for: the video's path as given and the
// duration and format when they are among those offered.
struct HighlightAsk {
  std::string path;
  std::string duration = "auto";
  std::optional<std::string> format;
};

// The bodies of the server's tools; each answers a tool result (content and
// isError).
struct McpTools {
  std::function<Json()> list_library;
  std::function<Json(const HighlightAsk&)> make_highlight;
};

// The answer to one line of input (one message or a batch), as one line of
// JSON without its newline; nothing when nothing is to be answered (a blank
// line, notifications only). Tools run only for requests read whole.
std::optional<std::string> mcp_answer_line(std::string_view line, const McpTools& tools);

// mcp: answers JSON-RPC lines (initialize, ping, tools/list, tools/call)
// until standard input ends.
int mcp_verb(const VerbArgs& args);

}  // namespace orvy::worker
