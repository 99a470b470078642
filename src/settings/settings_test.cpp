/*
 * Checks how settings.json is read, migrated, written and updated, each test working in a
 * temporary folder that ORVY_WORK_DIR points into. Two readers are compared throughout:
 * load_settings gives defaults when the file is unusable, while read_settings_for_update returns
 * an error, so that update_settings can stop before it touches the file. Several tests write raw
 * text, read it through both, then look at the bytes on disk. The environment must be set before
 * the first settings call, since the path comes from it. Exact messages, column numbers and the
 * key count are part of what is checked, so a new field or wording shows up here.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "testing/harness.h"

namespace orvy::settings {
namespace {

using orvy::testing::read_file;
using orvy::testing::ScopedEnv;
using orvy::testing::TempDir;
using orvy::testing::write_file;

// A work folder of its own for each test.
struct WorkFolder {
  // Must stay the first member: the two variables below are initialised from its path, and members
  // are destroyed in reverse, so the environment guards go before the folder does.
  TempDir dir;
  ScopedEnv work{"ORVY_WORK_DIR", dir.path().string()};
  ScopedEnv home{"HOME", (dir.path() / "home").string()};
  std::filesystem::path file() const { return dir.path() / "settings.json"; }
};

TEST(SettingsFile, NoFileGivesNewInstallationValues) {
  WorkFolder w;
  // Both results are copied into the list before the loop body runs, so neither reader can profit
  // from something the checks did in between.
  for (const Settings& s : {load_settings(), *read_settings_for_update()}) {
    EXPECT_EQ(s.default_joins, "fade");
    EXPECT_FALSE(s.onboarded);
    EXPECT_TRUE(s.pace_auto_offered);
    EXPECT_EQ(s.default_stills, 12u);
    EXPECT_EQ(s.clip_style, default_clip_style());
    EXPECT_EQ(s.advanced, default_advanced());
  }
  // Reading must not create the file: its absence is what marks a new installation, and an empty
  // object in its place gives other values, as the next test shows.
  EXPECT_FALSE(std::filesystem::exists(w.file()));
}

// A file that exists but lacks keys belongs to an existing installation, so the fallbacks differ
// from those with no file: joins are "cut" instead of "fade", and onboarded is true instead of
// false.
TEST(SettingsFile, EmptyObjectTakesMissingValuesAndWritesEveryKey) {
  WorkFolder w;
  write_file(w.file(), "{}");
  Settings s = load_settings();
  EXPECT_EQ(s.default_joins, "cut");
  EXPECT_TRUE(s.onboarded);
  EXPECT_TRUE(s.pace_auto_offered);  // after the migration
  EXPECT_EQ(s.default_pace, "auto");
  ASSERT_TRUE(write_settings(s));
  Json written = Json::parse(read_file(w.file()));
  // Counts the top-level keys, all of them written although the input had none. Adding or removing
  // a stored field changes this number.
  EXPECT_EQ(written.size(), 29u);
  // Checks file order, which Json keeps: sorted by name, "use_api" would come after
  // "project_styles".
  EXPECT_EQ(written.begin().key(), "anthropic_api_key");
  EXPECT_EQ((--written.end()).key(), "project_styles");
}

TEST(SettingsFile, FirstWriteCreatesTheWorkFolder) {
  TempDir dir;
  // Neither "a" nor "a/b" exists yet, so the write has to create both levels.
  ScopedEnv work("ORVY_WORK_DIR", (dir.path() / "a" / "b").string());
  ASSERT_TRUE(write_settings(default_settings()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "a" / "b" / "settings.json"));
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "a" / "b"),
                          std::filesystem::directory_iterator()), 1);
}

// A stored "standard" becomes "auto" once, while pace_auto_offered is missing or false. With the
// flag already true, "standard" is the user's own choice and stays; "slow" stays in either case.
// The flag ends up true in all three rows, which keeps the change from happening again.
TEST(SettingsFile, PaceMigration) {
  struct Case {
    const char* text;
    const char* pace;
  } cases[] = {
      {R"({"default_pace": "standard"})", "auto"},
      {R"({"default_pace": "standard", "pace_auto_offered": true})", "standard"},
      {R"({"default_pace": "slow", "pace_auto_offered": false})", "slow"},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so no row sees the file, or a kept reading of it, from the row
    // before.
    WorkFolder w;
    write_file(w.file(), c.text);
    Settings s = load_settings();
    EXPECT_EQ(s.default_pace, c.pace) << c.text;
    EXPECT_TRUE(s.pace_auto_offered) << c.text;
  }
}

TEST(SettingsFile, ClipStyleMigrationOnReadOnly) {
  WorkFolder w;
  std::string text =
      R"({"clip_style": {"length": "short", "caption_place": "bottom", "language": "pt", "format": "source",)"
      R"( "captions": "subtitle"}})";
  write_file(w.file(), text);
  for (const Settings& s : {load_settings(), *read_settings_for_update()}) {
    EXPECT_EQ(s.clip_style.length, "60s");
    EXPECT_EQ(s.clip_style.caption_place, "lower");
    EXPECT_EQ(s.clip_style.language, "");
    EXPECT_EQ(s.clip_style.format, "16:9");
    EXPECT_EQ(s.clip_style.captions, "plain");
  }
  EXPECT_EQ(read_file(w.file()), text);  // the file keeps the old values until the next write

  // Calls the migration directly for the other old values. "Short" with a capital comes back
  // unchanged, because names are matched by exact case and an unknown one is left as it is.
  ClipStyle style;
  for (auto [from, to] : {std::pair{"medium", "90s"}, {"long", "90s"}, {"any", "90s"}, {"Short", "Short"}}) {
    style.length = from;
    migrate_clip_style(style);
    EXPECT_EQ(style.length, to);
  }
  style.caption_place = "top";
  migrate_clip_style(style);
  EXPECT_EQ(style.caption_place, "middle");
}

TEST(SettingsFile, BrokenFilesAreRefusedWithPosition) {
  // Columns count from 1. For a wrong scalar they give its last character: in {"use_api": null}
  // the word null covers columns 13 to 16, hence 16. For a wrong array they give the place before
  // its bracket: in {"project_kits": []} the bracket is at 18 and the message says 17, and a bare
  // [] gives 0.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"use_api": null})", "invalid type: null, expected a boolean at line 1 column 16"},
      {R"({"default_stills": 12.0})", "invalid type: floating point `12.0`, expected u32 at line 1 column 23"},
      {R"({"default_stills": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"default_stills": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {"{\n  \"forgotten\": {\"ab\": {\"runs_through\": 3.5}}\n}",
       "invalid type: floating point `3.5`, expected i64 at line 2 column 42"},
      {R"({"use_api": true, "use_api": false})", "duplicate field `use_api` at line 1 column 27"},
      {R"({"use_api": true,})", "trailing comma at line 1 column 18"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"use_api": true)", "EOF while parsing an object at line 1 column 16"},
      {R"({"clip_style": "x"})", "invalid type: string \"x\", expected struct ClipStyle at line 1 column 18"},
      {R"({"advanced": {"vary": null}})", "invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"hidden_recents": [1]})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"project_kits": []})", "invalid type: sequence, expected a map at line 1 column 17"},
      {R"([])", "invalid type: sequence, expected struct Settings at line 1 column 0"},
      {R"({"unknown": [1, 2,]})", "trailing comma at line 1 column 19"},
      {R"({"seen_version": "a\qb"})", "invalid escape at line 1 column 21"},
  };
  for (const auto& c : cases) {
    WorkFolder w;
    write_file(w.file(), c.text);
    auto parsed = parse_settings(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
    // The reader for updates wraps the parser's message in a sentence for the user; the parser's
    // own text must come through unchanged inside it.
    auto r = read_settings_for_update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Your settings file could not be read (" + c.message + "), so it was left alone.");
    // load_settings reports nothing and falls back to the defaults, so a caller that means to
    // write must use the reader above, or it would take defaults for the user's values.
    EXPECT_EQ(load_settings(), [] {
      Settings d = default_settings();
      return d;
    }()) << c.text;
  }
}

TEST(SettingsFile, WhatReadsFine) {
  // Blank lines after the closing brace, unknown keys with any value, a
  // repeated map key (the last one wins), integers at their limits.
  std::string text =
      "{\"x\": {\"deep\": [null, true, -0.5e3, \"\\u00e9\\ud83d\\ude00\"]},\n"
      " \"default_stills\": 4294967295,\n"
      " \"forgotten\": {\"ab\": {\"runs_through\": 1}, \"ab\": {\"runs_through\": -9223372036854775808,"
      " \"labels_through\": 9223372036854775807, \"at\": \"t\", \"set_up_again\": true}},\n"
      " \"advanced\": {\"lead_in\": 2, \"lead_out\": null, \"fade_length\": -1.25}}\n\n \r\t";
  auto s = parse_settings(text);
  ASSERT_TRUE(s) << s.error();
  // The largest u32 is accepted; one more, 4294967296, is refused in the test above.
  EXPECT_EQ(s->default_stills, 4294967295u);
  ASSERT_EQ(s->forgotten.size(), 1u);
  // The later "ab" replaces the earlier one whole, so its runs_through of 1 is gone. A repeated
  // key is fine in a map, while a repeated named field such as use_api is an error.
  EXPECT_EQ(s->forgotten["ab"], (Forgotten{INT64_MIN, INT64_MAX, "t", true}));
  // An integer is accepted where a decimal is stored, and null means "not set" for an optional
  // number, though it is refused for a boolean.
  EXPECT_EQ(s->advanced.lead_in, 2.0);
  EXPECT_FALSE(s->advanced.lead_out);
  EXPECT_EQ(s->advanced.fade_length, -1.25);
}

TEST(SettingsFile, WrittenLayout) {
  WorkFolder w;
  Settings s = default_settings();
  s.seen_version = "a\tb\xC3\xA9/\x01";
  // Inserted as b then a, and expected as a then b, so the file's order does not depend on the
  // order of insertion.
  s.project_kits["b"] = "k1";
  s.project_kits["a"] = "k2";
  // A whole number must be written as 2.0, keeping the decimal point.
  s.advanced.lead_in = 2;
  s.advanced.fade_length = 1.5;
  s.project_styles["f"] = ProjectStyle{.hook = true, .broll = false};
  // Unset members of a project style are left out, giving {}, whereas an unset number in advanced
  // is written as null.
  s.project_styles["e"] = ProjectStyle{};
  ASSERT_TRUE(write_settings(s));
  std::string text = read_file(w.file());
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // check.
  EXPECT_EQ(text.rfind("{\n  \"anthropic_api_key\": \"\",\n  \"use_api\": true,\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("  \"forgotten\": {},\n"), std::string::npos);
  EXPECT_NE(text.find("  \"hidden_recents\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\"seen_version\": \"a\\tb\xC3\xA9/\\u0001\""), std::string::npos);
  EXPECT_NE(text.find("\"project_kits\": {\n    \"a\": \"k2\",\n    \"b\": \"k1\"\n  }"), std::string::npos);
  EXPECT_NE(text.find("\"lead_in\": 2.0,\n    \"lead_out\": null,\n    \"fade_length\": 1.5,"), std::string::npos);
  EXPECT_NE(text.find("\"project_styles\": {\n    \"e\": {},\n    \"f\": {\n      \"hook\": true,\n      \"broll\": false\n    }\n  }\n}"),
            std::string::npos)
      << text;
  // What is written reads back as the same record.
  auto back = parse_settings(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(SettingsFile, UnknownKeysAreDroppedAtTheNextWrite) {
  WorkFolder w;
  write_file(w.file(), R"({"old_field": {"a": [1]}, "show_recents": false})");
  auto s = read_settings_for_update();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->show_recents);
  ASSERT_TRUE(write_settings(*s));
  std::string text = read_file(w.file());
  EXPECT_EQ(text.find("old_field"), std::string::npos);
  EXPECT_NE(text.find("\"show_recents\": false"), std::string::npos);
  // The input had no such key: the migration done while reading reaches the disk with this write.
  EXPECT_NE(text.find("\"pace_auto_offered\": true"), std::string::npos);
}

TEST(SettingsFile, UnreadableFileIsRefused) {
  WorkFolder w;
  std::filesystem::create_directories(w.file());  // a folder in its place
  auto r = read_settings_for_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Your settings could not be read. (A folder stands where Orvy needs a file. Move the folder aside, then try "
                       "again.)");
  EXPECT_EQ(load_settings(), default_settings());
  // A write must fail too, leaving the folder where it stands.
  EXPECT_FALSE(write_settings(default_settings()));
  EXPECT_TRUE(std::filesystem::is_directory(w.file()));

  // Removes only an empty folder and throws otherwise, so this would also catch a failed write
  // that left something inside.
  std::filesystem::remove(w.file());
  write_file(w.file(), "{\"seen_version\": \"\xff\"}");
  // Text that is not UTF-8 is refused before any parsing, so the message has no line or column.
  r = read_settings_for_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Your settings could not be read. (stream did not contain valid UTF-8)");
}

TEST(SettingsFile, UncreatableFolderIsTheSystemsText) {
  TempDir dir;
  write_file(dir.path() / "plain-file", "x");
  // The work folder's parent is a regular file, so creating the folder cannot succeed.
  ScopedEnv work("ORVY_WORK_DIR", (dir.path() / "plain-file" / "work").string());
  auto r = write_settings(default_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A file stands where Orvy needs a folder. Move the file aside, then try again.");
}

TEST(SettingsFile, UpdateCyclesDoNotLoseChanges) {
  WorkFolder w;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop moves on while the thread runs; the inner lambda may
    // use references, as update_settings has returned before k changes.
    threads.emplace_back([t] {
      for (int k = 0; k < 10; ++k) {
        // Each cycle appends to the list it was handed. If two cycles read the same state, the
        // later write would drop the other's entry and the final count would fall below 8 * 10 =
        // 80.
        auto r = update_settings([&](Settings& s) -> Result<void> {
          s.hidden_recents.push_back(fmt::format("{}-{}", t, k));
          return {};
        });
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_settings().hidden_recents.size(), size_t{kThreads * 10});
}

TEST(SettingsFile, ALinkedSettingsFileIsWrittenThroughToItsTarget) {
  WorkFolder w;
  // A relative link to a link to the real file, kept in a dotfiles folder.
  auto dotfiles = w.dir.path() / "dotfiles";
  write_file(dotfiles / "orvy.json", "{}");
  // A relative link resolves from the folder that holds it, not from the working folder, so each
  // of the two links must be followed from its own place.
  std::filesystem::create_symlink("orvy.json", dotfiles / "current.json");
  std::filesystem::create_symlink(std::filesystem::path("dotfiles") / "current.json", w.file());
  Settings s = load_settings();
  s.output_dir = "/media/videos/orvy";
  ASSERT_TRUE(write_settings(s));
  // Renaming a finished file straight over settings.json would replace the link itself; both links
  // must survive, with the new content in orvy.json.
  EXPECT_TRUE(std::filesystem::is_symlink(w.file()));
  EXPECT_TRUE(std::filesystem::is_symlink(dotfiles / "current.json"));
  EXPECT_EQ(Json::parse(read_file(dotfiles / "orvy.json"))["output_dir"], "/media/videos/orvy");
  EXPECT_EQ(load_settings().output_dir, "/media/videos/orvy");
  // Just orvy.json and current.json: no temporary file stays behind in the target's folder either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dotfiles), std::filesystem::directory_iterator()), 2);

  // A link that leads nowhere yet makes its target; a loop is the system's text.
  std::filesystem::remove(w.file());
  std::filesystem::create_symlink(dotfiles / "new.json", w.file());
  ASSERT_TRUE(write_settings(default_settings()));
  EXPECT_TRUE(std::filesystem::is_regular_file(dotfiles / "new.json"));
  std::filesystem::remove(w.file());
  std::filesystem::create_symlink(w.file(), w.file());
  auto looped = write_settings(default_settings());
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Links lead round in a circle where Orvy needs a file or folder. Remove one, then try again.");
}

TEST(SettingsFile, TemporaryFilesOfKilledWritersAreRemovedAtStart) {
  WorkFolder w;
  write_file(w.file(), "{}");
  // A writer that is gone: a child that has already been reaped.
  pid_t gone = ::fork();
  // _exit ends the child at once, without running the exit handlers it inherited from the test
  // program.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ::waitpid(gone, &status, 0);
  // The number at the end of the name is the writer's process id. The reaped child's no longer
  // exists, while the parent's and this process's do, so only the first file may be removed.
  std::string stale = fmt::format("settings.json.writing-{}", gone);
  std::string live = fmt::format("settings.json.writing-{}", ::getppid());
  std::string own = fmt::format("settings.json.writing-{}", ::getpid());
  // The last two names must be spared whatever runs: "x1" is not a process id, and "notes" is not
  // the settings file's prefix.
  for (const auto& name : {stale, live, own, std::string("settings.json.writing-x1"), std::string("notes.writing-1")})
    write_file(w.dir.path() / name, "{");
  remove_stale_settings_temps();
  EXPECT_FALSE(std::filesystem::exists(w.dir.path() / stale));
  for (const auto& name : {live, own, std::string("settings.json.writing-x1"), std::string("notes.writing-1")})
    EXPECT_TRUE(std::filesystem::exists(w.dir.path() / name)) << name;
  EXPECT_EQ(read_file(w.file()), "{}");
}

TEST(SettingsFile, UpdateLeavesABrokenFileAlone) {
  WorkFolder w;
  write_file(w.file(), "{\"use_api\": tru}");
  bool called = false;
  auto r = update_settings([&](Settings&) -> Result<void> {
    called = true;
    return {};
  });
  ASSERT_FALSE(r);
  // Column 16 is the closing brace, where the "e" of true was expected after "tru" in columns 13
  // to 15.
  EXPECT_EQ(r.error(), "Your settings file could not be read (expected ident at line 1 column 16), so it was left alone.");
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(w.file()), "{\"use_api\": tru}");
}

// Readings are answered from memory while the file keeps its stamp; every
// change shows at the next read, whoever makes it and however.
TEST(SettingsFile, AChangedFileIsReadAgain) {
  WorkFolder w;
  write_file(w.file(), R"({"seen_version": "1.0.1"})");
  // Only a file that has settled is kept in memory: let it, so that the
  // reads below are checked against a kept reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(load_settings().seen_version, "1.0.1");
  EXPECT_EQ(load_settings().seen_version, "1.0.1");

  // Rewritten in place to the same size, its modification time put back.
  struct stat before {};
  ASSERT_EQ(::stat(w.file().c_str(), &before), 0);
  {
    // Mode "r+" neither truncates nor replaces the file, so the inode and the size stay the same
    // and only the content differs.
    FILE* f = std::fopen(w.file().c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fputs(R"({"seen_version": "1.0.2"})", f);
    std::fclose(f);
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // With the modification time restored, size, inode and that time all match the kept reading. The
  // inode's change time cannot be set this way and moves with this very call, so it still tells
  // the files apart.
  ASSERT_EQ(::utimensat(AT_FDCWD, w.file().c_str(), times, 0), 0);
  EXPECT_EQ(load_settings().seen_version, "1.0.2");

  // Replaced by another program with a file of the same size.
  write_file(w.dir.path() / "other", R"({"seen_version": "1.0.3"})");
  // The rename puts another inode under the same name.
  std::filesystem::rename(w.dir.path() / "other", w.file());
  EXPECT_EQ(load_settings().seen_version, "1.0.3");

  // Written here: what was written is what the next reader gets.
  Settings s = load_settings();
  s.seen_version = "2.0.0";
  ASSERT_TRUE(write_settings(s));
  EXPECT_EQ(load_settings().seen_version, "2.0.0");
  EXPECT_EQ(read_settings_for_update()->seen_version, "2.0.0");

  // Broken, then gone.
  write_file(w.file(), "{\"seen_version\": 2}");
  // A number where text belongs makes the whole file unusable: the earlier "2.0.0" must not be
  // answered from memory.
  EXPECT_EQ(load_settings().seen_version, "");
  EXPECT_FALSE(read_settings_for_update());
  std::filesystem::remove(w.file());
  // A missing file is no error for an update, unlike a broken one: it starts from a new
  // installation's values.
  EXPECT_TRUE(read_settings_for_update());
  EXPECT_FALSE(load_settings().onboarded);  // a new installation's values
}

}  // namespace
}  // namespace orvy::settings
