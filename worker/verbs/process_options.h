// The `process` verb's command line and the lengths it asks for.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/render_options.h"
#include "verbs.h"

namespace orvy::worker {

// Everything `process` accepts. Flags that shape overlays the worker cannot
// draw here (captions without a transcript) are still read, so a
// full command line from the application is always accepted.
struct CutOptions {
  std::vector<std::string> paths;
  bool project_folder = false;
  std::string project_name;
  bool no_draft = false;
  std::string duration = "auto";
  std::string prefer = "auto";
  int stills = 0;
  std::string pace;
  std::string joins;
  bool no_api = false;
  std::string look_for;
  std::string focus;
  bool fast = false;
  bool no_cut = false;
  std::string at;
  bool only_manual = false;
  std::vector<int64_t> targets;
  std::string featuring;
  bool mark = false;
  bool no_people = false;
  std::optional<double> from_s, to_s;
  bool no_hwaccel = false;
  std::string format = "source";
  std::string quality = "high";
  std::string size = "source";
  std::string sound = "keep";
  std::optional<double> floor;
  std::optional<double> lead_in, lead_out, fade_length;
  bool burn_captions = false;
  bool no_vary = false;
  std::string captions, caption_size, caption_place, highlight;
  bool progress_bar = false;
  std::string logo, logo_corner, logo_size, end_card, end_text;
  std::string look;  // compact JSON of the cut's look
  std::optional<bool> transcribe;
  std::string name;
  bool premake = false;
  bool use_premade = false;
  // The arguments as given, without --premake/--use-premade: a premade cut
  // matches a later run only when these are the same.
  std::vector<std::string> identity;
};

// Reads the arguments after the verb. Every value is taken as given, even one
// that begins with "-". Fails with a sentence for an unknown option, a missing
// value, a number that does not read, or no source.
Result<CutOptions> parse_process_args(const VerbArgs& args);

// Seconds the cut should last for `duration` ("auto", "30s", "60s", "90s",
// "3m", or any "<n>s"/"<n>m") over `usable_s` seconds of source. "auto" and
// anything unreadable pick a length from the source. Never more than the source.
double target_seconds(const std::string& duration, double usable_s);

// The typical length of one moment for a pace.
double moment_seconds(const std::string& pace);

// What the render takes from the command line: shape, size, quality, sound,
// joins and the overlay flags. The look, music and captions are laid on
// after (apply_cut_look and the captions script).
RenderOptions render_options_of(const CutOptions& o);

}  // namespace orvy::worker
