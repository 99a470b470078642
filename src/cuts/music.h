// The music library: the tracks shipped with Orvy (listed in the catalogue
// tracks.json beside them) followed by the user's own tracks, copied into
// <work>/music. Tracks are named "orvy/<file>" and "mine/<file>".
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/command.h"

namespace orvy::cuts {

// Largest track add_music takes (200 MiB).
inline constexpr uintmax_t kMusicSizeLimit = 209'715'200;

struct MusicTrack {
  std::string id;
  std::string title;
  std::optional<std::string> artist, mood, licence;
  std::string path;
  bool mine = false;
};

// {id, title, artist, mood, licence, path, mine} in that order. Never fails.
Json music_track_json(const MusicTrack& track);

// True for the audio extensions Orvy plays, compared without ASCII case:
// mp3, m4a, aac, wav, flac, ogg, opus. Never fails.
bool is_music_extension(const std::filesystem::path& path);

// The user's track for a file: title from the file name's words ("A-track.wav"
// is "A track"). Nothing when the name is missing or not valid UTF-8.
std::optional<MusicTrack> user_track(const std::filesystem::path& path);

// The tracks a catalogue lists that are present in `folder`, in catalogue
// order; none when the catalogue cannot be read or is malformed. Never fails.
std::vector<MusicTrack> shipped_tracks(const std::filesystem::path& folder);

// The user's tracks in `folder`, sorted by lower-cased title. Never fails.
std::vector<MusicTrack> user_tracks(const std::filesystem::path& folder);

// Command `music_tracks`: the shipped tracks, then the user's. Never fails.
Result<Json> music_tracks(host::CommandCall& call);
// Command `add_music` {path}: copies the file into <work>/music (a free name:
// "song 2.mp3" when song.mp3 is taken) and answers its track. Only a song is
// kept: the regular file a link leads to, whose copy ffprobe finds holding
// sound and nothing but sound and cover pictures. Waits on ffprobe.
Result<Json> add_music(host::CommandCall& call);
// Command `remove_music` {id}: deletes one of the user's tracks; null.
Result<Json> remove_music(host::CommandCall& call);

}  // namespace orvy::cuts
