// Windows the host shows: a GTK/WebKitGTK window, or a headless stand-in that
// records what was asked of it.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orvy::host {

// A decoded picture: width × height pixels, 4 bytes (RGBA) each.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Settings of a window, fixed when the program is built.
struct WindowConfig {
  std::string label = {};
  std::string title = {};
  std::string page = "index.html";
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centered = true;
  bool visible = true;
  uint32_t background_rgb = 0xffffff;
};

// A window's size and minimum size, each no larger than the screen's work area.
struct FittedSize {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// Clamps the configured size and minimum size to a work area of area_width ×
// area_height; a work area that is not positive leaves them as configured.
// Never fails.
inline FittedSize fit_to_work_area(const WindowConfig& config, int area_width, int area_height) {
  auto fit = [](int want, int area) { return area > 0 && want > area ? area : want; };
  return {fit(config.width, area_width), fit(config.height, area_height), fit(config.min_width, area_width),
          fit(config.min_height, area_height)};
}

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Requests; each fails with the window system's text.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> set_icon(const RgbaImage& icon) = 0;
  // "light", "dark", or nothing to follow the system.
  virtual Result<void> set_theme(std::optional<std::string> theme) = 0;
  virtual Result<void> set_background(uint32_t rgb) = 0;
};

// A window without a screen: keeps the state the requests would change.
class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(WindowConfig config);
  const std::string& label() const override { return config_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<void> set_icon(const RgbaImage& icon) override;
  Result<void> set_theme(std::optional<std::string> theme) override;
  Result<void> set_background(uint32_t rgb) override;

  // What the requests left behind (for tests and the headless ready line).
  struct Record {
    bool visible = false;
    bool minimized = false;
    int shows = 0;
    int focuses = 0;
    std::optional<RgbaImage> icon;
    std::optional<std::string> theme;
    uint32_t background = 0;
  };
  Record record() const;
  void minimize();

 private:
  WindowConfig config_;
  mutable std::mutex mutex_;
  Record record_;
};

}  // namespace orvy::host
