// The command line of orvy-app: the switches it takes, its usage text, and
// the answer to --help or to a switch it does not know, given before anything
// else starts (no work folder is touched, no window opened).
#pragma once
#include <optional>
#include <string>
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

// Prints the usage (stdout) or the refusal (stderr) and answers the exit
// status (0 or 2); nothing when the app is to run.
std::optional<int> answer_command_line(int argc, char** argv);

}  // namespace orvy::shell
