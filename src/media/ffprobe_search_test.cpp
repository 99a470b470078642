/*
 * Checks the search for ffprobe by putting small shell scripts in its place, whose exit status
 * decides whether a copy counts as working. The early tests cover the failure text and the
 * shipped-copy check, on folder layouts built in a temporary directory. The later ones cover the
 * search order and the result kept between calls, with PATH set for a block at a time. Where
 * /usr/bin/ffprobe or the machine's own PATH is expected to answer, ffmpeg has to be installed.
 */
#include "media/ffprobe_location.h"

#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/harness.h"

namespace orvy::media {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Writes an executable shell script.
void write_script(const fs::path& path, const std::string& body) {
  // The interpreter is named by its full path and the bodies use shell builtins, so the scripts
  // still run when a test replaces PATH.
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(FfprobeSearch, ExitFailureTextCoversEveryWayOfEnding) {
  EXPECT_EQ(exit_failure_text({.code = 1}, "  bad flag \n"), "exited with status 1: bad flag");
  // Standard error that holds only white space trims to nothing, and the colon goes with it.
  EXPECT_EQ(exit_failure_text({.code = 3}, " \n"), "exited with status 3");
  EXPECT_EQ(exit_failure_text({.signal = 9}, "core dumped\n"), "was stopped before it could run: core dumped");
  EXPECT_EQ(exit_failure_text({.signal = 9}, ""), "was stopped before it could run");
  // The byte 0xff cannot occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(exit_failure_text({.code = 2}, "caf\xff"), "exited with status 2: caf\xEF\xBF\xBD");
}

TEST(FfprobeSearch, ShippedAbsentWithoutProgramOrFolder) {
  TempDir tmp;
  EXPECT_EQ(check_shipped_ffprobe(places::layout_for_executable(std::nullopt)).state, ShippedFfprobe::State::Absent);
  auto layout = places::layout_for_executable(tmp / "bin/orvy-app");
  EXPECT_EQ(check_shipped_ffprobe(layout).state, ShippedFfprobe::State::Absent);
}

TEST(FfprobeSearch, ShippedFoundBesideTheProgram) {
  TempDir tmp;
  write_script(tmp / "bin/ffmpeg/ffprobe", "exit 0");
  auto shipped = check_shipped_ffprobe(places::layout_for_executable(tmp / "bin/orvy-app"));
  EXPECT_EQ(shipped.state, ShippedFfprobe::State::Found);
  EXPECT_EQ(shipped.path, tmp / "bin/ffmpeg/ffprobe");
}

TEST(FfprobeSearch, ShippedResourceFolderComesFirstEvenWithoutFfprobe) {
  TempDir tmp;
  // The folder is chosen before ffprobe is looked for in it, so this empty one hides the working
  // script beside the program.
  fs::create_directories(tmp / "lib/orvy/ffmpeg");
  write_script(tmp / "bin/ffmpeg/ffprobe", "exit 0");
  auto layout = places::layout_for_executable(tmp / "bin/orvy-app");
  EXPECT_EQ(layout.resources, tmp / "lib/orvy");
  EXPECT_EQ(check_shipped_ffprobe(layout).state, ShippedFfprobe::State::Absent);
  // A directory named ffprobe is not a program.
  fs::create_directories(tmp / "lib/orvy/ffmpeg/ffprobe");
  EXPECT_EQ(check_shipped_ffprobe(layout).state, ShippedFfprobe::State::Absent);
}

TEST(FfprobeSearch, ShippedBrokenCopyLeavesTheNote) {
  TempDir tmp;
  fs::path tool = tmp / "lib/orvy/ffmpeg/ffprobe";
  write_script(tool, "echo '  dyld: missing library  ' >&2; exit 1");
  auto shipped = check_shipped_ffprobe(places::layout_for_executable(tmp / "bin/orvy-app"));
  EXPECT_EQ(shipped.state, ShippedFfprobe::State::Broken);
  EXPECT_EQ(shipped.note, "The ffmpeg shipped with this copy of Orvy cannot run on this computer. " + tool.string() +
                              " exited with status 1: dyld: missing library");
  // The shell kills itself: there is a signal instead of an exit status, and no standard error to
  // follow a colon. The check keeps nothing between calls, so it sees the rewritten script.
  write_script(tool, "kill -9 $$");
  EXPECT_EQ(check_shipped_ffprobe(places::layout_for_executable(tmp / "bin/orvy-app")).note,
            "The ffmpeg shipped with this copy of Orvy cannot run on this computer. " + tool.string() +
                " was stopped before it could run");
}

TEST(FfprobeSearch, LocateOrderShippedThenPathThenFolders) {
  TempDir tmp;
  write_script(tmp / "path/ffprobe", "exit 0");
  write_script(tmp / "brew/ffprobe", "exit 0");
  write_script(tmp / "local/ffprobe", "exit 0");
  write_script(tmp / "bad/ffprobe", "exit 1");
  fs::create_directories(tmp / "dir/ffprobe");
  // The first three entries must each be passed over for a different reason: no such folder, a
  // directory named ffprobe, and a script that exits with 1. Two working ones follow, so the order
  // between them shows.
  const fs::path folders[] = {tmp / "none", tmp / "dir", tmp / "bad", tmp / "brew", tmp / "local"};

  // No file is created at this path, which shows that a Found outcome is answered without running
  // the tool again.
  ShippedFfprobe found{.state = ShippedFfprobe::State::Found, .path = tmp / "shipped/ffprobe"};
  EXPECT_EQ(locate_ffprobe_from(found, folders), (tmp / "shipped/ffprobe").string());

  ShippedFfprobe broken{.state = ShippedFfprobe::State::Broken, .note = "x"};
  {
    ScopedEnv path("PATH", (tmp / "path").string());
    EXPECT_EQ(locate_ffprobe_from(broken, folders), "ffprobe");
  }
  {
    ScopedEnv path("PATH", (tmp / "empty").string());
    EXPECT_EQ(locate_ffprobe_from(broken, folders), (tmp / "brew/ffprobe").string());
    // Only the three unusable folders are offered here, so the search comes up empty.
    EXPECT_EQ(locate_ffprobe_from({}, std::span(folders).subspan(0, 3)), std::nullopt);
  }
}

TEST(FfprobeSearch, LocateKeepsWhatItFoundWhilePathStaysTheSame) {
  TempDir tmp;
  // An ffprobe on PATH that counts how often it is tried.
  write_script(tmp / "a/ffprobe", "echo tried >> \"" + (tmp / "tries").string() + "\"");
  // Each run of the script appends one line, so the number of newlines is the number of runs.
  auto tries = [&] {
    std::string text = testing::read_file(tmp / "tries");
    return std::count(text.begin(), text.end(), '\n');
  };
  {
    ScopedEnv path("PATH", (tmp / "a").string());
    EXPECT_EQ(locate_ffprobe(), "ffprobe");
    EXPECT_EQ(locate_ffprobe(), "ffprobe");
    EXPECT_EQ(tries(), 1);
  }
  {
    // Another PATH is searched afresh: here only the system folders hold one.
    ScopedEnv path("PATH", (tmp / "empty").string());
    EXPECT_EQ(locate_ffprobe(), "/usr/bin/ffprobe");
  }
  ScopedEnv path("PATH", (tmp / "a").string());
  EXPECT_EQ(locate_ffprobe(), "ffprobe");
  // Going back to the first PATH costs a second run, because the search in between replaced what
  // was kept for it.
  EXPECT_EQ(tries(), 2);
}

TEST(FfprobeSearch, LocateFindsTheSystemFfprobe) {
  // Debian's ffmpeg is installed for the tests: it is on PATH.
  EXPECT_EQ(locate_ffprobe(), "ffprobe");
  EXPECT_EQ(shipped_ffprobe_check().state, ShippedFfprobe::State::Absent);
}

}  // namespace
}  // namespace orvy::media
