#include "shell/switches.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace orvy::shell {

namespace {

struct Switch {
  std::string_view name;
  std::string_view value;  // the value's name for --name=VALUE; empty for a plain switch
  bool test_only;
  std::string_view does;
};

// Every switch orvy-app reads (start-up parses the same names).
constexpr Switch kSwitches[] = {
    {"--headless", "", false, "Serve the interface to a browser instead of opening a window, and print the address."},
    {"--help", "", false, "Show this and exit."},
    {"--test-dialog-answers", "FILE", true, "Answer the file dialogs from the JSON list in FILE."},
    {"--test-service-url", "URL", true, "Send what goes to Orvy's service to URL (http://127.0.0.1 only)."},
    {"--test-platform-url", "URL", true,
     "Send what goes to the social platforms to URL (http://127.0.0.1 only)."},
    {"--test-drops", "", true, "Let the page deliver files as if dropped on the window."},
};

const Switch* known(std::string_view arg) {
  for (const auto& s : kSwitches) {
    if (s.value.empty() && arg == s.name) return &s;
    if (!s.value.empty() && arg.size() > s.name.size() + 1 && arg.starts_with(s.name) && arg[s.name.size()] == '=')
      return &s;
  }
  return nullptr;
}

// The switch on a line of its own, its description under it, folded at 78 columns.
std::string switch_lines(const Switch& s) {
  std::string out = s.value.empty() ? fmt::format("  {}\n", s.name) : fmt::format("  {}={}\n", s.name, s.value);
  std::string line = "     ";
  for (size_t at = 0; at < s.does.size();) {
    size_t end = s.does.find(' ', at);
    if (end == std::string_view::npos) end = s.does.size();
    std::string_view word = s.does.substr(at, end - at);
    if (line.size() + 1 + word.size() > 78) {
      out += line + "\n";
      line = "     ";
    }
    line += " ";
    line += word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::string usage_text() {
  std::string out =
      "Usage: orvy-app [--headless]\n"
      "\n"
      "Orvy finds the decisive moments in long videos and makes highlights, clips\n"
      "and stills from them. Without a switch it opens its window.\n"
      "\n";
  for (const auto& s : kSwitches)
    if (!s.test_only) out += switch_lines(s);
  out +=
      "\n"
      "Orvy keeps its work in ORVY_WORK_DIR when that is set, else in the folder\n"
      "that ~/.orvy/work-dir names, else in ~/.orvy.\n"
      "\n"
      "For automated tests only, never for everyday use:\n";
  for (const auto& s : kSwitches)
    if (s.test_only) out += switch_lines(s);
  return out;
}

CommandLineCheck check_command_line(const std::vector<std::string>& args) {
  std::vector<std::string> refused;
  bool help = false;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h")
      help = true;
    else if (!known(a))
      refused.push_back(a);
  }
  if (help) return {CommandLine::help, usage_text()};
  if (refused.empty()) return {};
  std::string named;
  for (const auto& r : refused) named += (named.empty() ? "" : ", ") + r;
  // A switch that wants a value but came without one is named with the form it takes.
  std::string hint;
  for (const auto& s : kSwitches)
    if (!s.value.empty())
      for (const auto& r : refused)
        if (r == s.name || r == fmt::format("{}=", s.name)) hint += fmt::format(" {} takes a value: {}={}.", s.name, s.name, s.value);
  return {CommandLine::refused, fmt::format("orvy-app does not take {}.{} See orvy-app --help.\n", named, hint)};
}

std::optional<int> answer_command_line(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLineCheck check = check_command_line(args);
  switch (check.verdict) {
    case CommandLine::run:
      return std::nullopt;
    case CommandLine::help:
      std::fputs(check.text.c_str(), stdout);
      std::fflush(stdout);
      return 0;
    case CommandLine::refused:
      std::fputs(check.text.c_str(), stderr);
      return 2;
  }
  return std::nullopt;
}

std::optional<std::string> loopback_service_url(std::string_view url) {
  // Read as an address, not matched as a prefix: "http://127.0.0.1:1@host/"
  // begins like the loopback origin but goes to `host`.
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kHost = "127.0.0.1";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (!rest.starts_with(kHost) || rest.size() <= kHost.size() + 1 || rest[kHost.size()] != ':') return std::nullopt;
  std::string_view digits = rest.substr(kHost.size() + 1);
  if (digits.size() > 5 || digits.front() == '0') return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return fmt::format("http://{}:{}", kHost, port);
}

}  // namespace orvy::shell
