// The worker's MCP server reading one line of JSON-RPC: whatever the line,
// it answers at most one line of JSON (an object for a message, an array for
// a batch) that carries the id it was given, and runs a tool only for a
// request that named it with arguments it could read. The tools here only
// count their calls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/failure_text.h"
#include "verbs/mcp.h"

using namespace orvy;
using namespace orvy::worker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // One line is what the server reads at a time.
  if (line.find('\n') != std::string_view::npos) return -1;
  int calls = 0;
  McpTools tools{[&] {
                   ++calls;
                   return Json{{"content", Json::array()}};
                 },
                 [&](const HighlightAsk& ask) {
                   ++calls;
                   static const char* kDurations[] = {"auto", "30s", "60s", "90s", "3m"};
                   bool known = false;
                   for (const char* d : kDurations) known = known || ask.duration == d;
                   if (!known) std::abort();
                   return Json{{"content", Json::array({Json{{"type", "text"}, {"text", not_a_file_text(ask.path)}}})},
                               {"isError", true}};
                 }};
  auto reply = mcp_answer_line(line, tools);
  if (!reply) return 0;
  if (reply->find('\n') != std::string::npos) std::abort();  // one answer, one line
  auto read = Json::parse(*reply, nullptr, false);
  if (read.is_discarded() || !(read.is_object() || read.is_array())) std::abort();
  const size_t answers = read.is_array() ? read.size() : 1;
  if (read.is_array() && answers == 0) std::abort();
  if (static_cast<size_t>(calls) > answers) std::abort();  // no tool ran for a message left unanswered
  for (const auto& a : read.is_array() ? read : Json::array({read})) {
    if (!a.is_object() || a.value("jsonrpc", "") != "2.0" || !a.contains("id")) std::abort();
    if (a.contains("result") == a.contains("error")) std::abort();
  }
  return 0;
}
