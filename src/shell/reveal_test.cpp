#include "shell/reveal.h"

#include <gtest/gtest.h>

#include "host/app.h"
#include "host/opener.h"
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

struct Fixture {
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  ScopedEnv output{"ORVY_OUTPUT_DIR", (dir.path() / "out").string()};
  ScopedEnv home{"HOME", dir.path().string()};
  TestApp t;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  Fixture() { t.app().set_service<host::Opener>(opener); }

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
  fs::create_symlink(f.dir / "secret/file.txt", f.dir / "out/link.txt");
  const std::string outside = "That file is outside the folders Orvy writes to.";
  EXPECT_EQ(f.reveal(f.dir / "secret/file.txt").error_text(), outside);
  EXPECT_EQ(f.reveal(f.dir / "out/link.txt").error_text(), outside);
  EXPECT_EQ(f.reveal(f.dir / "out/../secret/file.txt").error_text(), outside);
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
  EXPECT_EQ(f.last(), std::pair(Kind::Open, f.real("out").string()));
  EXPECT_FALSE(fs::exists(f.dir / "out/a"));
}

TEST(Reveal, NearestMakesAMissingOutputFolder) {
  Fixture f;
  ASSERT_FALSE(fs::exists(f.dir / "out"));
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
  size_t before = f.opener->requests().size();
  for (const char* which : {"Changelog", "changelog ", "https://evil.example", ""})
    EXPECT_EQ(f.t.call("open_known_page", Json{{"which", which}}).error_text(), "Orvy has no such page to open.");
  EXPECT_EQ(f.opener->requests().size(), before);
  f.opener->fail_with("Permission denied (os error 13)");
  EXPECT_EQ(f.t.call("open_known_page", Json{{"which", "changelog"}}).error_text(),
            "Orvy couldn't open your browser. (Permission denied (os error 13))");
}

}  // namespace
}  // namespace orvy::shell
