/*
 * Runs the worker with recut requests that must fail and checks the exit code and the sentence
 * each one gives, all against one scratch work folder.
 */
#include "test_support.h"

namespace orvy::worker {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

TEST(RecutVerb, RefusesWhatItCannotMake) {
  ScratchDir dir;
  const std::vector<std::string> env = {"ORVY_WORK_DIR=" + (dir.path() / "work").string(), "ORVY_PROGRESS=json"};
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  // Code 2 is for arguments that cannot be read, 1 for a well-formed request whose cut is not in
  // the library: "-4" parses as a number, so it gets 1 where "4x" gets 2.
  const Case cases[] = {
      {{"recut"}, 2, "Tell Orvy which cut to make again: recut <run_id> [--look JSON]."},
      {{"recut", "4x"}, 2, "\"4x\" is not a cut's number."},
      {{"recut", "4", "--fast"}, 2, "recut does not know \"--fast\"."},
      {{"recut", "4", "--look"}, 2, "--look needs the look as JSON."},
      {{"recut", "4", "--look", "[1]"}, 2, "--look needs the look as a JSON object."},
      {{"recut", "-4"}, 1, "There is no cut -4 in Orvy's library."},
      {{"recut", "99", "--look", "{\"frame\":\"fit\"}"}, 1, "There is no cut 99 in Orvy's library."},
  };
  for (const auto& c : cases) {
    auto run = testing::run_worker(c.args, env);
    EXPECT_EQ(run.status.code, c.code) << c.args.back();
    // A substring is enough, since the output may hold more than the sentence.
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.args.back() << ": " << run.out;
  }
}

}  // namespace
}  // namespace orvy::worker
