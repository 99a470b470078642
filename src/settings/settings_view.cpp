#include "settings/settings_view.h"

#include "host/app.h"

#include <mutex>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings.h"
#include "settings/stored_keys.h"

namespace orvy::settings {

Json build_settings_view(host::App& app) { return build_settings_view(app, true); }

namespace {

// The view built from what it shows.
Json view_json(const Settings& s, const KeptKeys& keys, const std::string& output_dir, const std::string& work_dir) {
  const auto& found = keys.anthropic;
  const auto& stock = keys.stock;
  bool has_key = found.has_value();
  std::string hint;
  if (found && count_scalars(found->key) > 8) hint = key_hint(found->key);

  Json v = Json::object();
  v["has_key"] = has_key;
  v["key_source"] = found ? found->source : "";
  v["key_hint"] = hint;
  v["has_stock_key"] = stock.has_value();
  v["stock_key_hint"] = stock ? key_hint(*stock) : "";
  v["use_api"] = s.use_api;
  v["claude_rank"] = s.claude_rank;
  v["show_recents"] = s.show_recents;
  v["hwaccel"] = s.hwaccel;
  v["make_ahead"] = s.make_ahead;
  v["tighten_clips"] = s.tighten_clips;
  v["seen_version"] = s.seen_version;
  v["default_output"] = s.default_output;
  v["default_length"] = s.default_length;
  v["default_stills"] = s.default_stills;
  v["default_preset"] = s.default_preset;
  v["default_pace"] = s.default_pace;
  v["default_joins"] = (s.default_joins == "cut" || s.default_joins == "fade") ? s.default_joins
                                                                                : default_joins_if_missing();
  v["default_moments"] = s.default_moments;
  v["default_mode"] = is_known_mode(s.default_mode) ? s.default_mode : default_mode_if_missing();
  v["output_dir"] = output_dir;
  v["work_dir"] = work_dir;
  v["onboarded"] = s.onboarded;
  v["transcribe"] = s.transcribe;
  v["advanced"] = advanced_json(s.advanced);
  v["clip_style"] = clip_style_json(s.clip_style);
  Json kits = Json::array();
  for (const auto& k : s.brand_kits) kits.push_back(brand_kit_json(k));
  v["brand_kits"] = std::move(kits);
  v["brand_kit_name"] = s.brand_kit_name;
  Json project_kits = Json::object();
  for (const auto& [hash, id] : s.project_kits) project_kits[hash] = id;
  v["project_kits"] = std::move(project_kits);
  Json project_styles = Json::object();
  for (const auto& [hash, style] : s.project_styles) project_styles[hash] = project_style_json(style);
  v["project_styles"] = std::move(project_styles);
  return v;
}

// The last view as text and what it was made from: while the settings are
// the same reading and the keys and folders are as they were, the same text
// answers again.
class KeptView {
 public:
  static std::unique_ptr<KeptView> make_default() { return std::make_unique<KeptView>(); }

  std::mutex mutex;
  std::shared_ptr<const Settings> settings;
  KeptKeys keys;
  std::string output_dir;
  std::string work_dir;
  std::string text;
};

}  // namespace

Json build_settings_view(host::App& app, bool may_wait) {
  // Each file is read once: the keys, the output folder and the rest of the
  // view all come from this one reading of the settings.
  auto s = load_settings_shared();
  KeptKeys keys = kept_keys(app, *s, may_wait);
  return view_json(*s, keys, path_text(resolve_output_dir(*s)), path_text(places::resolve_work_dir()));
}

host::JsonText settings_view_text(host::App& app, bool may_wait) {
  auto s = load_settings_shared();
  KeptKeys keys = kept_keys(app, *s, may_wait);
  std::string output_dir = path_text(resolve_output_dir(*s));
  std::string work_dir = path_text(places::resolve_work_dir());
  KeptView& kept = app.service<KeptView>();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.settings == s && kept.keys == keys && kept.output_dir == output_dir && kept.work_dir == work_dir)
      return host::JsonText{kept.text};
  }
  std::string text = json_text(view_json(*s, keys, output_dir, work_dir));
  std::lock_guard lock(kept.mutex);
  kept.settings = s;
  kept.keys = keys;
  kept.output_dir = std::move(output_dir);
  kept.work_dir = std::move(work_dir);
  kept.text = text;
  return host::JsonText{std::move(text)};
}

std::optional<host::JsonText> settings_view_text_now(host::App& app) {
  auto work = places::resolve_work_dir_now();
  if (!work) return std::nullopt;
  auto s = load_settings_now(*work);
  if (!s) return std::nullopt;
  auto keys = kept_keys_now(app, **s);
  if (!keys) return std::nullopt;
  auto output = resolve_output_dir_now(**s);
  if (!output) return std::nullopt;
  const std::string output_dir = path_text(*output);
  const std::string work_dir = path_text(*work);
  KeptView& kept = app.service<KeptView>();
  std::lock_guard lock(kept.mutex);
  if (kept.settings != *s || kept.keys != *keys || kept.output_dir != output_dir || kept.work_dir != work_dir)
    return std::nullopt;
  return host::JsonText{kept.text};
}

Result<Json> settings_view_reply(host::App& app, const Result<void>& change) {
  if (!change) return fail(change.error());
  return build_settings_view(app);
}

std::string key_hint(std::string_view key) {
  size_t n = count_scalars(key);
  size_t i = 0;
  for (size_t k = 0; n > 4 && k < n - 4; ++k) next_scalar(key, i);
  return "\u00B7\u00B7\u00B7" + std::string(key.substr(i));
}

bool is_known_mode(std::string_view mode) { return mode == "creator" || mode == "highlights"; }

}  // namespace orvy::settings
