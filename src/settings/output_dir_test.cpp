#include "settings/output_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "testing/harness.h"

namespace orvy::settings {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

struct OutputWorld {
  TempDir dir;
  std::string home = (dir.path() / "home").string();
  ScopedEnv work{"ORVY_WORK_DIR", (dir.path() / "work").string()};
  ScopedEnv home_env{"HOME", home};
  ScopedEnv profile{"USERPROFILE", std::nullopt};
  ScopedEnv output{"ORVY_OUTPUT_DIR", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
};

TEST(OutputDir, EnvironmentThenSettings) {
  OutputWorld w;
  settings::Settings s = settings::default_settings();
  s.output_dir = "/chosen/in settings ";
  ASSERT_TRUE(settings::write_settings(s));
  EXPECT_EQ(resolve_output_dir(), "/chosen/in settings ");
  {
    ScopedEnv env("ORVY_OUTPUT_DIR", "  relative/out ");
    EXPECT_EQ(resolve_output_dir(), "  relative/out ");  // answered as set
  }
  {
    ScopedEnv env("ORVY_OUTPUT_DIR", " \t ");
    EXPECT_EQ(resolve_output_dir(), "/chosen/in settings ");
  }
  s.output_dir = "   ";
  ASSERT_TRUE(settings::write_settings(s));
  EXPECT_EQ(resolve_output_dir(), std::filesystem::path(w.home) / "Videos" / "Orvy");
}

// A stored folder that the check a folder chosen now must pass refuses
// (written by hand, by an older version, or synced from elsewhere) is not
// used: the default is, the folder check finds it, and the note says why.
TEST(OutputDir, AStoredFolderTheCheckRefusesIsPassedOver) {
  OutputWorld w;
  const std::filesystem::path fallback = std::filesystem::path(w.home) / "Videos" / "Orvy";
  for (const std::string& stored : {w.home, w.home + "/", std::string("/"), std::string("/etc/orvy"),
                                    w.home + "/.ssh/out", std::string(" /chosen"), std::string("relative/out")}) {
    settings::Settings s = settings::default_settings();
    s.output_dir = stored;
    ASSERT_TRUE(settings::write_settings(s));
    EXPECT_EQ(resolve_output_dir(), fallback) << stored;
    EXPECT_EQ(checked_output_dir(), fallback) << stored;
    EXPECT_EQ(refused_output_dir_note(s, fallback),
              "Orvy doesn't put videos in " + stored + ", so they go to " + fallback.string() +
                  ". Pick a folder of its own for them, not a whole drive or your home folder.")
        << stored;
    // The environment names the folder: the stored one does not count.
    ScopedEnv env("ORVY_OUTPUT_DIR", (w.dir.path() / "out").string());
    EXPECT_EQ(refused_output_dir_note(s, w.dir.path() / "out"), "") << stored;
  }
  settings::Settings s = settings::default_settings();
  s.output_dir = w.home + "/Movies/Mine";
  EXPECT_EQ(refused_output_dir_note(s, s.output_dir), "");
}

TEST(OutputDir, HomeFallbacks) {
  OutputWorld w;
  std::filesystem::path videos = std::filesystem::path(w.home) / "Videos" / "Orvy";
  // A file of that name does not count; the desktop's videos folder does.
  write_file(videos, "not a folder");
  write_file(std::filesystem::path(w.home) / ".config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(resolve_output_dir(), std::filesystem::path(w.home) / "Filme" / "Orvy");
  // With no videos folder named, the file stands where the next choice would
  // be too: the work folder's out follows.
  std::filesystem::remove(std::filesystem::path(w.home) / ".config" / "user-dirs.dirs");
  EXPECT_EQ(resolve_output_dir(), w.dir.path() / "work" / "out");
  std::filesystem::remove(videos);
  EXPECT_EQ(resolve_output_dir(), videos);  // missing: named all the same, made when first written
  std::filesystem::create_directories(videos);
  EXPECT_EQ(resolve_output_dir(), videos);

  // A FIFO in place of the desktop's list of folders is not waited on: it
  // names no videos folder.
  ASSERT_EQ(::mkfifo((std::filesystem::path(w.home) / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
  EXPECT_EQ(resolve_output_dir(), videos);
  std::filesystem::remove(std::filesystem::path(w.home) / ".config" / "user-dirs.dirs");

  {
    ScopedEnv profile("USERPROFILE", (w.dir.path() / "profile").string());
    EXPECT_EQ(resolve_output_dir(), w.dir.path() / "profile" / "Videos" / "Orvy");
  }
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(resolve_output_dir(), w.dir.path() / "work" / "out");
  }
}

TEST(OutputDir, VideosFolderNames) {
  OutputWorld w;
  std::filesystem::path home(w.home);
  struct Case {
    std::string line;
    std::filesystem::path folder;
  } cases[] = {
      {"XDG_VIDEOS_DIR=\"$HOME/Media/Clips\"", home / "Media" / "Clips"},
      {"XDG_VIDEOS_DIR=\"/srv/media\"", "/srv/media"},
      {"XDG_VIDEOS_DIR=\"$HOME/\"", home / "Videos"},  // disabled: the home folder itself
      {"XDG_VIDEOS_DIR=\"relative\"", home / "Videos"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", home / "Videos"},
  };
  for (const auto& c : cases) {
    write_file(home / ".config" / "user-dirs.dirs", c.line + "\n");
    EXPECT_EQ(resolve_output_dir(), c.folder / "Orvy") << c.line;
  }
  ScopedEnv config("XDG_CONFIG_HOME", (w.dir.path() / "cfg").string());
  write_file(w.dir.path() / "cfg" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/FromConfigHome\"\n");
  EXPECT_EQ(resolve_output_dir(), home / "FromConfigHome" / "Orvy");
}

}  // namespace
}  // namespace orvy::settings
