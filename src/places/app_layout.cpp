/*
 * Works out where the program runs from and derives its resource folder from that path alone,
 * without checking that the folder exists. The default AppLocation service reads the
 * /proc/self/exe link again on each call, and app_layout asks whichever service the application
 * holds.
 */
#include "places/app_layout.h"

#include <unistd.h>

#include <system_error>

#include "host/app.h"

namespace orvy::places {

namespace fs = std::filesystem;

std::optional<fs::path> AppLayout::exe_dir() const {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

AppLayout layout_for_executable(const std::optional<fs::path>& executable) {
  AppLayout layout;
  layout.executable = executable;
  // A program directly under / has the root as its folder, which is its own parent, so resources
  // stay unset.
  if (auto dir = layout.exe_dir(); dir && dir->has_parent_path() && dir->parent_path() != *dir)
    layout.resources = (dir->parent_path() / "lib" / "orvy").lexically_normal();
  return layout;
}

AppLayout process_layout() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return layout_for_executable(std::nullopt);
  return layout_for_executable(exe);
}

namespace {
class ProcessLocation final : public AppLocation {
 public:
  AppLayout layout() const override { return process_layout(); }
};
}  // namespace

std::unique_ptr<AppLocation> AppLocation::make_default() { return std::make_unique<ProcessLocation>(); }

AppLayout app_layout(host::App& app) { return app.service<AppLocation>().layout(); }

}  // namespace orvy::places
