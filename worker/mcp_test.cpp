// The mcp verb answering JSON-RPC lines on standard input.
#include <gtest/gtest.h>

#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Feeds `lines` to `orvy mcp` and answers its output lines as JSON.
std::vector<nlohmann::json> talk(const std::vector<std::string>& lines, const ScratchDir& dir) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  ProcessOptions opt;
  // The shell takes the worker's path as $0 and the input as $1, so the JSON's quotes need no
  // escaping. When printf ends, the worker reads end of input, and the pipeline's status is the
  // worker's own.
  opt.argv = {"sh", "-c", "printf '%s' \"$1\" | \"$0\" mcp", ORVY_WORKER_EXE, input};
  std::vector<std::string> env;
  // Inherited values are dropped so that the scratch folders added below are the only ones the
  // worker can see.
  for (auto& e : current_environment())
    if (!e.starts_with("ORVY_WORK_DIR=") && !e.starts_with("ORVY_OUTPUT_DIR=")) env.push_back(e);
  env.push_back("ORVY_WORK_DIR=" + (dir.path() / "work").string());
  env.push_back("ORVY_OUTPUT_DIR=" + (dir.path() / "out").string());
  opt.env = env;
  auto r = run_captured(opt, std::chrono::minutes(5));
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; a failed
  // start therefore gives an empty list below.
  EXPECT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  std::vector<nlohmann::json> out;
  if (!r) return out;
  size_t start = 0;
  while (start < r->out.size()) {
    size_t end = r->out.find('\n', start);
    // With exceptions off, a line that is not JSON becomes a discarded value, which the caller's
    // checks then meet, instead of a throw.
    out.push_back(nlohmann::json::parse(r->out.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return out;
}

TEST(Mcp, AnswersInitializeAndListsItsTools) {
  ScratchDir dir;
  auto replies = talk({R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
                       R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                       R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})", "not json",
                       R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})",
                       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_library"}})"},
                      dir);
  // Six lines go in but five replies come out: the notification has no id and gets none. From
  // there on a reply's index is one less than its request's, so replies[1] answers the third line.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "orvy");
  EXPECT_TRUE(replies[0]["result"]["capabilities"].contains("tools"));
  EXPECT_EQ(replies[1]["id"], "two");
  ASSERT_EQ(replies[1]["result"]["tools"].size(), 2u);
  EXPECT_EQ(replies[1]["result"]["tools"][0]["name"], "list_library");
  EXPECT_EQ(replies[1]["result"]["tools"][1]["inputSchema"]["required"], nlohmann::json::array({"path"}));
  // The JSON-RPC codes for text that does not parse and for an unknown method; the requests after
  // each are still answered.
  EXPECT_EQ(replies[2]["error"]["code"], -32700);
  EXPECT_EQ(replies[3]["error"]["code"], -32601);
  // The work folder is new, so the library is empty, which is told as an ordinary result and not
  // as an error.
  EXPECT_EQ(replies[4]["result"]["content"][0]["text"], "Orvy has not made any highlights yet.");
}

TEST(Mcp, MakesAHighlightAndThenListsIt) {
  ScratchDir dir;
  // Four seconds of test pattern at 25 frames a second with a 440 Hz tone, shorter than the 30s
  // asked for below.
  auto video = make_video(dir.path() / "Walk.mp4", "testsrc2=s=320x180:r=25:d=4", "sine=frequency=440:duration=4");
  auto replies = talk(
      {nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                      {"params", {{"name", "make_highlight"}, {"arguments", {{"path", "relative.mp4"}}}}}}
           .dump(),
       nlohmann::json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                      {"params", {{"name", "make_highlight"}, {"arguments", {{"path", video.string()}, {"duration", "30s"}}}}}}
           .dump(),
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_library"}})"},
      dir);
  ASSERT_EQ(replies.size(), 3u);
  // A tool's failure comes inside the result, marked isError, not as a JSON-RPC error.
  EXPECT_EQ(replies[0]["result"]["isError"], true);
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], "“relative.mp4” isn't a file Orvy can open.");
  const auto cut = dir.path() / "out" / "Walk" / "Highlight cut" / "Walk.mp4";
  EXPECT_EQ(replies[1]["result"]["content"][0]["text"], "The highlight is saved at " + cut.string());
  EXPECT_TRUE(fs::is_regular_file(cut));
  // The tool's text is itself JSON, so it is parsed a second time.
  auto listed = nlohmann::json::parse(replies[2]["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(listed.is_array());
  // One entry, as the refused call added nothing to the library.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cut_path"], cut.string());
}

}  // namespace
}  // namespace orvy::worker
