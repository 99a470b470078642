// The `save-clips` verb: chosen clips of a video's clip list rendered as
// finished videos in the clip style, into the project folder or, made ahead,
// into the cache.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "verbs.h"

namespace orvy::worker {

// save-clips <path>… [--only R,R…] [style flags] [--project-folder]
// [--project-name N] [--use-premade] [--premake].
int save_clips_verb(const VerbArgs& args);

struct SaveClipsOptions {
  std::vector<std::string> paths;
  std::vector<uint32_t> only;  // 1-based ranks (a repeat is saved once); empty: the kept clips, else all
  std::string quality = "high", sound = "keep";
  std::string format = "9:16", frame = "follow", captions, highlight;
  std::string end_card, caption_size, caption_place;
  bool hook = false;
  std::string hook_place = "top";
  bool punch_ins = false, editor_files = false, broll = false, progress_bar = false;
  std::string logo, logo_corner, logo_size, end_text, language;
  bool project_folder = false;
  std::string project_name;
  bool use_premade = false, premake = false;
  // The style flags as given: a clip made ahead is used only by a save with the same ones.
  std::vector<std::string> identity;
};

// Reads the arguments after the verb; a value is taken as given even when it
// begins with "-". Fails with a sentence for an unknown option, a missing
// value, a rank that is not a whole number from 1, or no source.
Result<SaveClipsOptions> parse_save_clips_args(const VerbArgs& args);

}  // namespace orvy::worker
