#include "settings/settings_view.h"

#include "host/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/file_stamp.h"
#include "core/json_text.h"
#include "core/path_watch.h"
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
  v["output_dir_note"] = refused_output_dir_note(s, output_dir);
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

// The environment the view reads, as it was when a view was made: a
// process may change its own environment (tests do), and the kept view holds
// only while it is the same.
struct ViewEnvironment {
  static constexpr std::string_view kNames[] = {"ORVY_WORK_DIR", "ORVY_OUTPUT_DIR", "HOME",
                                                "USERPROFILE",   "XDG_CONFIG_HOME", "ANTHROPIC_API_KEY"};
  static constexpr size_t kCount = std::size(kNames);
  std::array<std::optional<std::string>, kCount> values;

  // Each name's value as getenv(3) finds it (the first entry of that name),
  // the environment read once for all of them.
  static std::array<const char*, kCount> look() {
    std::array<const char*, kCount> found{};
    for (char** entry = environ; *entry; ++entry) {
      std::string_view e(*entry);
      for (size_t i = 0; i < kCount; ++i) {
        const std::string_view name = kNames[i];
        if (!found[i] && e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name)) {
          found[i] = *entry + name.size() + 1;
          break;
        }
      }
    }
    return found;
  }

  static ViewEnvironment now() {
    ViewEnvironment e;
    auto found = look();
    for (size_t i = 0; i < kCount; ++i)
      if (found[i]) e.values[i] = found[i];
    return e;
  }
  bool still_holds() const {
    auto found = look();
    for (size_t i = 0; i < kCount; ++i)
      if (found[i] ? !values[i] || *values[i] != found[i] : values[i].has_value()) return false;
    return true;
  }
};

// The stamps of the regular files among `paths`, in order. The watch sees a
// file change only through the folders on the way to it: a file with a
// second name elsewhere (a hard link) is written through that name unseen,
// while its own stamp moves.
using FileStamps = std::vector<std::pair<std::filesystem::path, FileStamp>>;

FileStamps regular_file_stamps(const std::vector<std::filesystem::path>& paths) {
  FileStamps stamps;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) stamps.emplace_back(path, stamp_of(st));
  }
  return stamps;
}

// True when each file still has its stamp. Never waits on more than a stat
// of each.
bool stamps_hold(const FileStamps& stamps) {
  for (const auto& [path, stamp] : stamps)
    if (file_stamp(path.c_str()) != stamp) return false;
  return true;
}

// The last view as text, what it was made from, and whether it may be given
// again as it is: while the watch has seen no change of the files and
// folders it was made from, each of those files keeps its stamp, Orvy
// changed no key it shows, and the environment is the same, it is still
// true.
class KeptView {
 public:
  static std::unique_ptr<KeptView> make_default() { return std::make_unique<KeptView>(); }

  std::mutex mutex;  // everything below
  PathWatch watch;
  bool fresh = false;
  uint64_t changes = 0;          // the watch's count when the view's files were read
  uint64_t keys_generation = 0;  // the kept keys' when they were read
  const std::atomic<uint64_t>* keys_counter = nullptr;
  ViewEnvironment environment;
  FileStamps stamps;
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
  KeptView& kept = app.service<KeptView>();
  // What counts is taken before anything is read: a change made while the
  // view is made, or a watch added meanwhile (by this view or another made
  // beside it), shows in the counts afterwards.
  uint64_t before = 0, added = 0;
  {
    std::lock_guard lock(kept.mutex);
    before = kept.watch.changes();
    added = kept.watch.additions();
  }
  const uint64_t keys_before = kept_keys_generation(app);
  ViewEnvironment environment = ViewEnvironment::now();

  auto s = load_settings_shared();
  KeptKeys keys = kept_keys(app, *s, may_wait);
  const std::filesystem::path work = places::resolve_work_dir();
  std::string output_dir = path_text(resolve_output_dir(*s));
  std::string work_dir = path_text(work);
  std::vector<std::filesystem::path> sources = output_dir_sources(*s);
  sources.push_back(work / "settings.json");
  if (auto pointer = places::work_dir_pointer_file()) sources.push_back(*pointer);
  for (auto& place : dot_env_places()) sources.push_back(std::move(place));

  std::lock_guard lock(kept.mutex);
  if (!(kept.settings == s && kept.keys == keys && kept.output_dir == output_dir && kept.work_dir == work_dir)) {
    kept.text = json_text(view_json(*s, keys, output_dir, work_dir));
    kept.settings = std::move(s);
    kept.keys = std::move(keys);
    kept.output_dir = std::move(output_dir);
    kept.work_dir = std::move(work_dir);
  }
  // A watch that had to be added may have missed a change before it: the
  // view is given again only once one has been made with every watch
  // already in place.
  bool watched = true;
  for (const auto& source : sources) watched = kept.watch.watch(source) && watched;
  // The stamps are taken after the reading: one that is not settled may hide
  // a change made just after it through another name, so the view is not
  // kept until they are.
  kept.stamps = regular_file_stamps(sources);
  const bool settled = std::all_of(kept.stamps.begin(), kept.stamps.end(),
                                   [](const auto& file) { return stamp_is_settled(file.second); });
  kept.fresh = watched && settled && kept.watch.additions() == added && kept.watch.changes() == before &&
               kept_keys_generation(app) == keys_before && keys_are_kept(app);
  kept.changes = before;
  kept.keys_generation = keys_before;
  kept.keys_counter = &kept_keys_generation_counter(app);
  kept.environment = std::move(environment);
  return host::JsonText{kept.text};
}

std::optional<host::JsonText> settings_view_text_now(host::App& app) {
  KeptView& kept = app.service<KeptView>();
  // A view being made holds the lock while it looks along its files' ways:
  // the call then goes where waiting is allowed rather than wait here.
  std::unique_lock lock(kept.mutex, std::try_to_lock);
  if (!lock.owns_lock() || !kept.fresh) return std::nullopt;
  if (kept.watch.changes() != kept.changes || kept.keys_counter->load() != kept.keys_generation ||
      !kept.environment.still_holds() || !stamps_hold(kept.stamps)) {
    kept.fresh = false;
    return std::nullopt;
  }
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
