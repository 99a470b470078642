// The share verb packing logs and recent runs for feedback.
#include <gtest/gtest.h>

#include <fstream>

#include "files.h"
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::make_video;
using testing::run_worker;
using testing::ScratchDir;
namespace fs = std::filesystem;

// Runs the worker on a generated three-second video so that the work folder holds one run, plants
// a log and a file that is not a log, then reads back the pack that share wrote. The process run
// must come first, since share only reads what earlier runs left behind.
TEST(Share, PacksLogsAndRunsIntoTheWorkFolder) {
  ScratchDir dir;
  const fs::path work = dir.path() / "work";
  std::vector<std::string> env = {"ORVY_WORK_DIR=" + work.string(), "ORVY_OUTPUT_DIR=" + (dir.path() / "out").string(),
                                  "ORVY_PROGRESS=json"};
  auto video = make_video(dir.path() / "Secret place.mp4", "testsrc2=s=320x180:r=25:d=3", "sine=duration=3");
  // The full video path and the look-for text give the checks below something to catch if share
  // let them through.
  ASSERT_EQ(run_worker({"process", video.string(), "--duration", "2s", "--look-for", "my keys"}, env).status.code, 0);
  fs::create_directories(work / "logs");
  std::string log;
  // Against a limit of 300, these 400 lines leave 101 to 400, the first and last lines checked
  // below.
  for (int i = 1; i <= 400; ++i) log += "line " + std::to_string(i) + "\n";
  { std::ofstream(work / "logs" / "worker.log") << log; }
  { std::ofstream(work / "logs" / "notes.txt") << "not a log"; }

  auto run = run_worker({"share"}, env);
  ASSERT_EQ(run.status.code, 0) << run.err;
  auto answer = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << run.out;
  fs::path pack_path = answer["path"].get<std::string>();
  EXPECT_EQ(pack_path.parent_path(), work / "feedback");
  EXPECT_EQ(run.events().back()["stage"], "done");
  EXPECT_EQ(run.events().back()["path"], pack_path.string());
  auto pack = nlohmann::json::parse(*read_whole_file(pack_path));
  // notes.txt lies in the same folder, so a count of one also proves the extension filter.
  ASSERT_EQ(pack["logs"].size(), 1u);
  auto tail = pack["logs"][0]["tail"].get<std::string>();
  EXPECT_TRUE(tail.starts_with("line 101\n")) << tail.substr(0, 20);
  EXPECT_TRUE(tail.ends_with("line 400\n"));
  ASSERT_EQ(pack["runs"].size(), 1u);
  EXPECT_EQ(pack["runs"][0]["source_name"], "Secret place.mp4");
  EXPECT_EQ(pack["runs"][0]["settings"]["sources"], nlohmann::json::array({"Secret place.mp4"}));
  EXPECT_FALSE(pack["runs"][0]["settings"].contains("look_for"));
  EXPECT_EQ(pack.dump().find(dir.path().string()), std::string::npos);  // no full paths leave
}

}  // namespace
}  // namespace orvy::worker
