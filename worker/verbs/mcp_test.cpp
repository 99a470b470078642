// The mcp verb answering JSON-RPC lines on standard input.
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Feeds `lines` to `orvy mcp` (started through `runner`, a shell word list
// put before the program, when given) and answers its output lines as JSON.
std::vector<nlohmann::json> talk(const std::vector<std::string>& lines, const ScratchDir& dir,
                                 const std::string& runner = "") {
  // Every message, the last included, ends in a newline, because the server is given its requests
  // one to a line.
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  ProcessOptions opt;
  // After the script, sh takes the next words as $0 and $1, so $0 is the worker program and $1 the
  // whole input. Both are quoted and printf gets a fixed '%s' format, so quotes, percent signs and
  // backslashes in the JSON arrive unchanged. The runner is pasted into the script unquoted, which
  // lets the shell split it into words. The pipeline's exit status is that of its last command,
  // the server or its runner.
  opt.argv = {"sh", "-c", "printf '%s' \"$1\" | " + runner + " \"$0\" mcp", ORVY_WORKER_EXE, input};
  std::vector<std::string> env;
  // Inherited values of the two folder variables are dropped before the scratch ones are added.
  // The child then sees one value for each and works inside the scratch folder, not in the
  // developer's own library.
  for (auto& e : current_environment())
    if (!e.starts_with("ORVY_WORK_DIR=") && !e.starts_with("ORVY_OUTPUT_DIR=")) env.push_back(e);
  env.push_back("ORVY_WORK_DIR=" + (dir.path() / "work").string());
  env.push_back("ORVY_OUTPUT_DIR=" + (dir.path() / "out").string());
  opt.env = env;
  auto r = run_captured(opt, std::chrono::minutes(5));
  // A function that returns a value cannot use ASSERT_ macros, so a failure is recorded here and
  // the run goes on. When the program could not be run at all, the empty list returned below makes
  // the caller's own size checks fail.
  EXPECT_TRUE(r && r->status.success()) << (r ? r->out + r->err : r.error());
  std::vector<nlohmann::json> out;
  if (!r) return out;
  size_t start = 0;
  while (start < r->out.size()) {
    size_t end = r->out.find('\n', start);
    // Exceptions are switched off for this parse: an output line that is not JSON becomes a
    // discarded value in the list, and the caller's comparisons then fail on it.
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
  // Six lines go in and five answers come out, since notifications/initialized has no id. The
  // answers after it therefore sit one place lower than their requests: replies[2] belongs to "not
  // json", the fourth line. The size is asserted, not just expected, because the indexing below
  // would otherwise run past the end.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0]["id"], 1);
  // The version the client asked for comes back. A request that names none gets 2024-11-05, which
  // the test of malformed messages checks.
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "orvy");
  EXPECT_TRUE(replies[0]["result"]["capabilities"].contains("tools"));
  EXPECT_EQ(replies[1]["id"], "two");
  ASSERT_EQ(replies[1]["result"]["tools"].size(), 2u);
  EXPECT_EQ(replies[1]["result"]["tools"][0]["name"], "list_library");
  EXPECT_EQ(replies[1]["result"]["tools"][1]["inputSchema"]["required"], nlohmann::json::array({"path"}));
  // -32700 is JSON-RPC's parse error and -32601 its unknown method. The answers that follow show
  // that neither stops the server.
  EXPECT_EQ(replies[2]["error"]["code"], -32700);
  EXPECT_EQ(replies[3]["error"]["code"], -32601);
  // With nothing made yet the text is a plain sentence, while a library with entries is listed as
  // JSON text.
  EXPECT_EQ(replies[4]["result"]["content"][0]["text"], "Orvy has not made any highlights yet.");
}

TEST(Mcp, MakesAHighlightAndThenListsIt) {
  ScratchDir dir;
  // The video lasts 4 seconds and the call below asks for a highlight of 30, so this also covers a
  // wanted length greater than the source.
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
  // A tool that fails still gives a JSON-RPC result, marked with isError and carrying the message
  // as text. The error member is kept for requests that are themselves wrong.
  EXPECT_EQ(replies[0]["result"]["isError"], true);
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], "“relative.mp4” isn't a file Orvy can open.");
  const auto cut = dir.path() / "out" / "Walk" / "Highlight cut" / "Walk.mp4";
  EXPECT_EQ(replies[1]["result"]["content"][0]["text"], "The highlight is saved at " + cut.string());
  EXPECT_TRUE(fs::is_regular_file(cut));
  // The tool's text is a JSON document inside a JSON string, so it needs a second parse after the
  // one in talk.
  auto listed = nlohmann::json::parse(replies[2]["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(listed.is_array());
  // One entry for two make_highlight calls: the refused path left nothing in the library.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cut_path"], cut.string());
}

// A tools/call sent as a notification (no id) asks for no answer: the tool
// is not run, so no highlight is made behind the caller's back.
TEST(Mcp, RunsNoToolForANotification) {
  ScratchDir dir;
  auto video = make_video(dir.path() / "Walk.mp4", "testsrc2=s=320x180:r=25:d=4", "sine=frequency=440:duration=4");
  auto replies = talk(
      {nlohmann::json{{"jsonrpc", "2.0"}, {"method", "tools/call"},
                      {"params", {{"name", "make_highlight"}, {"arguments", {{"path", video.string()}, {"duration", "30s"}}}}}}
           .dump(),
       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_library"}})"},
      dir);
  // The single answer belongs to list_library. It is sent after the notification, so its reply
  // shows the library as it stands once the notification has been dealt with.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], "Orvy has not made any highlights yet.");
  // The disk is checked as well as the library, since a cut could have been written without being
  // listed. The folder is the one named after Walk.mp4 that the highlight test finds its cut in.
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "Walk"));
}

// A library file without a table (left empty by a first run stopped while
// it was made) reads as a library with nothing in it.
TEST(Mcp, AnEmptyLibraryFileHoldsNothingYet) {
  ScratchDir dir;
  // The stream below creates a file but not its parent folder, so the work folder has to exist
  // first. The stream's own block closes the file before the server starts.
  fs::create_directories(dir.path() / "work");
  { std::ofstream empty(dir.path() / "work" / "orvy.db"); }
  auto replies = talk({R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_library"}})"}, dir);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["result"]["content"][0]["text"], "Orvy has not made any highlights yet.");
}

// Messages whose fields are missing or of the wrong kind: each is answered
// with a JSON-RPC error (or, for a notification, not at all), and the
// server goes on to the next line.
const struct Malformed {
  // Sent exactly as written, so it must hold no newline. Order matters too: answers are matched by
  // position, and a test below picks out entries 0 and 7 by index.
  std::string line;
  nlohmann::json id;  // the id the answer carries; a discarded value: no answer
  int code;           // 0: a result
} kMalformed[] = {
    {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", 1, 0},
    {R"({"jsonrpc":"2.0","id":2,"method":"initialize"})", 2, 0},
    {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":[]})", 3, -32602},
    {R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":5}})", 4, -32602},
    {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})", 5, -32602},
    {R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})", 6, -32602},
    {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":7}})", 7, -32602},
    {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"make_highlight","arguments":{}}})", 8, -32602},
    {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"make_highlight"}})", 9, -32602},
    {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"make_highlight","arguments":"x"}})", 10, -32602},
    {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"make_highlight","arguments":{"path":5}}})", 11,
     -32602},
    {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"make_highlight","arguments":{"path":"/x.mp4","duration":30}}})",
     12, -32602},
    {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"list_library","arguments":null}})", 13, 0},
    {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr, -32600},
    {R"({"jsonrpc":"2.0","id":14,"method":5})", 14, -32600},
    {R"({"jsonrpc":"2.0","id":15})", 15, -32600},
    {R"({"jsonrpc":"2.0"})", nullptr, -32600},
    {R"([])", nullptr, -32600},
    {R"(7)", nullptr, -32600},
    {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"make_highlight"}})",
     nlohmann::json::value_t::discarded, 0},
    {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":"x"})", nlohmann::json::value_t::discarded, 0},
    {R"({"jsonrpc":"2.0","id":16,"method":"ping"})", 16, 0},
};

// Walks the table and the answers side by side, with `at` moving on only for entries that expect
// an answer. A null id in the table still expects one, carrying a null id, as for a request whose
// own id is missing or an object; only a discarded id means silence.
void expect_answers_to_malformed(const std::vector<nlohmann::json>& replies) {
  size_t at = 0;
  for (const auto& m : kMalformed) {
    if (m.id.is_discarded()) continue;
    // This ends the helper alone, not the test that called it, so callers check for an empty list
    // themselves before they index.
    ASSERT_LT(at, replies.size()) << "no answer to " << m.line;
    const auto& reply = replies[at++];
    EXPECT_EQ(reply["id"], m.id) << m.line << " -> " << reply.dump();
    if (m.code == 0)
      EXPECT_TRUE(reply.contains("result")) << m.line << " -> " << reply.dump();
    else
      EXPECT_EQ(reply["error"]["code"], m.code) << m.line << " -> " << reply.dump();
  }
  // Of the 22 entries two are notifications, so `at` ends at 20. A further answer means that one
  // of those two was replied to.
  EXPECT_EQ(at, replies.size()) << "a notification was answered";
}

TEST(Mcp, AnswersMissingAndMistypedFieldsWithErrors) {
  ScratchDir dir;
  std::vector<std::string> lines;
  for (const auto& m : kMalformed) lines.push_back(m.line);
  auto replies = talk(lines, dir);
  expect_answers_to_malformed(replies);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2024-11-05");
  // Index 7 is the entry with id 8, make_highlight with empty arguments. Answer and table
  // positions agree here because the notifications come later in the table; one placed before it
  // would shift this index.
  EXPECT_EQ(replies[7]["error"]["message"], "Invalid params: path is missing");
}

// Under valgrind, reading a field that is not there shows as an invalid read
// even where it does not crash: the same messages, and a call that gives
// only the path (of a file that is no video, so the cut fails quickly).
TEST(Mcp, ReadsNoFieldThatIsNotThere) {
  ScratchDir dir;
  // The shell's command -v gives 0 when the program is found. Without valgrind the test fails with
  // this message instead of being skipped.
  ASSERT_EQ(std::system("command -v valgrind >/dev/null"), 0) << "valgrind is needed (scripts/setup.sh installs it)";
  const fs::path not_video = dir.path() / "notes.mp4";
  {
    std::FILE* f = std::fopen(not_video.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a video", f);
    std::fclose(f);
  }
  std::vector<std::string> lines;
  for (const auto& m : kMalformed) lines.push_back(m.line);
  // Goes last so that its answer can be checked and taken off the end, leaving the answers that
  // match the table. Its arguments are valid, so the request reaches the tool and fails there,
  // with isError in a result.
  lines.push_back(nlohmann::json{{"jsonrpc", "2.0"}, {"id", "only path"}, {"method", "tools/call"},
                                 {"params", {{"name", "make_highlight"}, {"arguments", {{"path", not_video.string()}}}}}}
                      .dump());
  // With --error-exitcode, valgrind exits with 99 when it has seen a memory error, even if the
  // server itself ended well. The success check in talk then fails, so that check is what carries
  // this test. Leaks are not looked for.
  auto replies = talk(lines, dir, "valgrind -q --error-exitcode=99 --leak-check=no");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.back()["id"], "only path");
  EXPECT_EQ(replies.back()["result"]["isError"], true) << replies.back().dump();
  // Without this the helper would count the extra answer as a reply to a notification.
  replies.pop_back();
  expect_answers_to_malformed(replies);
}

}  // namespace
}  // namespace orvy::worker
