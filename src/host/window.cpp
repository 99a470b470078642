/*
 * Stands in for a real window by keeping its state in one Record, with nothing drawn. Setters lock
 * mutex_, change a field and report success; record() copies the whole Record under the same lock,
 * so a reader gets one consistent moment. Visibility and background start from the config, so
 * is_visible has an answer before any request.
 */
#include "host/window.h"

namespace orvy::host {

HeadlessWindow::HeadlessWindow(WindowConfig config) : config_(std::move(config)) {
  record_.visible = config_.visible;
  record_.background = config_.background_rgb;
}

Result<void> HeadlessWindow::show() {
  std::lock_guard lock(mutex_);
  record_.visible = true;
  // Counts calls, not changes: a window that starts visible and is shown twice ends with 2.
  ++record_.shows;
  return {};
}

Result<void> HeadlessWindow::hide() {
  std::lock_guard lock(mutex_);
  record_.visible = false;
  return {};
}

Result<void> HeadlessWindow::unminimize() {
  std::lock_guard lock(mutex_);
  record_.minimized = false;
  return {};
}

Result<void> HeadlessWindow::set_focus() {
  std::lock_guard lock(mutex_);
  ++record_.focuses;
  return {};
}

Result<bool> HeadlessWindow::is_visible() {
  std::lock_guard lock(mutex_);
  return record_.visible;
}

Result<void> HeadlessWindow::set_icon(const RgbaImage& icon) {
  std::lock_guard lock(mutex_);
  record_.icon = icon;
  return {};
}

Result<void> HeadlessWindow::set_theme(std::optional<std::string> theme) {
  std::lock_guard lock(mutex_);
  record_.theme = std::move(theme);
  return {};
}

Result<void> HeadlessWindow::set_background(uint32_t rgb) {
  std::lock_guard lock(mutex_);
  record_.background = rgb;
  return {};
}

HeadlessWindow::Record HeadlessWindow::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void HeadlessWindow::minimize() {
  std::lock_guard lock(mutex_);
  record_.minimized = true;
}

}  // namespace orvy::host
