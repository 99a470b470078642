// Projects made by the real worker (<build>/pipeline/orvy) on a small
// generated video: cuts and projects renamed, later cuts made and projects
// deleted, with every stored path still naming a file on disk after each step.
#include <gtest/gtest.h>

#include <set>

#include "core/hash.h"
#include "core/process.h"
#include "library/library_db.h"
#include "library/testdata/fixture_db.h"
#include "run/run_test_support.h"
#include "testing/test_video.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;

class RealProject : public run::test::RealWorkerFixture {
 protected:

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
  // A 12-second test picture with a tone, made by ffmpeg.
  void make_video(const fs::path& video) {
    auto made = testing::make_test_video(video, {.pictures = "testsrc2=size=320x240:rate=25:duration=12",
                                                 .sound = "sine=frequency=440:duration=12",
                                                 .preset = ""});
    ASSERT_TRUE(made) << made.error();
  }
  Json make_cut(const fs::path& video, std::optional<std::string> file_hash = std::nullopt) {
    Json args = {{"paths", {video.string()}}, {"duration", "30s"}, {"preset", "auto"},
                 {"stills", 2},                {"useApi", false},  {"fast", true}};
    if (file_hash) args["fileHash"] = *file_hash;
    auto r = t_.call("run_pipeline", args);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.value_or(Json());
  }
  // Makes `video` and its cut, and answers the one cut cuts_made then lists;
  // null, with the test failed, when there is not exactly one.
  Json first_cut(const fs::path& video) {
    make_video(video);
    if (HasFatalFailure()) return nullptr;
    Json made = make_cut(video);
    EXPECT_EQ(made["ok"], true) << made.dump();
    auto cuts = t_.call("cuts_made");
    EXPECT_TRUE(cuts.ok() && cuts.value->size() == 1u) << cuts.error_text();
    if (!cuts.ok() || cuts.value->size() != 1u) return nullptr;
    return (*cuts.value)[0];
  }
  void expect_stored_paths_exist() {
    auto paths = stored_paths();
    EXPECT_FALSE(paths.empty());
    for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  }
};

TEST_F(RealProject, RenameTheCutThenTheProjectThenDeleteIt) {
  const Json first = first_cut(dir_ / "videos/Beach day.mp4");
  ASSERT_FALSE(first.is_null());
  const std::string hash = first["file_hash"];
  const fs::path old_cut = first["cut_path"].get<std::string>();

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

TEST_F(RealProject, LaterCutsOfARenamedProjectGoToItsFolder) {
  // The worker names the project's folder as the application cleans names.
  fs::path video = dir_ / "videos/Trip: 2024.mp4";
  ASSERT_NO_FATAL_FAILURE(make_video(video));
  Json first = make_cut(video);
  ASSERT_EQ(first["ok"], true) << first.dump();
  auto cuts = t_.call("cuts_made");
  ASSERT_TRUE(cuts.ok() && cuts.value->size() == 1u) << cuts.error_text();
  const std::string hash = (*cuts.value)[0]["file_hash"];
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "Trip- 2024"));

  // The new name's folder is taken by one of the user's, so the project
  // moves to a numbered folder: the recorded folder, not the name, says
  // where later cuts go.
  fs::create_directories(dir_ / "out" / "Beach- day");
  auto renamed = t_.call("rename_project", {{"fileHash", hash}, {"name", "Beach: day"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_text();
  EXPECT_EQ((*renamed.value)["moved"], true) << renamed.value->dump();
  const fs::path folder = dir_ / "out" / "Beach- day (2)";
  ASSERT_TRUE(fs::is_directory(folder));

  Json second = make_cut(video, hash);
  ASSERT_EQ(second["ok"], true) << second.dump();
  auto listed = t_.call("cuts_made");
  ASSERT_TRUE(listed.ok() && listed.value->size() == 2u) << listed.error_text();
  for (const auto& cut : *listed.value) {
    const fs::path cut_path = cut["cut_path"].get<std::string>();
    EXPECT_EQ(cut_path.parent_path().parent_path().filename(), "Beach- day (2)") << cut_path;
  }
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(dir_ / "out")) folders.insert(entry.path().filename().string());
  EXPECT_EQ(folders, (std::set<std::string>{"Beach- day", "Beach- day (2)"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "out" / "Beach- day"));

  // One folder still holds the whole project, so the next rename moves it.
  auto again = t_.call("rename_project", {{"fileHash", hash}, {"name", "Summer"}});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ((*again.value)["moved"], true) << again.value->dump();
  EXPECT_EQ((*again.value)["note"], nullptr);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "Summer" / "Highlight cut"));
  expect_stored_paths_exist();
}

// Nothing of the user's moves with what Orvy made. A run does not take over
// the user's own folder of the project's name; files of theirs that share
// the cut's name keep their names when the cut is renamed; and a project
// folder holding files of theirs keeps its name when the project is
// renamed, with a note that says which.
TEST_F(RealProject, TheUsersOwnFilesStayWhereAndAsTheyAre) {
  const fs::path theirs = dir_ / "out" / "Beach day";
  testing::write_file(theirs / "notes.txt", "the user's");
  const Json first = first_cut(dir_ / "videos/Beach day.mp4");
  ASSERT_FALSE(first.is_null());
  const std::string hash = first["file_hash"];
  const fs::path cut = first["cut_path"].get<std::string>();
  const fs::path project = dir_ / "out" / "Beach day (2)";
  EXPECT_EQ(cut, project / "Highlight cut" / "Beach day.mp4");
  EXPECT_EQ(testing::read_file(theirs / "notes.txt"), "the user's");

  const std::vector<fs::path> users = {project / "Highlight cut" / "Beach day.en.srt",
                                       project / "Highlight cut" / "Beach day.my notes.txt",
                                       project / "Stills" / "Beach day_still9 favourite.jpg"};
  for (const auto& f : users) testing::write_file(f, "the user's");
  auto renamed = t_.call("rename_cut", {{"fileHash", hash}, {"name", "Sunny"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_text();
  EXPECT_EQ(renamed.value->get<std::string>(), (project / "Highlight cut" / "Sunny.mp4").string());
  EXPECT_TRUE(fs::is_regular_file(project / "Highlight cut" / "Sunny.srt"));
  for (const auto& f : users) EXPECT_EQ(testing::read_file(f), "the user's") << f;
  expect_stored_paths_exist();

  auto moved = t_.call("rename_project", {{"fileHash", hash}, {"name", "Summer"}});
  ASSERT_TRUE(moved.ok()) << moved.error_text();
  EXPECT_EQ((*moved.value)["moved"], false) << moved.value->dump();
  EXPECT_EQ((*moved.value)["note"],
            "The name is saved. Its old folder has files Orvy didn't make in it too (Highlight cut/Beach day.en.srt, "
            "Highlight cut/Beach day.my notes.txt and Stills/Beach day_still9 favourite.jpg), so it stays as it is.");
  EXPECT_TRUE(fs::is_regular_file(project / "Highlight cut" / "Sunny.mp4"));
  for (const auto& f : users) EXPECT_EQ(testing::read_file(f), "the user's") << f;
  expect_stored_paths_exist();
}

// An output folder written into settings.json without the folder check (by
// hand, an older version, a synced file), here the home folder, is never
// written to: the run goes to the default folder, which renaming the
// project then works in.
TEST_F(RealProject, AStoredOutputFolderTheCheckRefusesIsNeverWrittenTo) {
  testing::ScopedEnv no_out("ORVY_OUTPUT_DIR", std::nullopt), no_profile("USERPROFILE", std::nullopt),
      no_config("XDG_CONFIG_HOME", std::nullopt);
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  testing::write_file(dir_ / "work" / "settings.json", Json{{"output_dir", home.string()}}.dump());
  const Json first = first_cut(dir_ / "videos/trip.mp4");
  ASSERT_FALSE(first.is_null());
  const fs::path fallback = home / "Videos" / "Orvy";
  EXPECT_EQ(first["cut_path"], (fallback / "trip" / "Highlight cut" / "trip.mp4").string());
  EXPECT_FALSE(fs::exists(home / "trip"));
  const std::string hash = first["file_hash"];
  auto renamed = t_.call("rename_project", {{"fileHash", hash}, {"name", "Summer"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error_text();
  EXPECT_EQ((*renamed.value)["moved"], true) << renamed.value->dump();
  EXPECT_TRUE(fs::is_directory(fallback / "Summer" / "Highlight cut"));
  EXPECT_FALSE(fs::exists(home / "Summer"));
  expect_stored_paths_exist();
}

// A first video opened on a fresh computer is a project before anything is
// made of it: the worker makes the library the opening is recorded in. A
// library from before openings were recorded is brought up to date the same way.
TEST_F(RealProject, AVideoOpenedBeforeAnyRunIsListed) {
  const fs::path db = dir_ / "work" / "orvy.db";
  ASSERT_FALSE(fs::exists(db));
  const fs::path beach = dir_ / "Beach day.mp4", park = dir_ / "Park.mp4";
  for (const auto& [video, seconds] : {std::pair{beach, 2}, std::pair{park, 1}}) {
    auto made = testing::make_test_video(
        video, {.pictures = fmt::format("testsrc2=s=64x48:r=10:d={}", seconds), .options = {"-threads", "4"}});
    ASSERT_TRUE(made) << made.error();
  }
  auto noted = t_.call("note_opened", {{"fileHash", fingerprint_file(beach).value()}, {"sourceFile", beach.string()}, {"durationS", 2.0}});
  ASSERT_TRUE(noted.ok()) << noted.error_text();
  EXPECT_EQ(*noted.value, true);
  auto library = t_.call("library");
  ASSERT_TRUE(library.ok() && library.value->size() == 1u) << library.error_text();
  EXPECT_EQ((*library.value)[0]["file_name"], "Beach day.mp4");
  EXPECT_NEAR((*library.value)[0]["duration_s"].get<double>(), 2.0, 0.05);

  fs::remove(db);
  { testing::FixtureDb old(db, testing::Layout::BeforeCutEdits); }
  auto again = t_.call("note_opened", {{"fileHash", fingerprint_file(park).value()}, {"sourceFile", park.string()}, {"durationS", 1.0}});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(*again.value, true);
  auto listed = t_.call("library");
  ASSERT_TRUE(listed.ok() && listed.value->size() == 1u) << listed.error_text();
  EXPECT_EQ((*listed.value)[0]["file_name"], "Park.mp4");
}

}  // namespace
}  // namespace orvy::library
