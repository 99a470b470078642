#include "library/recents.h"

#include <gtest/gtest.h>

#include "library/testdata/fixture_db.h"
#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::Layout;
using testing::TestApp;

struct Work : testing::WorkInTemp {
  fs::path settings() const { return dir.path() / "settings.json"; }
};

Json opened(const std::string& hash, const std::string& path, double seconds) {
  return {{"fileHash", hash}, {"sourceFile", path}, {"durationS", seconds}};
}

TEST(NoteOpened, UpsertKeepsTheFirstOpening) {
  Work w;
  FixtureDb db(w.dir / "orvy.db");
  TestApp t;
  auto first = t.call("note_opened", opened("aa", "/v/old.mp4", 10));
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(*first.value, true);
  db.exec("UPDATE opened SET first_opened_at = '2000-01-01T00:00:00+00:00', last_opened_at = '2000-01-01T00:00:00+00:00'");
  auto second = t.call("note_opened", opened("aa", "/v/new.mp4", 12.5));
  EXPECT_EQ(*second.value, true);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM opened"), "1");
  EXPECT_EQ(db.scalar("SELECT source_file || ' ' || duration_s || ' ' || first_opened_at FROM opened"),
            "/v/new.mp4 12.5 2000-01-01T00:00:00+00:00");
  std::string last = db.scalar("SELECT last_opened_at FROM opened");
  EXPECT_NE(last, "2000-01-01T00:00:00+00:00");
  EXPECT_TRUE(last.ends_with("+00:00")) << last;
}

TEST(NoteOpened, FalseWithoutLibraryOrTable) {
  Work w;
  TestApp t;
  EXPECT_EQ(*t.call("note_opened", opened("aa", "/v.mp4", 1)).value, false);
  EXPECT_FALSE(fs::exists(w.dir / "orvy.db"));
  { FixtureDb db(w.dir / "orvy.db", Layout::BeforeCutEdits); }
  EXPECT_EQ(*t.call("note_opened", opened("aa", "/v.mp4", 1)).value, false);
  auto missing = t.call("note_opened", Json{{"fileHash", "aa"}, {"sourceFile", "/v.mp4"}});
  EXPECT_EQ(missing.error_text(),
            "invalid args `durationS` for command `note_opened`: command note_opened missing required key durationS");
}

TEST(HideRecents, AddsEachHashOnceAndWritesOnlyOnChange) {
  Work w;
  TestApp t;
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"aa", "bb", "aa"})}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, (std::vector<std::string>{"aa", "bb"}));
  auto before = fs::last_write_time(w.settings());
  fs::last_write_time(w.settings(), before - std::chrono::hours(1));
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"bb"})}}).ok());
  EXPECT_EQ(fs::last_write_time(w.settings()), before - std::chrono::hours(1));
}

TEST(RestoreRecents, DeletedProjectsComeBackOnlyWhenSetUpAgain) {
  Work w;
  settings::Settings s;
  s.hidden_recents = {"aa", "dd", "bb", "aa"};
  s.forgotten["dd"] = {.runs_through = 4, .labels_through = 2, .at = "t"};
  ASSERT_TRUE(settings::write_settings(s));
  TestApp t;

  // An ordinary project leaves the list, every occurrence of it.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"aa"})}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, (std::vector<std::string>{"dd", "bb"}));

  // A deleted one stays hidden, and nothing is written.
  auto stamp = fs::last_write_time(w.settings()) - std::chrono::hours(1);
  fs::last_write_time(w.settings(), stamp);
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", nullptr}}).ok());
  EXPECT_EQ(fs::last_write_time(w.settings()), stamp);

  // Set up again: it comes back, its forgotten runs stay forgotten.
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", true}}).ok());
  auto after = settings::load_settings();
  EXPECT_EQ(after.hidden_recents, std::vector<std::string>{"bb"});
  EXPECT_EQ(after.forgotten["dd"], (settings::Forgotten{.runs_through = 4, .labels_through = 2, .at = "t", .set_up_again = true}));

  // From now on it hides and unhides like any project.
  ASSERT_TRUE(t.call("hide_recents", Json{{"fileHashes", Json::array({"dd"})}}).ok());
  ASSERT_TRUE(t.call("restore_recents", Json{{"fileHashes", Json::array({"dd"})}, {"setUp", false}}).ok());
  EXPECT_EQ(settings::load_settings().hidden_recents, std::vector<std::string>{"bb"});
}

TEST(Recents, BrokenSettingsAreLeftAlone) {
  Work w;
  testing::write_file(w.settings(), "{\"use_api\": null}");
  TestApp t;
  for (const char* command : {"restore_recents", "hide_recents"}) {
    auto r = t.call(command, Json{{"fileHashes", Json::array()}});
    EXPECT_TRUE(r.error_text().starts_with("Your settings file could not be read (")) << r.error_text();
    EXPECT_EQ(testing::read_file(w.settings()), "{\"use_api\": null}");
  }
}

}  // namespace
}  // namespace orvy::library
