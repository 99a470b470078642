/*
 * Checks that RealPaths, with its shared memory of folders, answers just as if each path were
 * resolved alone. One temporary tree supplies files, gaps and links of several kinds, and a single
 * RealPaths is asked about every case twice, so both fresh and remembered answers are compared
 * with direct calls.
 */
#include "library/real_paths.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "places/asset_grants.h"
#include "testing/harness.h"

namespace orvy::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The real form as one path alone is resolved.
fs::path resolved_alone(const fs::path& p) {
  // Takes the same three steps in the same order as whole() in real_paths.cpp; a change to one
  // needs the other changed too.
  if (auto canonical = canonical_or_none(p)) return *canonical;
  if (auto real = places::resolve_real_path(p)) return real->lexically_normal();
  return p.lexically_normal();
}

TEST(RealPaths, AnswersAsEachPathResolvedAlone) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "out/Trip/Trip.mp4", "v");
  write_file(d / "elsewhere/secret.mp4", "s");
  fs::create_directories(d / "out/Empty");
  fs::create_symlink(d / "elsewhere", d / "out/linked");               // a folder that is a link
  fs::create_symlink(d / "elsewhere/secret.mp4", d / "out/Trip/l.mp4");  // a name that is a link
  fs::create_symlink(d / "nowhere/x.mp4", d / "out/Trip/dangling.mp4");
  // A relative target is read from the folder holding the link, so from "out" this leads to
  // "elsewhere".
  fs::create_symlink("../elsewhere", d / "out/relative");

  const std::string cases[] = {
      (d / "out/Trip/Trip.mp4").string(),
      (d / "out/Trip/missing.mp4").string(),
      (d / "out/Gone/Deeper/cut.mp4").string(),
      (d / "out/linked/secret.mp4").string(),
      (d / "out/linked/not-there.mp4").string(),
      (d / "out/relative/secret.mp4").string(),
      (d / "out/Trip/l.mp4").string(),
      (d / "out/Trip/dangling.mp4").string(),
      (d / "out/Trip/Trip.mp4/inside-a-file.mp4").string(),
      (d / "out/Empty").string(),
      (d / "out/Trip/../linked/secret.mp4").string(),  // not plain: resolved whole
      d.string() + "//out/Trip/Trip.mp4",
      "relative/cut.mp4",
      "/",
  };
  RealPaths paths;
  for (int round = 0; round < 2; ++round) {  // the second time from what was learnt
    for (const auto& p : cases) {
      const PathOnDisk& found = paths.look_up(p);
      EXPECT_EQ(found.real, resolved_alone(p)) << p;
      struct stat st {};
      bool exists = ::stat(p.c_str(), &st) == 0;
      ASSERT_EQ(found.status.has_value(), exists) << p;
      if (exists) {
        // The number is that of the link's target, so a status taken from the link itself would
        // fail here.
        EXPECT_EQ(found.status->st_ino, st.st_ino) << p;
        EXPECT_EQ(found.status->st_mode, st.st_mode) << p;
      }
      if (is_plain_absolute(p)) {
        // What a grant of the path would add beside it.
        auto alone = places::resolve_real_path(p);
        // resolve_real_path is expected to answer nothing when the real form has the same parts as
        // the path, so an equal form is turned into nullopt before comparing.
        EXPECT_EQ(same_components(found.real, p) ? std::nullopt : std::optional(found.real), alone) << p;
      }
    }
  }
}

}  // namespace
}  // namespace orvy::library
