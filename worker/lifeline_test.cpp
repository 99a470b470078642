// A worker ends with the application that started it: the real worker, busy
// on a download that never comes, is handed a lifeline; the test plays the
// application, whose death closes the lifeline's far end.
#include "lifeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "test_support.h"
#include "testing/loopback_http.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;

TEST(Lifeline, TheWorkerEndsWhenTheApplicationIsGone) {
  ScratchDir dir;
  std::promise<void> asked, release;
  auto released = release.get_future().share();
  orvy::testing::LoopbackHttp server([&](const std::string&, const std::string&) {
    asked.set_value();
    released.wait();
    return std::string("HTTP/1.1 404 X\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } let_go{release};

  ProcessOptions start;
  start.argv = {ORVY_WORKER_EXE, "fetch", server.url("/never.mp4")};
  start.env = current_environment();
  for (const char* e : {"ORVY_PROGRESS=off", "no_proxy=*", "NO_PROXY=*", "ORVY_LIFELINE_FD=3"}) start.env->push_back(e);
  start.env->push_back("ORVY_OUTPUT_DIR=" + (dir.path() / "out").string());
  start.env->push_back("ORVY_WORK_DIR=" + (dir.path() / "work").string());
  start.new_process_group = true;
  start.pipe_stdout = start.pipe_stderr = false;
  start.lifeline_fd = 3;
  auto worker = spawn_process(start);
  ASSERT_TRUE(worker) << worker.error();
  const pid_t pid = worker->pid();
  const int gone = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(gone, 0);
  asked.get_future().wait();  // busy: waiting for the site to answer

  { Child application_end = std::move(*worker); }  // closes as it would when the application dies
  pollfd p{.fd = gone, .events = POLLIN, .revents = 0};
  // Within the limit, before the stalled download would end it anyway; the
  // limit only ends a failing test.
  const bool ended = ::poll(&p, 1, 30'000) == 1;
  ::close(gone);
  if (!ended) ::killpg(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(ended) << "the worker lived on";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace orvy::worker
