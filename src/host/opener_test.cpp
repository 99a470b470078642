#include "host/opener.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace orvy::host {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A stand-in xdg-open on PATH that writes its arguments, one a line, to a file.
struct FakeDesktop {
  TempDir dir;
  ScopedEnv path{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"};
  // No session bus: the file manager cannot be asked.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()};
  FakeDesktop() {
    testing::write_file(dir / "bin/xdg-open",
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir / "args.part").string() +
                            "\"\nmv \"" + (dir / "args.part").string() + "\" \"" + (dir / "args").string() + "\"\n");
    ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  }
  // The arguments of the one start, once it has written them. The bound only
  // ends a failing test; a loaded machine may take long to start the script.
  std::string args() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(dir / "args") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::read_file(dir / "args");
  }
};

TEST(DesktopOpener, StartsXdgOpenWithOneArgumentNoShell) {
  FakeDesktop desktop;
  auto opener = Opener::make_default();
  const std::string tricky = "https://example.org/?a=1&b=$(touch pwned);`id` 'q'";
  ASSERT_TRUE(opener->open(tricky));
  EXPECT_EQ(desktop.args(), tricky + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST(DesktopOpener, ShowingAFileFallsBackToItsFolder) {
  FakeDesktop desktop;
  testing::write_file(desktop.dir / "made/cut one.mp4", "v");
  auto opener = Opener::make_default();
  ASSERT_TRUE(opener->show_in_folder(desktop.dir / "made/cut one.mp4"));
  EXPECT_EQ(desktop.args(), (desktop.dir / "made").string() + "\n");
}

TEST(DesktopOpener, WhatNoProgramOpensIsAnError) {
  TempDir dir;
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  // What xdg-open does on a desktop with no file manager, or in a session
  // with no browser it can start (no display).
  testing::write_file(dir / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  testing::write_file(dir / "made/cut.mp4", "v");
  auto opener = Opener::make_default();
  for (auto r : {opener->open((dir / "made").string()), opener->show_in_folder(dir / "made/cut.mp4"),
                 opener->open("https://example.org/changelog")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No program to open it is set up: xdg-open ended with status 3");
  }
}

TEST(DesktopOpener, MissingProgramIsAnError) {
  TempDir dir;
  ScopedEnv path("PATH", (dir / "empty").string());
  auto r = Opener::make_default()->open("https://example.org");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A file or folder Orvy needs isn't there. Check that it wasn't moved or deleted, then try again.");
}

}  // namespace
}  // namespace orvy::host
