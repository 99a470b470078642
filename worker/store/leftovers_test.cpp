// What a worker killed partway through a render leaves, and how the next
// worker to start clears it: with the real worker, whose ffmpeg is a stand-in
// that runs the real one and then holds still once a render's file is written,
// so the kill always lands in the middle of the render.
#include "store/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "media_tools.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) out.push_back(fs::relative(it->path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

bool wait_for_file(const fs::path& p) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // ends a failing test only
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Leftovers, ARenderKilledPartwayIsClearedAtTheNextStart) {
  struct Case {
    const char* what;
    const char* at;    // the moments, by --at
    const char* held;  // the stand-in holds once it has written a file whose name has this in it
  } cases[] = {
      {"a cut of many moments, its pictures and sound made apart", "3,9,15,21,27", "pictures.mp4"},
      {"a cut rendered in one go", "15", ".orvy-part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const fs::path work = dir.path() / "work", out = dir.path() / "out", tools = dir.path() / "tools";
    auto video = testing::make_video(dir.path() / "Walk.mp4", "testsrc2=s=320x180:r=25:d=30", "sine=frequency=440:duration=30");
    auto ffmpeg = find_media_tool("ffmpeg");
    auto ffprobe = find_media_tool("ffprobe");
    ASSERT_TRUE(ffmpeg && ffprobe);
    fs::create_directories(tools);
    fs::create_symlink(*ffprobe, tools / "ffprobe");
    {
      std::ofstream stand_in(tools / "ffmpeg");
      stand_in << fmt::format(
          "#!/bin/sh\n'{}' \"$@\"; code=$?\n"
          "case \"$*\" in *{}*) touch '{}'; exec sleep 600;; esac\nexit $code\n",
          ffmpeg->string(), c.held, (dir.path() / "held").string());
    }
    ::chmod((tools / "ffmpeg").c_str(), 0755);
    std::vector<std::string> env = {"ORVY_WORK_DIR=" + work.string(), "ORVY_OUTPUT_DIR=" + out.string(),
                                    "ORVY_PROGRESS=off", "HOME=" + dir.path().string(),
                                    "ORVY_FFMPEG_DIR=" + tools.string()};

    ProcessOptions start;
    start.argv = {ORVY_WORKER_EXE, "process",     video.string(), "--only-manual", "--at", c.at, "--duration",
                  "25s",           "--stills", "0"};
    start.env = current_environment();
    start.env->insert(start.env->end(), env.begin(), env.end());
    start.new_process_group = true;
    auto worker = spawn_process(start);
    ASSERT_TRUE(worker) << worker.error();
    const bool held = wait_for_file(dir.path() / "held");
    worker->kill(/*group=*/true);
    ASSERT_TRUE(worker->wait());
    ASSERT_TRUE(held) << worker->pid();

    // Nothing hidden beside the user's files: the parts were made in the work folder.
    for (const auto& f : files_below(out)) EXPECT_NE(fs::path(f).filename().string().front(), '.') << f;
    EXPECT_FALSE(files_below(work / "cache" / "scratch").empty());

    auto next = testing::run_worker({"library"}, env);
    ASSERT_EQ(next.status.code, 0) << next.err;
    for (const auto& f : files_below(out)) EXPECT_EQ(f.find(".orvy-part"), std::string::npos) << f;
    for (const auto& f : files_below(work / "cache" / "scratch")) EXPECT_EQ(f, ".lock");
  }
}

}  // namespace
}  // namespace orvy::worker
