#include "settings/settings_commands.h"

#include <climits>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/file_hash_text.h"
#include "core/output_folder_rule.h"
#include "core/paths.h"
#include "core/text.h"
#include "host/app.h"
#include "host/keychain.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings.h"
#include "settings/settings_view.h"
#include "settings/stored_keys.h"

namespace orvy::settings {

namespace {

constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";
constexpr size_t kMaxKits = 12;
constexpr size_t kKitNameLimit = 40;
constexpr size_t kEndTextLimit = 80;
// A hook place is one of a few short words (top, middle, bottom); a longer
// text names no place, and is kept short so that no call can make the
// settings file grow without bound.
constexpr size_t kHookPlaceLimit = 16;
// The other words of a clip style (a length, a format, a caption look, a
// corner, a language…) are as short; a longer text names nothing the worker
// knows and is cut for the same reason.
constexpr size_t kStyleWordLimit = 32;
constexpr size_t kKitIdLimit = 24;

const char* const kNotAKey = "That doesn't look like a key. Check it and try again.";
const char* const kNotAStockKey = "That doesn't look like a Pixabay or Pexels key. Check it and try again.";
const char* const kNoSecureStorage = "This computer's secure storage isn't available.";
const char* const kStorageRefused = "This computer's secure storage wouldn't take the key.";
const char* const kUnsafeOutput = "Pick a folder of its own for Orvy's videos, not a whole drive or your home folder.";
const char* const kUnknownVideo = "That isn't a video Orvy knows.";
const char* const kKitGone = "That brand kit isn't there any more.";

// A record argument: required, not null, read by the record's own rules.
template <class T>
Result<T> record_arg(CommandCall& call, std::string_view key, std::string_view expected,
                     Result<T> (*read)(const Json&)) {
  auto value = call.arg<Json>(key);
  if (!value) return fail(value.error());
  if (value->is_null())
    return fail(call.refuse(key, fmt::format("invalid type: null, expected {}", expected)));
  auto record = read(*value);
  if (!record) return fail(call.refuse(key, record.error()));
  return record;
}

// An optional record argument: absent or null is none; otherwise read by the
// record's own rules.
template <class T>
Result<std::optional<T>> optional_record_arg(CommandCall& call, std::string_view key, Result<T> (*read)(const Json&)) {
  auto value = call.opt<Json>(key);
  if (!value) return fail(value.error());
  if (!*value || (*value)->is_null()) return std::optional<T>{};
  auto record = read(**value);
  if (!record) return fail(call.refuse(key, record.error()));
  return std::optional<T>(std::move(*record));
}

// The kits and main name as a page read them: {"kits": [...], "mainName": "..."}.
Result<Json> kits_as_read(const Json& value) {
  if (!value.is_object()) return fail("expected an object with kits and mainName");
  auto name = value.find("mainName");
  if (name == value.end() || !name->is_string()) return fail("missing field `mainName`");
  auto kits = value.find("kits");
  if (kits == value.end()) return fail("missing field `kits`");
  if (auto read = brand_kits_from(*kits); !read) return fail(read.error());
  return value;
}

bool is_kit_id(std::string_view id) {
  if (id.empty() || id.size() > kKitIdLimit) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// A clip style as stored: its end text cut as a kit's is, each word cut
// short, and a logo path too long to name any file dropped.
void bound_style_texts(ClipStyle& style) {
  style.end_text = cut_scalars(style.end_text, kEndTextLimit);
  for (std::string* word : {&style.length, &style.format, &style.frame, &style.captions, &style.highlight,
                            &style.caption_size, &style.caption_place, &style.hook_place, &style.logo_corner,
                            &style.logo_size, &style.end_card, &style.language})
    *word = cut_scalars(*word, kStyleWordLimit);
  if (style.logo.size() >= PATH_MAX) style.logo.clear();
}

// The kits as stored: bad and repeated ids dropped (the first wins), names
// collapsed and cut, end texts cut, at most twelve.
std::vector<BrandKit> tidy_kits(std::vector<BrandKit> given) {
  std::vector<BrandKit> kept;
  std::set<std::string> ids;
  for (auto& kit : given) {
    if (kept.size() == kMaxKits) break;
    if (!is_kit_id(kit.id) || !ids.insert(kit.id).second) continue;
    kit.name = cut_scalars(collapse_ws(kit.name), kKitNameLimit);
    kit.end_text = cut_scalars(kit.end_text, kEndTextLimit);
    kept.push_back(std::move(kit));
  }
  return kept;
}

// A page sends a record as it read it (`was`) together with the record with
// its change; only the members it changed are laid over what is stored, so
// that what another window stored meanwhile stays.
Json changed_over(Json stored, const Json& was, const Json& sent) {
  for (const auto& [member, value] : sent.items())
    if (!was.contains(member) || was[member] != value) stored[member] = value;
  return stored;
}

// Members written by clip_style_json read back as they were; were one ever
// not to, the record sent is taken whole, as without `was`.
ClipStyle clip_style_changed(const ClipStyle& stored, const ClipStyle& was, const ClipStyle& sent) {
  auto merged = clip_style_from(changed_over(clip_style_json(stored), clip_style_json(was), clip_style_json(sent)));
  return merged ? *merged : sent;
}

const BrandKit* kit_with_id(const std::vector<BrandKit>& kits, const std::string& id) {
  auto it = std::find_if(kits.begin(), kits.end(), [&](const BrandKit& k) { return k.id == id; });
  return it == kits.end() ? nullptr : &*it;
}

// The kits a page changed from the ones it read, laid over the stored ones:
// kits it removed go, kits it added come last, and of a kit it kept only the
// members it changed are taken (a kit another window removed stays removed).
std::vector<BrandKit> kits_changed(const std::vector<BrandKit>& stored, const std::vector<BrandKit>& was,
                                   const std::vector<BrandKit>& sent) {
  std::vector<BrandKit> kits;
  for (const auto& kit : stored)
    if (!kit_with_id(was, kit.id) || kit_with_id(sent, kit.id)) kits.push_back(kit);
  for (const auto& kit : sent) {
    const BrandKit* before = kit_with_id(was, kit.id);
    auto here = std::find_if(kits.begin(), kits.end(), [&](const BrandKit& k) { return k.id == kit.id; });
    if (!before) {
      if (here == kits.end()) kits.push_back(kit);
      continue;
    }
    if (here == kits.end()) continue;
    auto merged = brand_kits_from(Json::array({changed_over(brand_kit_json(*here), brand_kit_json(*before), brand_kit_json(kit))}));
    *here = merged && merged->size() == 1 ? merged->front() : kit;
  }
  return kits;
}

void grant_output_folder(host::App& app) {
  std::filesystem::path folder = resolve_output_dir();
  if (!is_safe_output_folder(folder.native())) return;
  places::grant_asset_folder(app, folder);
}

}  // namespace

// --- the view ------------------------------------------------------------

Result<host::JsonText> settings_command(CommandCall& call) {
  // Where waiting is allowed; the keychain is asked only while its answers
  // are not kept (at the first view, after a change it refused), and an old
  // key in the settings file moves at a view that asks it anyway.
  return settings_view_text(call.app(), !keys_are_kept(call.app()));
}

std::optional<Result<host::JsonText>> settings_now(CommandCall& call) {
  auto text = settings_view_text_now(call.app());
  if (!text) return std::nullopt;
  return std::move(*text);
}

// --- keys ----------------------------------------------------------------

Result<Json> set_api_key(CommandCall& call) {
  auto given = call.arg<std::string>("key");
  if (!given) return fail(given.error());
  std::string key = trim_ws(*given);
  if (!key.empty() && key.rfind(kAnthropicKeyPrefix, 0) != 0) return fail(kNotAKey);

  // The key lives only in the keychain: when that cannot take it, say so
  // rather than keep it in the clear in settings.json.
  host::Keychain& keychain = call.app().service<host::Keychain>();
  if (!key.empty()) {
    if (!keychain.available()) return fail(kNoSecureStorage);
    if (!keychain.write(kAnthropicKeyAccount, key)) {
      note_key_stored(call.app(), kAnthropicKeyAccount, std::nullopt, false);
      return fail(kStorageRefused);
    }
    note_key_stored(call.app(), kAnthropicKeyAccount, key);
  } else if (keychain.available()) {
    bool removed = keychain.remove(kAnthropicKeyAccount).has_value();
    note_key_stored(call.app(), kAnthropicKeyAccount, std::nullopt, removed);
  } else {
    note_key_stored(call.app(), kAnthropicKeyAccount, std::nullopt, false);
  }
  // Either way an older copy of the key in settings.json goes.
  auto changed = update_settings([](Settings& s) -> Result<void> {
    s.anthropic_api_key.clear();
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

Result<Json> set_stock_key(CommandCall& call) {
  auto given = call.arg<std::string>("key");
  if (!given) return fail(given.error());
  std::string key = trim_ws(*given);
  host::Keychain& keychain = call.app().service<host::Keychain>();
  if (!key.empty()) {
    if (!is_stock_key(key)) return fail(kNotAStockKey);
    if (!keychain.available()) return fail(kNoSecureStorage);
    if (!keychain.write(kStockKeyAccount, key)) {
      note_key_stored(call.app(), kStockKeyAccount, std::nullopt, false);
      return fail(kStorageRefused);
    }
    note_key_stored(call.app(), kStockKeyAccount, key);
  } else {
    if (!keychain.available()) return fail(kNoSecureStorage);
    bool removed = keychain.remove(kStockKeyAccount).has_value();
    note_key_stored(call.app(), kStockKeyAccount, std::nullopt, removed);
  }
  return build_settings_view(call.app());
}

// --- preferences -----------------------------------------------------------

Result<Json> set_preferences(CommandCall& call) {
  Preferences p;
  auto flag = [&](const char* key, std::optional<bool>& out) -> Result<void> {
    auto v = call.opt<bool>(key);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  auto text = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    auto v = call.opt<std::string>(key);
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  };
  auto stills = [&](const char* key, std::optional<uint32_t>& out) -> Result<void> {
    auto v = call.opt<uint32_t>(key);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  for (auto r : {flag("useApi", p.use_api), flag("claudeRank", p.claude_rank), flag("showRecents", p.show_recents),
                 flag("hwaccel", p.hwaccel), flag("makeAhead", p.make_ahead), flag("tightenClips", p.tighten_clips),
                 text("seenVersion", p.seen_version), text("outputDir", p.output_dir),
                 text("defaultOutput", p.default_output), text("defaultLength", p.default_length),
                 stills("defaultStills", p.default_stills), text("defaultPreset", p.default_preset),
                 text("defaultPace", p.default_pace), text("defaultJoins", p.default_joins),
                 text("defaultMoments", p.default_moments), text("defaultMode", p.default_mode),
                 flag("onboarded", p.onboarded), flag("transcribe", p.transcribe)}) {
    if (!r) return fail(r.error());
  }
  return apply_preferences(call.app(), p);
}

Result<Json> apply_preferences(host::App& app, const Preferences& p) {
  auto changed = update_settings([&](Settings& s) -> Result<void> {
    if (p.use_api) s.use_api = *p.use_api;
    if (p.claude_rank) s.claude_rank = *p.claude_rank;
    if (p.show_recents) s.show_recents = *p.show_recents;
    if (p.hwaccel) s.hwaccel = *p.hwaccel;
    if (p.make_ahead) s.make_ahead = *p.make_ahead;
    if (p.tighten_clips) s.tighten_clips = *p.tighten_clips;
    if (p.seen_version) s.seen_version = trim_ws(*p.seen_version);
    if (p.output_dir) {
      std::string folder = trim_ws(*p.output_dir);
      if (!folder.empty() && !is_safe_output_folder(folder)) return fail(kUnsafeOutput);
      s.output_dir = folder;
    }
    if (p.default_output) s.default_output = *p.default_output;
    if (p.default_length) s.default_length = *p.default_length;
    if (p.default_stills) s.default_stills = *p.default_stills;
    if (p.default_preset) s.default_preset = *p.default_preset;
    if (p.default_pace) s.default_pace = *p.default_pace;
    if (p.default_joins && (*p.default_joins == "cut" || *p.default_joins == "fade")) s.default_joins = *p.default_joins;
    if (p.default_moments) s.default_moments = *p.default_moments;
    if (p.default_mode && is_known_mode(*p.default_mode)) s.default_mode = *p.default_mode;
    if (p.onboarded) s.onboarded = *p.onboarded;
    if (p.transcribe) s.transcribe = *p.transcribe;
    return {};
  });
  if (!changed) return fail(changed.error());
  if (p.output_dir) grant_output_folder(app);
  return build_settings_view(app);
}

bool is_safe_output_folder(std::string_view path) {
  return output_folder_allowed(path, OutputFolderGround::of(read_home_dir(), places::resolve_work_dir()));
}

struct OutputFolderRule::Ground : OutputFolderGround {};

OutputFolderRule::OutputFolderRule()
    : ground_(std::make_unique<Ground>(Ground{OutputFolderGround::of(read_home_dir(), places::resolve_work_dir())})) {}
OutputFolderRule::~OutputFolderRule() = default;

bool OutputFolderRule::allows(std::string_view path, const std::filesystem::path& real, bool exists) const {
  return output_folder_allows(*ground_, path, real, exists);
}

// --- clip style and advanced options ---------------------------------------

Result<Json> set_clip_style(CommandCall& call) {
  auto style = record_arg<ClipStyle>(call, "style", "struct ClipStyle", clip_style_from);
  if (!style) return fail(style.error());
  auto was = optional_record_arg<ClipStyle>(call, "was", clip_style_from);
  if (!was) return fail(was.error());
  bound_style_texts(*style);
  if (*was) bound_style_texts(**was);
  if (is_image_file(style->logo)) allow_image_asset(call.app(), style->logo);
  auto changed = update_settings([&](Settings& s) -> Result<void> {
    s.clip_style = *was ? clip_style_changed(s.clip_style, **was, *style) : *style;
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

Result<Json> set_advanced(CommandCall& call) {
  auto advanced = record_arg<Advanced>(call, "advanced", "struct Advanced", advanced_from);
  if (!advanced) return fail(advanced.error());
  auto changed = update_settings([&](Settings& s) -> Result<void> {
    s.advanced = *advanced;
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

// --- brand kits and per-project styles -------------------------------------

Result<Json> set_brand_kits(CommandCall& call) {
  auto given = record_arg<std::vector<BrandKit>>(call, "kits", "a sequence", brand_kits_from);
  if (!given) return fail(given.error());
  auto main_name = call.arg<std::string>("mainName");
  if (!main_name) return fail(main_name.error());

  auto was = optional_record_arg<Json>(call, "was", kits_as_read);
  if (!was) return fail(was.error());

  std::vector<BrandKit> kits = tidy_kits(std::move(*given));
  for (const auto& kit : kits)
    if (is_image_file(kit.logo)) allow_image_asset(call.app(), kit.logo);
  std::string name = cut_scalars(collapse_ws(*main_name), kKitNameLimit);

  auto changed = update_settings([&](Settings& s) -> Result<void> {
    if (*was) {
      // Read and tidied as the sent kits were, so that only real changes differ.
      std::vector<BrandKit> read = tidy_kits(*brand_kits_from((**was).at("kits")));
      std::string read_name = cut_scalars(collapse_ws((**was).at("mainName").get<std::string>()), kKitNameLimit);
      kits = tidy_kits(kits_changed(s.brand_kits, read, kits));
      if (name == read_name) name = s.brand_kit_name;
    }
    std::set<std::string> ids;
    for (const auto& kit : kits) ids.insert(kit.id);
    std::erase_if(s.project_kits, [&](const auto& entry) { return !ids.count(entry.second); });
    s.brand_kits = kits;
    s.brand_kit_name = name;
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

Result<Json> set_project_kit(CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto kit = call.arg<std::string>("kit");
  if (!kit) return fail(kit.error());
  if (!is_file_hash(*hash)) return fail(kUnknownVideo);

  auto changed = update_settings([&](Settings& s) -> Result<void> {
    if (kit->empty()) {
      s.project_kits.erase(*hash);
      return {};
    }
    bool known = std::any_of(s.brand_kits.begin(), s.brand_kits.end(), [&](const BrandKit& k) { return k.id == *kit; });
    if (!known) return fail(kKitGone);
    s.project_kits[*hash] = *kit;
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

Result<Json> set_project_style(CommandCall& call) {
  auto hash = call.arg<std::string>("fileHash");
  if (!hash) return fail(hash.error());
  auto style = record_arg<ProjectStyle>(call, "style", "struct ProjectStyle", project_style_from);
  if (!style) return fail(style.error());
  auto clear = call.opt<bool>("clear");
  if (!clear) return fail(clear.error());
  if (!is_file_hash(*hash)) return fail(kUnknownVideo);

  auto changed = update_settings([&](Settings& s) -> Result<void> {
    if (clear->value_or(false)) {
      s.project_styles.erase(*hash);
      return {};
    }
    ProjectStyle merged;
    if (auto it = s.project_styles.find(*hash); it != s.project_styles.end()) merged = it->second;
    if (style->hook) merged.hook = style->hook;
    if (style->hook_place) merged.hook_place = cut_scalars(*style->hook_place, kHookPlaceLimit);
    if (style->broll) merged.broll = style->broll;
    if (style->punch_ins) merged.punch_ins = style->punch_ins;
    if (merged.empty())
      s.project_styles.erase(*hash);
    else
      s.project_styles[*hash] = merged;
    return {};
  });
  return settings_view_reply(call.app(), changed);
}

// --- logo images -----------------------------------------------------------

bool is_image_file(std::string_view path) {
  std::string trimmed = trim_ws(path);
  std::string_view name = trimmed;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext != "png" && ext != "jpg" && ext != "jpeg" && ext != "webp") return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(trimmed, ec);
}

void allow_image_asset(host::App& app, std::string_view path) {
  std::filesystem::path trimmed = trim_ws(path);
  app.asset_scope().allow_file(trimmed);
  // Through a link, only an image may become loadable.
  if (auto real = places::resolve_real_path(trimmed); real && is_image_file(real->native()))
    app.asset_scope().allow_file(*real);
}

}  // namespace orvy::settings
