/*
 * Runs the two link commands against a configuration folder inside the test's own directory, and
 * checks the replies, the files left on disk and their modes. The tests move from nothing present,
 * through a first connect and repeats, to files with other content or unusable content. The worker
 * is a stub script, since connecting only needs it to be found.
 */
#include "run/claude_link.h"

#include <sys/stat.h>

#include "run/run_test_support.h"

namespace orvy::run {
namespace {

using namespace test;

class ClaudeLink : public WorkerFixture {
 protected:
  fs::path claude() { return dir_ / "config" / "Claude"; }
  fs::path config() { return claude() / "claude_desktop_config.json"; }
  fs::path before() { return claude() / "claude_desktop_config.json.before-orvy"; }
  // For a missing file the zeroed struct gives 0, which matches none of the expected modes.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  Json setup() {
    auto r = t_.call("mcp_setup", Json::object());
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? *r.value : Json();
  }
  // Points the lookup into the test directory, so the user's real Claude settings are not touched.
  // It is built from `dir_`, which the base class has set up by then.
  testing::ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
};

TEST_F(ClaudeLink, WithoutWorkerOrClaude) {
  Json s = setup();
  EXPECT_EQ(s.dump(), R"({"server":null,"claudeDesktop":false,"claudeDesktopState":"absent","claudeCodeCommand":null})");
  EXPECT_EQ(t_.call("connect_claude_desktop", Json::object()).error_text(),
            "Orvy couldn't find its own pipeline to offer Claude.");
  // With a worker in place the next call gets past the first check and stops at the missing Claude
  // folder.
  worker("exit 0");
  EXPECT_EQ(t_.call("connect_claude_desktop", Json::object()).error_text(),
            "Claude desktop isn't on this computer. Install it, open it once, then try again.");
  {
    // Both variables are unset only within this block; the HOME expected after it is the fixture's
    // again.
    testing::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_FALSE(claude_config_path().has_value());
  }
  // A relative value is ignored, so the path falls back to HOME.
  testing::ScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(claude_config_path(), dir_ / "home" / ".config" / "Claude" / "claude_desktop_config.json");
}

TEST_F(ClaudeLink, ConnectsAndReports) {
  worker("exit 0");
  // An empty folder is enough to count as installed.
  fs::create_directories(claude());
  ASSERT_TRUE(t_.call("connect_claude_desktop", Json::object()).ok());
  EXPECT_FALSE(fs::exists(before()));  // there was nothing to copy
  // Without an earlier file to take the mode from, the new one is private to its owner.
  EXPECT_EQ(mode_of(config()), 0600u);
  std::string text = testing::read_file(config());
  // "args" leads because the configuration is written with sorted keys and an indent of two.
  EXPECT_TRUE(text.starts_with("{\n  \"mcpServers\": {\n    \"orvy\": {\n      \"args\": [\n        \"mcp\"\n      ],"));
  EXPECT_NE(text.back(), '\n');
  auto doc = Json::parse(text);
  EXPECT_EQ(doc["mcpServers"]["orvy"]["command"], worker_path().string());
  EXPECT_EQ(doc["mcpServers"]["orvy"]["env"]["ORVY_WORK_DIR"], work().string());
  EXPECT_EQ(doc["mcpServers"]["orvy"]["env"]["PYTHONUTF8"], "1");

  Json s = setup();
  EXPECT_EQ(s["claudeDesktop"], true);
  EXPECT_EQ(s["claudeDesktopState"], "connected");
  EXPECT_EQ(s["server"]["args"], Json::array({"mcp"}));
  // A second connect copies the file it made; a third keeps that copy.
  ASSERT_TRUE(t_.call("connect_claude_desktop", Json::object()).ok());
  std::string first_copy = testing::read_file(before());
  EXPECT_EQ(first_copy, text);
  {
    // A different output folder changes the entry's environment, so the stored entry goes stale
    // until the next connect.
    testing::ScopedEnv moved("ORVY_OUTPUT_DIR", (dir_ / "elsewhere").string());
    EXPECT_EQ(setup()["claudeDesktopState"], "other");
    ASSERT_TRUE(t_.call("connect_claude_desktop", Json::object()).ok());
    EXPECT_EQ(setup()["claudeDesktopState"], "connected");
  }
  // The third connect replaced the configuration but left the copy from the second alone.
  EXPECT_EQ(testing::read_file(before()), first_copy);
}

TEST_F(ClaudeLink, KeepsTheRestOfTheFileAndItsMode) {
  worker("exit 0");
  fs::create_directories(claude());
  // `mcpServers` is a string here, so it is replaced by an object, while the other members survive
  // with their keys sorted.
  testing::write_file(config(), R"({"zeta": 1, "mcpServers": "x", "alpha": {"b": 2, "a": [3, {"y": 1, "x": 0}]}})");
  ::chmod(config().c_str(), 0640);
  ASSERT_TRUE(t_.call("connect_claude_desktop", Json::object()).ok());
  EXPECT_EQ(mode_of(config()), 0640u);
  EXPECT_EQ(mode_of(before()), 0640u);
  auto doc = Json::parse(testing::read_file(config()));
  EXPECT_EQ(doc.dump().substr(0, 63), R"({"alpha":{"a":[3,{"x":0,"y":1}],"b":2},"mcpServers":{"orvy":{"a)");
  EXPECT_EQ(doc["zeta"], 1);
  EXPECT_EQ(doc["mcpServers"].size(), 1u);

  // An array is valid JSON but has no place for a server entry, so connecting refuses and leaves
  // the bytes as they were.
  testing::write_file(config(), "[]");
  EXPECT_EQ(t_.call("connect_claude_desktop", Json::object()).error_text(),
            "Claude's settings file isn't one Orvy can read, so it was left alone.");
  EXPECT_EQ(testing::read_file(config()), "[]");
  EXPECT_EQ(setup()["claudeDesktopState"], "absent");
  // An entry named "orvy" with another command is reported as "other", not as connected.
  testing::write_file(config(), R"({"mcpServers": {"orvy": {"command": "/old/orvy"}, "other": {}}})");
  EXPECT_EQ(setup()["claudeDesktopState"], "other");
}

TEST_F(ClaudeLink, TheClaudeCodeLineQuotesEveryValue) {
  McpServerEntry e;
  e.command = "/Apps/Or`vy`/orvy";
  e.args = {"mcp"};
  // The values hold each character that needs escaping: `/o/"q"\` must come out as `/o/\"q\"\\`.
  // The map sorts its keys, so the output folder precedes the work folder whatever the order here.
  e.env = {{"ORVY_WORK_DIR", "/w/$(rm -rf ~)"}, {"ORVY_OUTPUT_DIR", "/o/\"q\"\\"}, {"PYTHONUTF8", "1"}};
  EXPECT_EQ(claude_code_command(e),
            "claude mcp add --scope user orvy -e \"ORVY_OUTPUT_DIR=/o/\\\"q\\\"\\\\\" -e \"ORVY_WORK_DIR=/w/\\$(rm -rf "
            "~)\" -e \"PYTHONUTF8=1\" -- \"/Apps/Or\\`vy\\`/orvy\" mcp");

  worker("exit 0");
  Json s = setup();
  // The ffmpeg, models, fonts and music variables are missing from the line because a folder that
  // is not found adds none.
  EXPECT_EQ(s["claudeCodeCommand"],
            fmt::format("claude mcp add --scope user orvy -e \"ORVY_OUTPUT_DIR={}\" -e \"ORVY_WORK_DIR={}\" -e "
                        "\"PYTHONIOENCODING=utf-8\" -e \"PYTHONUTF8=1\" -- \"{}\" mcp",
                        (dir_ / "out").string(), work().string(), worker_path().string()));
}

}  // namespace
}  // namespace orvy::run
