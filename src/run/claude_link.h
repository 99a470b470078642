// The link to Claude: registering the worker's MCP server in Claude desktop's
// configuration and reporting whether it is in place.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "host/command.h"

namespace orvy::host {
class App;
}

namespace orvy::run {

// How Claude is to start the worker as an MCP server.
struct McpServerEntry {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ascending key order
};

// The worker's entry, or nothing when the worker cannot be found.
std::optional<McpServerEntry> build_mcp_server_entry(host::App& app);

// {command, args, env} in that order.
Json mcp_server_entry_json(const McpServerEntry& entry);

// Claude desktop's configuration file: $XDG_CONFIG_HOME/Claude/… when that
// variable is an absolute path, else $HOME/.config/Claude/…; nothing when
// neither is set.
std::optional<std::filesystem::path> claude_config_path();

// The file's top-level object: an empty object for a missing or blank file;
// fails for an unreadable file or one that is not a JSON object.
Result<nlohmann::json> read_claude_config(const std::filesystem::path& path);

// The `claude mcp add` line for Claude Code; every value is quoted with \, ",
// $ and ` escaped, so pasting it runs nothing but that command.
std::string claude_code_command(const McpServerEntry& entry);

// Command `connect_claude_desktop`: null, or an error text.
Result<Json> connect_claude_desktop(host::CommandCall& call);

// Command `mcp_setup`: {server, claudeDesktop, claudeDesktopState, claudeCodeCommand}.
Result<Json> mcp_setup(host::CommandCall& call);

}  // namespace orvy::run
