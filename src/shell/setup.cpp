#include "shell/setup.h"

#include <chrono>
#include <thread>

#include "host/app.h"
#include "shell/asset_grants.h"
#include "shell/work_dir.h"

namespace orvy::shell {

namespace {
constexpr auto kShowLater = std::chrono::seconds(4);

// If the interface never calls window_ready, show the window anyway.
void show_main_later(host::App& app) {
  std::thread([&app] {
    std::this_thread::sleep_for(kShowLater);
    host::Window* main = app.window("main");
    if (!main) return;
    auto visible = main->is_visible();
    if (visible && !*visible) (void)main->show();
  }).detach();
}
}  // namespace

void setup_app(host::App& app) {
  show_main_later(app);
  grant_asset_folder(app, resolve_work_dir() / "media");
}

}  // namespace orvy::shell
