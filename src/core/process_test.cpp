#include "core/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "testing/harness.h"

namespace orvy {
namespace {

// A child given a lifeline reads end of file there once its Child handle is
// dropped (as when the parent dies), not before.
TEST(SpawnProcess, ALifelineEndsWithTheChildHandle) {
  testing::TempDir dir;
  const auto said = dir / "said";
  ProcessOptions start;
  start.argv = {"sh", "-c", "cat <&3 >/dev/null && echo closed > '" + said.string() + "'"};
  start.lifeline_fd = 3;
  start.pipe_stdout = start.pipe_stderr = false;
  auto child = spawn_process(start);
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  EXPECT_EQ(testing::read_file(said), "");
  { Child dropped = std::move(*child); }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::read_file(said), "closed\n");
}

}  // namespace
}  // namespace orvy
