// The style records kept in settings.json: the look of social clips, the
// options for making cuts, brand kits and per-project overrides. Plain values;
// every text is kept exactly as read (no trimming, no check against a list).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvy::settings {

class JsonReader;

struct ClipStyle {
  std::string length = "auto";
  std::string format = "9:16";
  std::string frame = "follow";
  std::string captions = "bold";
  std::string highlight = "yellow";
  std::string caption_size = "m";
  std::string caption_place = "lower";
  bool punch_ins = true;
  bool editor_files = false;
  bool broll = false;
  bool hook = true;
  std::string hook_place = "top";
  bool progress_bar = false;
  std::string logo = {};
  std::string logo_corner = "bottom-right";
  std::string logo_size = "m";
  std::string end_card = "none";
  std::string end_text = {};
  std::string language = {};
  bool brand = true;

  bool operator==(const ClipStyle&) const = default;
};

struct Advanced {
  std::string format = "source";
  std::string quality = "high";
  std::string size = "source";
  bool captions = false;
  std::string sound = "keep";
  std::optional<double> lead_in = {};
  std::optional<double> lead_out = {};
  std::optional<double> fade_length = {};
  std::string picky = "balanced";
  bool vary = true;
  std::string featuring = "only";

  bool operator==(const Advanced&) const = default;
};

// A missing member is the empty text or false.
struct BrandKit {
  std::string id = {};
  std::string name = {};
  std::string caption_size = {};
  std::string caption_place = {};
  std::string logo = {};
  std::string logo_corner = {};
  std::string logo_size = {};
  std::string end_card = {};
  std::string end_text = {};
  std::string highlight = {};
  bool progress_bar = false;

  bool operator==(const BrandKit&) const = default;
};

// A per-project override of four clip-style members; nothing set is an empty
// override. JSON members are camelCase: hook, hookPlace, broll, punchIns.
struct ProjectStyle {
  std::optional<bool> hook = {};
  std::optional<std::string> hook_place = {};
  std::optional<bool> broll = {};
  std::optional<bool> punch_ins = {};

  bool empty() const { return !hook && !hook_place && !broll && !punch_ins; }
  bool operator==(const ProjectStyle&) const = default;
};

ClipStyle default_clip_style();
Advanced default_advanced();

// Readers: one record from the reader's next value. Throw JsonFault.
ClipStyle read_clip_style(JsonReader& in);
Advanced read_advanced(JsonReader& in);
BrandKit read_brand_kit(JsonReader& in);
ProjectStyle read_project_style(JsonReader& in);

// Writers: every member in declaration order (a ProjectStyle only its set
// members); an absent or non-finite number of Advanced is null.
Json clip_style_json(const ClipStyle& s);
Json advanced_json(const Advanced& a);
Json brand_kit_json(const BrandKit& k);
Json project_style_json(const ProjectStyle& p);

// Records taken from a command argument, read by the same rules (without
// positions in the fault text). The error is the reader's description.
Result<ClipStyle> clip_style_from(const Json& value);
Result<Advanced> advanced_from(const Json& value);
Result<std::vector<BrandKit>> brand_kits_from(const Json& value);
Result<ProjectStyle> project_style_from(const Json& value);

}  // namespace orvy::settings
