#include "shell/setup.h"

#include <chrono>
#include <thread>

#include "cuts/hold_recovery.h"
#include "cuts/hold_support.h"
#include "host/app.h"
#include "library/clip_list_lock.h"
#include "library/library_db.h"
#include "places/asset_grants.h"
#include "places/work_dir.h"
#include "settings/output_dir.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"

namespace orvy::shell {

namespace {
constexpr auto kShowLater = std::chrono::seconds(4);

// The folders whose files the interface shows: what Orvy makes, and the
// prepared media (proxies, strips, stills) under the work folder.
void grant_folders(host::App& app) {
  std::filesystem::path output = settings::resolve_output_dir();
  if (settings::is_safe_output_folder(output.native())) places::grant_asset_folder(app, output);
  places::grant_asset_folder(app, places::resolve_work_dir() / "media");
}

void grant_logos(host::App& app) {
  settings::Settings s = settings::load_settings();
  auto grant = [&app](const std::string& logo) {
    if (settings::is_image_file(logo)) settings::allow_image_asset(app, logo);
  };
  grant(s.clip_style.logo);
  for (const auto& kit : s.brand_kits) grant(kit.logo);
}

}  // namespace

// If the interface never calls window_ready, show the window anyway.
void show_main_window_later(host::App& app) {
  std::thread([&app] {
    std::this_thread::sleep_for(kShowLater);
    host::Window* main = app.window("main");
    if (!main) return;
    auto visible = main->is_visible();
    if (visible && !*visible) (void)main->show();
  }).detach();
}

void grant_startup_assets(host::App& app) {
  grant_folders(app);
  grant_logos(app);
}

// Holds whose tracking never finished (the application stopped meanwhile).
void repair_interrupted_holds() {
  library::LibraryOpen opened = library::open_library_db();
  if (opened.state() != library::LibraryOpen::State::Connected) return;
  if (cuts::holds_supported(opened.db())) (void)cuts::recover_interrupted_holds(opened.db(), std::nullopt);
}

void setup_app(host::App& app) {
  show_main_window_later(app);
  grant_startup_assets(app);
  repair_interrupted_holds();
  settings::remove_stale_settings_temps();
  library::remove_abandoned_clip_edits();
}

}  // namespace orvy::shell
