/*
 * Lays a cut's look over its render options in two layers: the command's style flags first, then
 * the look's JSON, whose valid values win. Frame and captions go back in the returned AppliedLook,
 * while the bar, logo, end card, music and highlight are written straight into the render options.
 * A value of the wrong type or an unknown choice leaves the earlier layer standing. Music is used
 * only once its name resolves to a file in which ffprobe finds sound.
 */
#include "render/cut_look.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/text.h"
#include "folders.h"
#include "media_tools.h"

namespace orvy::worker {

namespace {

// The absolute path a look's music track names: an absolute path as it is,
// "orvy/<file>" in the shipped music folder, "mine/<file>" in <work>/music.
// Empty when the text names no file of these folders.
std::string music_track_path(const std::string& track) {
  if (is_absolute_text(track)) return track;
  // Accepts a single file name only, so "mine/../x" resolves to nothing. The cast to unsigned char
  // matters where char is signed: the bytes of accented or other non-ASCII letters would be
  // negative there and count as control characters.
  auto bare = [](std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
  };
  if (track.starts_with("orvy/") && bare(std::string_view(track).substr(5))) {
    // With the variable unset or relative, an "orvy/" track resolves to nothing. Set to
    // /srv/music, it turns "orvy/a.mp3" into /srv/music/a.mp3.
    const char* dir = std::getenv("ORVY_MUSIC_DIR");
    if (dir && is_absolute_text(dir)) return (fs::path(dir) / track.substr(5)).string();
  } else if (track.starts_with("mine/") && bare(std::string_view(track).substr(5))) {
    return (resolve_work_dir() / "music" / track.substr(5)).string();
  }
  return {};
}

}  // namespace

std::string readable_music_track(const fs::path& ffprobe, const std::string& track) {
  std::string path = music_track_path(track);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return {};
  // Asks for the type of the first audio stream alone, so the output holds "audio" only if there
  // is one. A video with sound therefore passes, and a file without sound or a failed probe gives
  // an empty path.
  auto streams = run_tool_output(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_type",
                                           "-of", "csv=p=0", path},
                                 std::chrono::seconds(20));
  return streams && streams->find("audio") != std::string::npos ? path : std::string();
}

bool captions_wanted(const CutOptions& o) {
  // With exceptions off, text that is not JSON gives a value that is no object, and the flag alone
  // decides.
  auto look = Json::parse(o.look, nullptr, false);
  if (look.is_object() && look["overlay"].is_object()) {
    const Json captions = look["overlay"].value("captions", Json());
    // "none" wins even when the flag asks for captions; a known style turns them on without the
    // flag, and any other value leaves the choice to the flag.
    if (captions == "none") return false;
    if (captions.is_string() && is_caption_style(captions.get<std::string>())) return true;
  }
  return o.burn_captions;
}

AppliedLook apply_cut_look(const CutOptions& o, RenderOptions& ro, const fs::path& ffprobe, Progress& progress) {
  AppliedLook out;
  // Captions: the style flags, then the look's own choice.
  if (is_caption_style(o.captions)) out.captions.style = o.captions;
  // "m" is not listed because it is already the default.
  if (o.caption_size == "s" || o.caption_size == "l" || o.caption_size == "xl") out.captions.size = o.caption_size;
  if (o.caption_place == "top" || o.caption_place == "middle" || o.caption_place == "bottom")
    out.captions.place = o.caption_place;
  if (!o.highlight.empty()) out.captions.highlight = o.highlight;
  if (auto look = Json::parse(o.look, nullptr, false); look.is_object()) {
    // Indexing adds a null member when the key is absent, so a look without a frame keeps "fit".
    if (look["frame"].is_string()) out.frame = look["frame"].get<std::string>();
    const Json& overlay = look["overlay"];
    if (overlay.is_object()) {
      const Json captions = overlay.value("captions", Json());
      if (captions.is_string() && is_caption_style(captions.get<std::string>()))
        out.captions.style = captions.get<std::string>();
      // Unlike the flag, "m" is tested here, since the look must be able to undo a flag's "xl".
      if (auto v = overlay.value("caption_size", Json()); v == "s" || v == "m" || v == "l" || v == "xl")
        out.captions.size = v.get<std::string>();
      // The look says "lower" where the drawing code says "bottom", so the name is translated
      // here.
      if (auto v = overlay.value("caption_place", Json()); v == "top" || v == "middle" || v == "lower")
        out.captions.place = v == "lower" ? "bottom" : v.get<std::string>();
      if (auto v = overlay.value("highlight", Json()); v.is_string()) out.captions.highlight = v.get<std::string>();
      // Any member may be missing from a hand-made look: absent reads as null.
      const Json bar = overlay.value("bar", Json()), logo = overlay.value("logo", Json());
      const Json corner = overlay.value("logo_corner", Json()), size = overlay.value("logo_size", Json());
      // The overlay can only switch the bar on: false or a missing member leaves the render option
      // as it was.
      if (bar == true) ro.progress_bar = true;
      // A logo needs both a name and a corner; with either missing, or the corner "off", the logo
      // options stay untouched.
      if (logo.is_string() && corner.is_string() && corner != "off") {
        ro.logo = logo.get<std::string>();
        ro.logo_corner = corner.get<std::string>();
        if (size.is_string()) ro.logo_size = size.get<std::string>();
      }
      const Json card = overlay.value("end_card", Json());
      if (card == "card" || card == "subscribe") {
        ro.end_card = card.get<std::string>();
        if (auto t = overlay.value("end_text", Json()); t.is_string()) ro.end_text = t.get<std::string>();
      }
    }
    const Json& music = look["music"];
    std::string track;
    if (music.is_object()) {
      // Music may be an object or a plain string. In an object, a string "path" is taken before
      // "track", even when it is empty.
      if (auto p = music.value("path", Json()); p.is_string()) track = p.get<std::string>();
      else if (auto t = music.value("track", Json()); t.is_string()) track = t.get<std::string>();
    } else if (music.is_string()) {
      track = music.get<std::string>();
    }
    // With no_cut set, the track is neither probed nor reported.
    if (!track.empty() && !o.no_cut) {
      std::string path = readable_music_track(ffprobe, track);
      if (!path.empty()) {
        ro.music_path = path;
        // Levels are percentages capped at 150, so 200 gives 1.5, but the fallback is already a
        // fraction. Music given as a plain string has no levels and takes both fallbacks.
        auto level = [&](const char* key, double fallback) {
          auto v = music.is_object() ? music.value(key, Json()) : Json();
          return v.is_number() ? std::clamp(v.get<double>(), 0.0, 150.0) / 100.0 : fallback;
        };
        ro.music_level = level("music", 0.35);
        ro.voice_level = level("voice", 1.0);
      } else {
        progress.report("assemble", 0.0,
                        fmt::format("The music “{}” could not be read, so the cut has no music.", lossy_utf8(track)));
      }
    }
  }
  // Copied after both layers are settled, so that the render options carry the same highlight as
  // the captions.
  ro.highlight = out.captions.highlight;
  return out;
}

}  // namespace orvy::worker
