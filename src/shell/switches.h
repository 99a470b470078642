// The command line of orvy-app: the switches it takes, its usage text, and
// the answer to --help or to a switch it does not know, given before anything
// else starts (no work folder is touched, no window opened).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvy::shell {

enum class CommandLine { run, help, refused };

struct CommandLineCheck {
  CommandLine verdict = CommandLine::run;
  // The usage for help; the refusal (naming every argument refused) otherwise.
  std::string text;
};

// Looks at the arguments after the program's name. Never fails.
CommandLineCheck check_command_line(const std::vector<std::string>& args);

// The usage text, ending in a line feed. Test-only switches are named as such.
std::string usage_text();

// The address --test-service-url may point the connection service at:
// "http://127.0.0.1:PORT" when `url` is exactly that origin (a trailing "/"
// allowed), PORT a decimal from 1 to 65535; nothing for any other address,
// including one with a user part, another host, a path or a query. Never fails.
std::optional<std::string> loopback_service_url(std::string_view url);

// Prints the usage (stdout) or the refusal (stderr) and answers the exit
// status (0 or 2); nothing when the app is to run.
std::optional<int> answer_command_line(int argc, char** argv);

}  // namespace orvy::shell
