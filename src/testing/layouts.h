// Test support shared by the application's and the worker's tests: the
// older layouts of orvy.db, each built by a small script in testdata/ beside
// this file, and the newest one, worker/schema.sql.
#pragma once
#include <filesystem>

namespace orvy::testing {

// The layouts the application tells apart and the worker brings up to date.
enum class Layout {
  Newest,                  // worker/schema.sql
  BeforeCutEdits,          // no segments.user_added, runs.cut_signature, stills.user_added; no opened, reels
  StillsWithoutUserAdded,  // cut-edit columns of segments and runs, but not of stills
  BeforeUserWindow,        // cut edits, opened and reels, no user window, no holds
  WithoutHoldsOrReels,     // every newer column but no holds and no reel tables
};

// The script that builds `layout`.
inline std::filesystem::path layout_script(Layout layout) {
  const std::filesystem::path here = ORVY_SOURCE_DIR "/src/testing/testdata";
  switch (layout) {
    case Layout::Newest:
      return ORVY_SOURCE_DIR "/worker/schema.sql";
    case Layout::BeforeCutEdits:
      return here / "layout-before-cut-edits.sql";
    case Layout::StillsWithoutUserAdded:
      return here / "layout-stills-without-user-added.sql";
    case Layout::BeforeUserWindow:
      return here / "layout-before-user-window.sql";
    case Layout::WithoutHoldsOrReels:
      return here / "layout-without-holds-or-reels.sql";
  }
  return {};
}

}  // namespace orvy::testing
