#include <gtest/gtest.h>

#include "run/run_test_support.h"
#include "shell/problem_report.h"

namespace orvy::shell {
namespace {

using ShareFeedback = run::test::WorkerFixture;

TEST_F(ShareFeedback, RunsTheShareVerbAndAnswersItsOutcome) {
  worker("printf '%s ' \"$@\" > \"" + (dir_ / "args").string() + "\"\nexit 0");
  auto ok = t_.call("share_feedback");
  ASSERT_TRUE(ok.ok()) << ok.error_text();
  EXPECT_EQ(ok.value->dump(), R"({"ok":true,"code":0,"detail":null})");
  EXPECT_EQ(testing::read_file(dir_ / "args"), "share ");

  worker("echo 'could not reach the service' >&2\nexit 3");
  auto failed = t_.call("share_feedback");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed.value->dump(), R"({"ok":false,"code":3,"detail":"could not reach the service"})");
}

TEST_F(ShareFeedback, RefusedWhileAnotherRunHoldsTheSlot) {
  worker("sleep 1000 & wait");
  auto first = call_async("share_feedback", Json::object());
  ASSERT_TRUE(wait_for_run(/*replaceable=*/false, /*background=*/false));
  EXPECT_EQ(t_.call("share_feedback").error_text(), "Orvy is already working on something.");
  EXPECT_EQ(t_.call("cancel_run").value, Json(true));
  EXPECT_EQ(first.get().value->dump(), R"({"ok":false,"code":null,"detail":"cancelled"})");
}

TEST_F(ShareFeedback, MissingWorkerIsTheLaunchersText) {
  EXPECT_TRUE(t_.call("share_feedback").error_text().starts_with("Part of Orvy is missing"));
}

}  // namespace
}  // namespace orvy::shell
