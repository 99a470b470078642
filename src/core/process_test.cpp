#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

// Descriptors passed on arrive at 3, 4, … in order, whatever numbers they
// had here (low ones included, where a careless placing would overwrite a
// later one).
TEST(SpawnProcess, PassedDescriptorsArriveInOrderFromThree) {
  int a[2], b[2];
  ASSERT_EQ(::pipe(a), 0);
  ASSERT_EQ(::pipe(b), 0);
  ::write(a[1], "first", 5);
  ::write(b[1], "second", 6);
  ::close(a[1]);
  ::close(b[1]);
  ProcessOptions start;
  start.argv = {"sh", "-c", "cat <&3; echo; cat <&4"};
  start.pass_fds = {a[0], b[0]};
  start.pipe_stderr = false;
  auto run = spawn_process(start);
  ASSERT_TRUE(run) << run.error();
  ::close(a[0]);
  ::close(b[0]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(run->stdout_fd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ASSERT_TRUE(run->wait());
  EXPECT_EQ(out, "first\nsecond");
}

// Both pipes are read as they fill, so a child that writes more to each than
// a pipe holds (its error output first) runs to its end; everything arrives,
// in pieces no larger than asked. One that outruns its time is killed.
TEST(FollowChild, ReadsBothPipesWholeAndKillsWhatRunsTooLong) {
  ProcessOptions start;
  start.argv = {"sh", "-c", "head -c 300000 /dev/zero >&2; head -c 500000 /dev/zero; echo bye >&2; exit 3"};
  auto child = spawn_process(start);
  ASSERT_TRUE(child) << child.error();
  size_t out = 0, largest = 0;
  std::string err;
  auto status = follow_child(
      *child, 4096,
      [&](std::string_view piece) {
        out += piece.size();
        largest = std::max(largest, piece.size());
      },
      [&](std::string_view piece) { err.append(piece); });
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 3);
  EXPECT_EQ(out, 500000u);
  EXPECT_LE(largest, 4096u);
  EXPECT_EQ(err.size(), 300004u);
  EXPECT_TRUE(err.ends_with("bye\n"));

  start.argv = {"sleep", "30"};
  auto sleeper = spawn_process(start);
  ASSERT_TRUE(sleeper) << sleeper.error();
  auto ended = follow_child(*sleeper, 4096, {}, {}, std::chrono::milliseconds(50));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_FALSE(ended->code);
  EXPECT_EQ(ended->signal, SIGKILL);
}

}  // namespace
}  // namespace orvy
