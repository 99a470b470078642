// The look of a cut (`--look`, the JSON the application builds from the
// user's choice and clip style) laid onto the render options: its frame, its
// captions, the progress bar, logo and end card of its overlay, and its music.
#pragma once
#include <filesystem>
#include <string>

#include "verbs/process_options.h"
#include "progress.h"
#include "render/captions.h"

namespace orvy::worker {

namespace fs = std::filesystem;

struct AppliedLook {
  std::string frame = "fit";  // follow, centre or fit (a highlight is never cropped unless asked)
  CaptionLook captions;          // the style flags, then the look's own choice
};

// The absolute path of the music track a look or clip names ("orvy/<file>"
// in the shipped music folder, "mine/<file>" in <work>/music, or an absolute
// path) when it is a file with sound; empty when it names no such file or
// reaches outside those folders.
std::string readable_music_track(const fs::path& ffprobe, const std::string& track);

// The flag asks for captions, or the look names a caption style (a look's
// "none" switches them off).
bool captions_wanted(const CutOptions& o);

// Lays `o.look` over `ro` (a copy of `o`). A music track that cannot be read
// is left out, with a progress line saying so. Never fails.
AppliedLook apply_cut_look(const CutOptions& o, RenderOptions& ro, const fs::path& ffprobe, Progress& progress);

}  // namespace orvy::worker
