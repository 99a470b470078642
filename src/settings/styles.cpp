/*
 * Turns the style records into JSON and back. Each reader starts from a record holding its
 * defaults, walks the members of one JSON object and fills the fields whose names it knows, so a
 * missing member keeps its default and an unknown one is passed over. The writers build JSON
 * objects under the same member names. The functions for command arguments turn their value into
 * text and run it through these same readers, so stored settings and arguments obey one set of
 * rules.
 */
#include "settings/styles.h"

#include <cmath>
#include <set>

#include "settings/json_reader.h"

namespace orvy::settings {

namespace {

// Reads one member into `field` unless it was read before (a duplicate field).
template <class T, class Read>
void once(JsonReader& in, std::set<std::string>& seen, const std::string& key, T& field, Read read) {
  // The key counts as seen before its value is read, so a null value uses up the name too. There
  // is no return here: a repeated key is kept from overwriting the field only by duplicate_field
  // leaving with a fault.
  if (!seen.insert(key).second) in.duplicate_field(key);
  field = read();
}

// A number member that also takes null.
std::optional<double> optional_number(JsonReader& in) {
  // Null has to be tried before f64, which is asked only for a number. For lead_in, null and a
  // missing member both end as an unset value.
  if (in.take_null()) return std::nullopt;
  return in.f64();
}

// Parses a command argument with `read`, answering the reader's description on a fault.
template <class T, class Read>
Result<T> from_json(const Json& value, Read read) {
  // The value is written out and parsed again so that an argument meets the same checks as the
  // settings text. Only JsonFault becomes an error result; any other exception passes through to
  // the caller.
  try {
    // Compact output with non-ASCII text left as it is. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would throw an exception that the catch below
    // doesn't take.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    JsonReader in(text, false);
    T out = read(in);
    in.finish();
    return out;
  } catch (const JsonFault& e) {
    return fail(e.what());
  }
}

Json optional_number_json(const std::optional<double>& v) {
  // JSON has no NaN or infinity, so these are written as null and read back as unset. Zero is a
  // real value: 0.0 stays a number.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

// The defaults are the member initialisers in the header. Changing one also changes what a stored
// record lacking that member means when it is read.
ClipStyle default_clip_style() { return ClipStyle{}; }
Advanced default_advanced() { return Advanced{}; }

// Fills a default record member by member: {"broll": true} gives broll true, while format stays
// "9:16" and hook stays true. Unknown members are skipped without entering `seen`, so only known
// names can be reported as duplicates.
ClipStyle read_clip_style(JsonReader& in) {
  ClipStyle s = default_clip_style();
  std::set<std::string> seen;
  in.begin_object("struct ClipStyle");
  auto text = [&] { return in.text(); };
  auto flag = [&] { return in.boolean(); };
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "length") once(in, seen, k, s.length, text);
    else if (k == "format") once(in, seen, k, s.format, text);
    else if (k == "frame") once(in, seen, k, s.frame, text);
    else if (k == "captions") once(in, seen, k, s.captions, text);
    else if (k == "highlight") once(in, seen, k, s.highlight, text);
    else if (k == "caption_size") once(in, seen, k, s.caption_size, text);
    else if (k == "caption_place") once(in, seen, k, s.caption_place, text);
    else if (k == "punch_ins") once(in, seen, k, s.punch_ins, flag);
    else if (k == "editor_files") once(in, seen, k, s.editor_files, flag);
    else if (k == "broll") once(in, seen, k, s.broll, flag);
    else if (k == "hook") once(in, seen, k, s.hook, flag);
    else if (k == "hook_place") once(in, seen, k, s.hook_place, text);
    else if (k == "progress_bar") once(in, seen, k, s.progress_bar, flag);
    else if (k == "logo") once(in, seen, k, s.logo, text);
    else if (k == "logo_corner") once(in, seen, k, s.logo_corner, text);
    else if (k == "logo_size") once(in, seen, k, s.logo_size, text);
    else if (k == "end_card") once(in, seen, k, s.end_card, text);
    else if (k == "end_text") once(in, seen, k, s.end_text, text);
    else if (k == "language") once(in, seen, k, s.language, text);
    else if (k == "brand") once(in, seen, k, s.brand, flag);
    else in.skip();
  }
  return s;
}

// Works like read_clip_style, but the three lengths of time go through optional_number and accept
// null. Here captions is a flag, while the ClipStyle member of the same name is text.
Advanced read_advanced(JsonReader& in) {
  Advanced a = default_advanced();
  std::set<std::string> seen;
  in.begin_object("struct Advanced");
  auto text = [&] { return in.text(); };
  auto flag = [&] { return in.boolean(); };
  auto number = [&] { return optional_number(in); };
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "format") once(in, seen, k, a.format, text);
    else if (k == "quality") once(in, seen, k, a.quality, text);
    else if (k == "size") once(in, seen, k, a.size, text);
    else if (k == "captions") once(in, seen, k, a.captions, flag);
    else if (k == "sound") once(in, seen, k, a.sound, text);
    else if (k == "lead_in") once(in, seen, k, a.lead_in, number);
    else if (k == "lead_out") once(in, seen, k, a.lead_out, number);
    else if (k == "fade_length") once(in, seen, k, a.fade_length, number);
    else if (k == "picky") once(in, seen, k, a.picky, text);
    else if (k == "vary") once(in, seen, k, a.vary, flag);
    else if (k == "featuring") once(in, seen, k, a.featuring, text);
    else in.skip();
  }
  return a;
}

// A kit starts out empty rather than from the clip-style defaults: without caption_size it holds
// "", not "m".
BrandKit read_brand_kit(JsonReader& in) {
  BrandKit b;
  std::set<std::string> seen;
  in.begin_object("struct BrandKit");
  auto text = [&] { return in.text(); };
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "id") once(in, seen, k, b.id, text);
    else if (k == "name") once(in, seen, k, b.name, text);
    else if (k == "caption_size") once(in, seen, k, b.caption_size, text);
    else if (k == "caption_place") once(in, seen, k, b.caption_place, text);
    else if (k == "logo") once(in, seen, k, b.logo, text);
    else if (k == "logo_corner") once(in, seen, k, b.logo_corner, text);
    else if (k == "logo_size") once(in, seen, k, b.logo_size, text);
    else if (k == "end_card") once(in, seen, k, b.end_card, text);
    else if (k == "end_text") once(in, seen, k, b.end_text, text);
    else if (k == "highlight") once(in, seen, k, b.highlight, text);
    else if (k == "progress_bar") once(in, seen, k, b.progress_bar, [&] { return in.boolean(); });
    else in.skip();
  }
  return b;
}

ProjectStyle read_project_style(JsonReader& in) {
  ProjectStyle p;
  std::set<std::string> seen;
  in.begin_object("struct ProjectStyle");
  // The return type is spelled out because the two returns differ in type. An unset flag stays
  // distinct from false: {"hook": false} is an override, {"hook": null} is none.
  auto flag = [&]() -> std::optional<bool> {
    if (in.take_null()) return std::nullopt;
    return in.boolean();
  };
  auto text = [&]() -> std::optional<std::string> {
    if (in.take_null()) return std::nullopt;
    return in.text();
  };
  while (auto key = in.next_key()) {
    const std::string& k = *key;
    if (k == "hook") once(in, seen, k, p.hook, flag);
    else if (k == "hookPlace") once(in, seen, k, p.hook_place, text);
    else if (k == "broll") once(in, seen, k, p.broll, flag);
    else if (k == "punchIns") once(in, seen, k, p.punch_ins, flag);
    else in.skip();
  }
  return p;
}

// The names must match those in read_clip_style. A name that differs would be skipped on reading,
// and the field would silently fall back to its default.
Json clip_style_json(const ClipStyle& s) {
  Json j = Json::object();
  j["length"] = s.length;
  j["format"] = s.format;
  j["frame"] = s.frame;
  j["captions"] = s.captions;
  j["highlight"] = s.highlight;
  j["caption_size"] = s.caption_size;
  j["caption_place"] = s.caption_place;
  j["punch_ins"] = s.punch_ins;
  j["editor_files"] = s.editor_files;
  j["broll"] = s.broll;
  j["hook"] = s.hook;
  j["hook_place"] = s.hook_place;
  j["progress_bar"] = s.progress_bar;
  j["logo"] = s.logo;
  j["logo_corner"] = s.logo_corner;
  j["logo_size"] = s.logo_size;
  j["end_card"] = s.end_card;
  j["end_text"] = s.end_text;
  j["language"] = s.language;
  j["brand"] = s.brand;
  return j;
}

Json advanced_json(const Advanced& a) {
  Json j = Json::object();
  j["format"] = a.format;
  j["quality"] = a.quality;
  j["size"] = a.size;
  j["captions"] = a.captions;
  j["sound"] = a.sound;
  j["lead_in"] = optional_number_json(a.lead_in);
  j["lead_out"] = optional_number_json(a.lead_out);
  j["fade_length"] = optional_number_json(a.fade_length);
  j["picky"] = a.picky;
  j["vary"] = a.vary;
  j["featuring"] = a.featuring;
  return j;
}

Json brand_kit_json(const BrandKit& k) {
  Json j = Json::object();
  j["id"] = k.id;
  j["name"] = k.name;
  j["caption_size"] = k.caption_size;
  j["caption_place"] = k.caption_place;
  j["logo"] = k.logo;
  j["logo_corner"] = k.logo_corner;
  j["logo_size"] = k.logo_size;
  j["end_card"] = k.end_card;
  j["end_text"] = k.end_text;
  j["highlight"] = k.highlight;
  j["progress_bar"] = k.progress_bar;
  return j;
}

Json project_style_json(const ProjectStyle& p) {
  Json j = Json::object();
  // Tests whether the override is set, not its value, so a hook of false is still written. With
  // nothing set the result is {}, which reads back as an empty override.
  if (p.hook) j["hook"] = *p.hook;
  if (p.hook_place) j["hookPlace"] = *p.hook_place;
  if (p.broll) j["broll"] = *p.broll;
  if (p.punch_ins) j["punchIns"] = *p.punch_ins;
  return j;
}

Result<ClipStyle> clip_style_from(const Json& value) {
  return from_json<ClipStyle>(value, [](JsonReader& in) { return read_clip_style(in); });
}

Result<Advanced> advanced_from(const Json& value) {
  return from_json<Advanced>(value, [](JsonReader& in) { return read_advanced(in); });
}

Result<std::vector<BrandKit>> brand_kits_from(const Json& value) {
  return from_json<std::vector<BrandKit>>(value, [](JsonReader& in) {
    std::vector<BrandKit> kits;
    // An empty array gives an empty list. A fault in one kit ends the whole read, so no partial
    // list is returned. Duplicate members are tracked per kit, and two kits with the same id are
    // both kept.
    in.begin_array("a sequence");
    while (in.next_element()) kits.push_back(read_brand_kit(in));
    return kits;
  });
}

Result<ProjectStyle> project_style_from(const Json& value) {
  return from_json<ProjectStyle>(value, [](JsonReader& in) { return read_project_style(in); });
}

}  // namespace orvy::settings
