/*
 * Drives `reveal` and `open_known_page` through a TestApp whose opener records what it is asked to
 * open, so a test can check the kind of request and its target. Fixture points the work, output
 * and home folders into one temporary folder, and the tests build there the files, links and gaps
 * they need. Refusals are compared by their text, since the order of the checks decides which one
 * the user sees. The WrittenFolders test goes further and checks that three commands agree on
 * which folders Orvy writes to.
 */
#include "shell/reveal.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/app.h"
#include "host/opener.h"
#include "library/testdata/fixture_db.h"
#include "testing/harness.h"

namespace orvy::shell {
namespace {

namespace fs = std::filesystem;
using host::RecordingOpener;
using Kind = RecordingOpener::Request::Kind;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// The order of the members counts: the folder comes first because the variables are built from it,
// and the app comes after them so that it starts with them set.
struct Fixture {
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
  ScopedEnv home{"HOME", dir.path().string()};
  TestApp t;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  Fixture() { t.app().set_service<host::Opener>(opener); }

  // Only the temporary folder itself is resolved, so `rel` need not exist yet. The command hands
  // the opener canonical paths, and the expected ones must match even when the temporary folder
  // lies behind a link.
  fs::path real(const std::string& rel) const { return fs::canonical(dir.path()) / rel; }
  testing::CallOutcome reveal(const fs::path& path, std::optional<bool> nearest = std::nullopt) {
    Json args{{"path", path.string()}};
    if (nearest) args["nearest"] = *nearest;
    return t.call("reveal", args);
  }
  // The one request the last call made.
  std::pair<Kind, std::string> last() const {
    auto all = opener->requests();
    if (all.empty()) return {Kind::Open, "<none>"};
    return {all.back().kind, all.back().target};
  }
};

TEST(Reveal, FilesAreShownFoldersOpened) {
  Fixture f;
  write_file(f.dir / "out/p/cut.mp4", "v");
  fs::create_directories(f.dir / "work/media");
  ASSERT_TRUE(f.reveal(f.dir / "out/p/cut.mp4").ok());
  EXPECT_EQ(f.last(), std::pair(Kind::ShowInFolder, f.real("out/p/cut.mp4").string()));
  ASSERT_TRUE(f.reveal(f.dir / "work/media").ok());
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("work/media").string()));
  // ".." that resolves inside the work folder is fine.
  ASSERT_TRUE(f.reveal(f.dir / "work/media/../media").ok());
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("work/media").string()));
}

TEST(Reveal, OnlyInsideTheFoldersOrvyWritesTo) {
  Fixture f;
  fs::create_directories(f.dir / "out");
  fs::create_directories(f.dir / "work");
  write_file(f.dir / "secret/file.txt", "s");
  // The link lies in the output folder but its target does not. The check is made on the canonical
  // path, so the place of the target decides.
  fs::create_symlink(f.dir / "secret/file.txt", f.dir / "out/link.txt");
  const std::string outside = "That file is outside the folders Orvy writes to.";
  EXPECT_EQ(f.reveal(f.dir / "secret/file.txt").error_text(), outside);
  EXPECT_EQ(f.reveal(f.dir / "out/link.txt").error_text(), outside);
  EXPECT_EQ(f.reveal(f.dir / "out/../secret/file.txt").error_text(), outside);
  // This one does not exist, and existence is checked before the folder, so the answer differs
  // from the others.
  EXPECT_EQ(f.reveal(f.dir / "output-other").error_text(),
            (f.dir / "output-other").string() + " is no longer there.");
  EXPECT_TRUE(f.opener->requests().empty());
}

TEST(Reveal, NeitherFolderExistsRefusesEverything) {
  Fixture f;
  write_file(f.dir / "elsewhere.mp4", "x");
  EXPECT_EQ(f.reveal(f.dir / "elsewhere.mp4").error_text(), "That file is outside the folders Orvy writes to.");
}

TEST(Reveal, NearestFallsBackToAFolder) {
  Fixture f;
  fs::create_directories(f.dir / "out/project");
  // Without `nearest` a missing file is "no longer there".
  EXPECT_EQ(f.reveal(f.dir / "out/project/gone.mp4").error_text(),
            (f.dir / "out/project/gone.mp4").string() + " is no longer there.");
  EXPECT_EQ(f.reveal(f.dir / "out/project/gone.mp4", false).error_text(),
            (f.dir / "out/project/gone.mp4").string() + " is no longer there.");
  // With it, the folder that still holds it is opened.
  ASSERT_TRUE(f.reveal(f.dir / "out/project/gone.mp4", true).ok());
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("out/project").string()));
  // A missing folder below the output folder is not made: its nearest ancestor opens.
  ASSERT_TRUE(f.reveal(f.dir / "out/a/b/c", true).ok());
  // The search goes up from out/a/b/c through out/a/b and out/a, both missing, and stops at out.
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("out").string()));
  EXPECT_FALSE(fs::exists(f.dir / "out/a"));
}

TEST(Reveal, NearestMakesAMissingOutputFolder) {
  Fixture f;
  ASSERT_FALSE(fs::exists(f.dir / "out"));
  // The trailing slash must not hide that this is the output folder. Taken as some other missing
  // path, the search would pass the missing `out`, end at the temporary folder and be refused as
  // outside.
  ASSERT_TRUE(f.reveal(f.dir.path().string() + "/out/", true).ok()) ;
  EXPECT_TRUE(fs::is_directory(f.dir / "out"));
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("out").string()));
}

TEST(Reveal, OpenerFailureIsAnswered) {
  Fixture f;
  fs::create_directories(f.dir / "out");
  f.opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(f.reveal(f.dir / "out").error_text(), "The folder would not open. (No such file or directory (os error 2))");
}

// An output folder stored in settings before folders were checked (the home
// folder, a hidden folder of it) is none of the folders Orvy writes to: a file
// there is not revealed, not let into the web view by the list of cuts made,
// and a still's picture there is not moved. One that passes the check is.
TEST(WrittenFolders, AStoredOutputFolderCountsOnlyWhenItPassesTheCheck) {
  struct Case {
    const char* stored;  // below the home folder
    bool counts;
  } cases[] = {{"", false}, {".hidden", false}, {"Videos/Orvy", true}};
  // Each round gets its own folder and variables, so no case sees the files or settings of
  // another.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path home = fs::canonical(dir.path()) / "home";
    const fs::path work = dir.path() / "work";
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv work_env("ORVY_WORK_DIR", work.string());
    // With this variable unset, the folder comes from the settings.json written below.
    ScopedEnv output_env("ORVY_OUTPUT_DIR", std::nullopt);
    ScopedEnv profile_env("USERPROFILE", std::nullopt);
    // Joining `home` with an empty path would add a trailing slash, so the empty case uses `home`
    // itself.
    const fs::path output = std::string(c.stored).empty() ? home : home / c.stored;
    const fs::path project = output / "Lake day";
    fs::create_directories(work);
    write_file(work / "settings.json", Json{{"output_dir", output.string()}}.dump());
    write_file(project / "cut.mp4", "v");
    write_file(project / "still_03.jpg", "jpeg");
    testing::FixtureDb db(work / "orvy.db");
    db.exec(fmt::format(
        "INSERT INTO runs (id, file_hash, source_file, created_at, cut_path) VALUES (1, 'aa', '/a', 't', '{0}/cut.mp4');"
        "INSERT INTO stills (id, run_id, file_hash, frame_ms, output_path, chosen) VALUES "
        "(3, 1, 'aa', 100, '{0}/still_03.jpg', 1)",
        project.string()));
    TestApp t;
    auto opener = std::make_shared<RecordingOpener>();
    t.app().set_service<host::Opener>(opener);

    auto revealed = t.call("reveal", {{"path", (project / "cut.mp4").string()}});
    if (c.counts)
      EXPECT_TRUE(revealed.ok()) << c.stored << ": " << revealed.error_text();
    else
      EXPECT_EQ(revealed.error_text(), "That file is outside the folders Orvy writes to.") << c.stored;

    // Listing succeeds in every case; only the grant to the web view depends on the folder check.
    auto listed = t.call("cuts_made");
    ASSERT_TRUE(listed.ok()) << c.stored << ": " << listed.error_text();
    EXPECT_EQ(t.app().asset_scope().is_allowed(project / "cut.mp4"), c.counts) << c.stored;

    // The command succeeds either way. For Videos/Orvy the picture moves to `discarded` and the
    // row follows it; for the home folder and .hidden both the file and the stored path stay as
    // they were.
    ASSERT_TRUE(t.call("remove_still", {{"id", 3}}).ok()) << c.stored;
    const fs::path aside = project / "discarded" / "still_03.jpg";
    EXPECT_EQ(fs::exists(aside), c.counts) << c.stored;
    EXPECT_EQ(fs::exists(project / "still_03.jpg"), !c.counts) << c.stored;
    EXPECT_EQ(db.scalar("SELECT output_path FROM stills WHERE id = 3"),
              (c.counts ? aside : project / "still_03.jpg").string())
        << c.stored;
  }
}

TEST(OpenKnownPage, FixedPagesOnly) {
  Fixture f;
  struct Case {
    const char* which;
    const char* address;
  };
  for (auto c : {Case{"changelog", "https://orvy.app/changelog"},
                 Case{"google-access", "https://myaccount.google.com/connections"},
                 Case{"youtube-terms", "https://www.youtube.com/t/terms"},
                 Case{"stock-key", "https://pixabay.com/api/docs/"}}) {
    auto r = f.t.call("open_known_page", Json{{"which", c.which}});
    ASSERT_TRUE(r.ok()) << c.which;
    EXPECT_EQ(*r.value, nullptr);
    EXPECT_EQ(f.last(), std::pair(Kind::Open, std::string(c.address)));
  }
  // Names must match exactly, with no folding of case or trimming, and an address is not a name.
  // The count shows that no refused call reached the opener.
  size_t before = f.opener->requests().size();
  for (const char* which : {"Changelog", "changelog ", "https://evil.example", ""})
    EXPECT_EQ(f.t.call("open_known_page", Json{{"which", which}}).error_text(), "Orvy has no such page to open.");
  EXPECT_EQ(f.opener->requests().size(), before);
  // The opener's own error stands in the middle and the address at the end, so the user can still
  // get to the page by hand.
  f.opener->fail_with("Permission denied (os error 13)");
  EXPECT_EQ(f.t.call("open_known_page", Json{{"which", "changelog"}}).error_text(),
            "Orvy couldn't open your browser. (Permission denied (os error 13)). Copy this address into your "
            "browser: https://orvy.app/changelog");
}

}  // namespace
}  // namespace orvy::shell
