// A project made by the real worker (<build>/pipeline/orvy) on a small
// generated video: its cut renamed, the project renamed and then deleted,
// with every stored path still naming a file on disk after each step.
#include <gtest/gtest.h>

#include "core/process.h"
#include "library/library_db.h"
#include "run/run_test_support.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;

class RealProject : public run::test::WorkerFixture {
 protected:
  RealProject() {
    t_.app().set_service<places::AppLocation>(std::make_shared<run::test::FixedLocation>(
        places::layout_for_executable(fs::path(ORVY_BUILD_DIR) / "orvy-app")));
  }
  void SetUp() override {
    if (!fs::exists(fs::path(ORVY_BUILD_DIR) / "pipeline/orvy"))
      GTEST_FAIL() << "build the worker first: cmake --build <build> --target orvy";
  }

  // Every path the library stores for runs and stills, each with whether it exists.
  std::vector<std::string> stored_paths() {
    std::vector<std::string> out;
    LibraryOpen opened = open_library_db();
    EXPECT_EQ(opened.state(), LibraryOpen::State::Connected);
    if (opened.state() != LibraryOpen::State::Connected) return out;
    auto stmt = opened.db().prepare(
        "SELECT cut_path FROM runs WHERE cut_path IS NOT NULL UNION ALL SELECT output_dir FROM runs WHERE output_dir "
        "IS NOT NULL UNION ALL SELECT output_path FROM stills WHERE output_path IS NOT NULL");
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step()) out.push_back(*stmt->text(0));
    return out;
  }
  void expect_stored_paths_exist() {
    auto paths = stored_paths();
    EXPECT_FALSE(paths.empty());
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  }
};

TEST_F(RealProject, RenameTheCutThenTheProjectThenDeleteIt) {
  fs::path video = dir_ / "videos/Beach day.mp4";
  fs::create_directories(video.parent_path());
  ProcessOptions make;
  make.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=320x240:rate=25:duration=12", "-f", "lavfi", "-i", "sine=frequency=440:duration=12",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()};
  auto made = run_captured(make);
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  auto r = t_.call("run_pipeline", {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                                    {"stills", 2}, {"useApi", false}, {"fast", true}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ((*r.value)["ok"], true) << r.value->dump();
  auto cuts = t_.call("cuts_made");
  ASSERT_TRUE(cuts.ok() && cuts.value->size() == 1u) << cuts.error_text();
  const std::string hash = (*cuts.value)[0]["file_hash"];
  const fs::path old_cut = (*cuts.value)[0]["cut_path"].get<std::string>();

  auto renamed = t_.call("rename_cut", {{"fileHash", hash}, {"name", "Sunny: best bits"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_text();
  const fs::path new_cut = renamed.value->get<std::string>();
  EXPECT_EQ(new_cut.stem(), "Sunny- best bits");
  EXPECT_TRUE(fs::is_regular_file(new_cut));
  EXPECT_FALSE(fs::exists(old_cut));
  expect_stored_paths_exist();
  auto listed = t_.call("cuts_made");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed.value)[0]["cut_path"], new_cut.string());

  auto project = t_.call("rename_project", {{"fileHash", hash}, {"name", "Summer"}});
  ASSERT_TRUE(project.ok()) << project.error_text();
  EXPECT_EQ((*project.value)["name"], "Summer");
  // The worker's project folder holds only this project's results, so it moves.
  EXPECT_EQ((*project.value)["moved"], true) << project.value->dump();
  EXPECT_EQ((*project.value)["note"], nullptr);
  EXPECT_FALSE(fs::exists(new_cut));
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "Summer"));
  expect_stored_paths_exist();
  auto library = t_.call("library");
  ASSERT_TRUE(library.ok() && library.value->size() == 1u);
  EXPECT_EQ((*library.value)[0]["name"], "Summer");

  const auto made_paths = stored_paths();
  auto deleted = t_.call("delete_project", {{"fileHash", hash}, {"trashMade", true}});
  ASSERT_TRUE(deleted.ok()) << deleted.error_text();
  EXPECT_EQ((*deleted.value)["copies_kept"], false);
  EXPECT_GT((*deleted.value)["left_files"].get<int>(), 0) << deleted.value->dump();
  EXPECT_TRUE((*deleted.value)["trash_note"].is_string()) << deleted.value->dump();
  for (const auto& p : made_paths) EXPECT_TRUE(fs::exists(p)) << p;  // what it made stays
  EXPECT_FALSE(fs::exists(dir_ / "work" / "media" / hash));
  auto after = t_.call("library");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.value->empty()) << after.value->dump();
}

}  // namespace
}  // namespace orvy::library
