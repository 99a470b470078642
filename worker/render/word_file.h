// The words of a made video in a SubRip (.srt) file beside it, for players
// and the platforms' own captions: what is said, at its times in the file.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "progress.h"
#include "render/cut_render.h"
#include "speech/transcriber.h"

namespace orvy::worker {

// The SubRip text of `words` (in time order, in the file's own seconds):
// numbered cues of a few words each, a cue ending at a pause of half a
// second or more, after a sentence's last word, at 7 words or after 3.5 s.
// No words give one cue of no length and no text, which players read as a
// file with no cues (an empty file is not read as SubRip at all). Never
// fails.
std::string srt_text(const std::vector<Word>& words);

// `video` with its extension replaced by ".srt". Never fails.
std::filesystem::path srt_path_beside(const std::filesystem::path& video);

// Writes the words of the video at `video` beside it (srt_path_beside),
// replacing whatever was there; a video with no words gets a file with no
// cues. Fails with a sentence.
Result<void> write_words_beside(const std::filesystem::path& video, const std::vector<Word>& words);

// The words said in `pieces` laid end to end, heard again piece by piece by
// speech engines of their own, in the cut's own seconds; `on_heard`, when
// given, hears the share heard so far. `kept_files`, when given, holds for
// each piece its video's sound as analyse_sources keeps it in a file (or an
// empty path): the piece's sound is cut from there instead of read again.
// No speech engine gives no words (said in a progress line of stage
// "assemble"). Fails with ffmpeg's or the engine's words.
Result<std::vector<Word>> hear_cut_words(const std::filesystem::path& ffmpeg, const std::vector<RenderPiece>& pieces,
                                         Progress& progress, const std::function<void(double)>& on_heard = {},
                                         const std::vector<std::filesystem::path>& kept_files = {});

}  // namespace orvy::worker
