// A cut made by the real worker (<build>/pipeline/orvy) on a small generated
// video shows up in the library and in the list of cuts made, and its files
// may be loaded by the web view.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "core/process.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the fixture. The class exists to give these tests their own suite name, while
// dir_ and t_ come from RealWorkerFixture.
class MadeCut : public run::test::RealWorkerFixture {
 protected:
};

TEST_F(MadeCut, ListedInTheLibraryAndAmongTheCutsMade) {
  // The space in the name goes through the worker, the database and both listings, which must give
  // it back unchanged.
  fs::path video = dir_ / "videos/Beach day.mp4";
  // The video lasts 12 seconds, less than the 30 asked for below, so the run has to manage with a
  // source shorter than the wanted cut.
  auto made = testing::make_test_video(video, {.pictures = "testsrc2=size=320x240:rate=25:duration=12",
                                               .sound = "sine=frequency=440:duration=12",
                                               .preset = ""});
  ASSERT_TRUE(made) << made.error();
  // Taken from the file itself, so the listings are compared with a value that did not come from
  // the run.
  std::string hash = *fingerprint_file(video);

  auto r = t_.call("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                    {"stills", 2}, {"useApi", false}, {"fast", true}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The call can succeed while its value reports a run that did not, so both are checked before
  // the listings are read.
  ASSERT_EQ((*r.value)["ok"], true) << r.value->dump();

  auto library = t_.call("library");
  ASSERT_TRUE(library.ok()) << library.error_text();
  // An assertion rather than an expectation, because element 0 is read next.
  ASSERT_EQ(library.value->size(), 1u) << library.value->dump();
  const Json& project = (*library.value)[0];
  EXPECT_EQ(project["file_hash"], hash);
  EXPECT_EQ(project["name"], "Beach day.mp4");
  EXPECT_EQ(project["present"], true);
  EXPECT_EQ(project["run_count"], 1);
  EXPECT_EQ(project["made_cut"], true);
  EXPECT_GT(project["cut_seconds"].get<double>(), 0);

  auto cuts = t_.call("cuts_made");
  ASSERT_TRUE(cuts.ok()) << cuts.error_text();
  ASSERT_EQ(cuts.value->size(), 1u) << cuts.value->dump();
  const Json& cut = (*cuts.value)[0];
  EXPECT_EQ(cut["file_hash"], hash);
  EXPECT_EQ(cut["present"], true);
  EXPECT_EQ(cut["source_name"], "Beach day.mp4");
  ASSERT_TRUE(cut["cut_path"].is_string());
  fs::path cut_path = cut["cut_path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(cut_path));
  // canonical resolves links before the scope is asked, and throws when the file is missing, which
  // also fails the test.
  EXPECT_TRUE(t_.app().asset_scope().is_allowed(fs::canonical(cut_path)));
  if (cut["poster_path"].is_string()) {
    EXPECT_TRUE(t_.app().asset_scope().is_allowed(fs::canonical(cut["poster_path"].get<std::string>())));
  }
  EXPECT_GT(cut["clips"].get<int>(), 0);
  EXPECT_TRUE(cut["opens_at_s"].is_number());
}

}  // namespace
}  // namespace orvy::library
