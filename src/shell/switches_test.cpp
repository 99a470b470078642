#include "shell/switches.h"

#include <gtest/gtest.h>

namespace orvy::shell {
namespace {

TEST(CommandLine, RunsOnlyWithTheSwitchesItTakes) {
  struct Case {
    std::vector<std::string> args;
    CommandLine verdict;
    std::string text;  // the refusal, or empty
  };
  const Case cases[] = {
      {{}, CommandLine::run, ""},
      {{"--headless"}, CommandLine::run, ""},
      {{"--headless", "--test-dialog-answers=/tmp/a.json", "--test-service-url=http://127.0.0.1:9", "--test-drops"},
       CommandLine::run, ""},
      {{"--headless", "--test-platform-url=http://127.0.0.1:9"}, CommandLine::run, ""},
      {{"--test-platform-url"},
       CommandLine::refused,
       "orvy-app does not take --test-platform-url. --test-platform-url takes a value: "
       "--test-platform-url=URL. See orvy-app --help.\n"},
      {{"--frobnicate"}, CommandLine::refused, "orvy-app does not take --frobnicate. See orvy-app --help.\n"},
      {{"--headless", "video.mp4", "-x"}, CommandLine::refused, "orvy-app does not take video.mp4, -x. See orvy-app --help.\n"},
      // Near misses are refused, not read as the switch they look like.
      {{"--headless=1"}, CommandLine::refused, "orvy-app does not take --headless=1. See orvy-app --help.\n"},
      {{"--test-drops-now"}, CommandLine::refused, "orvy-app does not take --test-drops-now. See orvy-app --help.\n"},
      {{"--test-dialog-answers"},
       CommandLine::refused,
       "orvy-app does not take --test-dialog-answers. --test-dialog-answers takes a value: "
       "--test-dialog-answers=FILE. See orvy-app --help.\n"},
  };
  for (const auto& c : cases) {
    auto check = check_command_line(c.args);
    EXPECT_EQ(check.verdict, c.verdict) << ::testing::PrintToString(c.args);
    if (c.verdict == CommandLine::refused) {
      EXPECT_EQ(check.text, c.text);
    }
  }
}

TEST(CommandLine, HelpWinsOverEverythingElseAndNamesTestSwitchesAsSuch) {
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--frobnicate", "--help"}}) {
    auto check = check_command_line(args);
    ASSERT_EQ(check.verdict, CommandLine::help);
    EXPECT_EQ(check.text, usage_text());
  }
  const std::string usage = usage_text();
  EXPECT_EQ(usage.rfind("Usage: orvy-app [--headless]\n", 0), 0u);
  const auto tests_from = usage.find("For automated tests only");
  ASSERT_NE(tests_from, std::string::npos);
  for (const char* test_switch : {"--test-dialog-answers=FILE", "--test-service-url=URL", "--test-platform-url=URL", "--test-drops"})
    EXPECT_GT(usage.find(test_switch), tests_from) << test_switch;
  EXPECT_LT(usage.find("  --headless\n"), tests_from);
}

TEST(CommandLine, TheServiceSwitchTakesOnlyTheLoopbackOrigin) {
  struct Case {
    const char* url;
    std::optional<std::string> taken;
  } cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535"},
      {"http://127.0.0.1:1@127.0.0.2:8080", std::nullopt},  // a user part: the host is 127.0.0.2
      {"http://127.0.0.1:1@example.com/", std::nullopt},
      {"http://127.0.0.1@127.0.0.2:80", std::nullopt},
      {"http://127.0.0.1:80:81", std::nullopt},
      {"http://127.0.0.10:80", std::nullopt},
      {"http://127.0.0.1.example.com:80", std::nullopt},
      {"http://127.0.0.2:80", std::nullopt},
      {"http://localhost:80", std::nullopt},
      {"https://127.0.0.1:443", std::nullopt},
      {"HTTP://127.0.0.1:80", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:080", std::nullopt},
      {"http://127.0.0.1:+80", std::nullopt},
      {"http://127.0.0.1:80/path", std::nullopt},
      {"http://127.0.0.1:80?x=1", std::nullopt},
      {"http://127.0.0.1:80#x", std::nullopt},
      {"http://127.0.0.1:80\\@example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_service_url(c.url), c.taken) << c.url;
}

}  // namespace
}  // namespace orvy::shell
