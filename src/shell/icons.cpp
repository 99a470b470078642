/*
 * Reads the desktop's dark preference and turns picture bytes from the interface into window
 * icons. One command sets the calling window's icon and reports bad bytes as an error. The other
 * only queues its bytes for window "main", so a null answer says nothing about whether they
 * decoded.
 */
#include "shell/icons.h"

#include "host/app.h"
#include "host/appearance.h"
#include "host/image.h"

namespace orvy::shell {

Result<Json> taskbar_light(host::CommandCall& call) {
  auto dark = call.app().service<host::Appearance>().prefers_dark();
  return Json(!dark.value_or(false));
}

Result<Json> set_window_icons(host::CommandCall& call) {
  host::Window* window = call.window();
  if (!window) return fail(call.no_window_error());
  auto taskbar = call.arg<std::vector<uint8_t>>("taskbar");
  if (!taskbar) return fail(taskbar.error());
  auto title = call.arg<std::vector<uint8_t>>("title");
  if (!title) return fail(title.error());
  auto image = host::decode_icon(*title);
  if (!image) return fail(image.error());
  if (auto r = window->set_icon(*image); !r) return fail(r.error());
  return Json(nullptr);
}

namespace {
// On the main thread: bytes that are not a picture change nothing.
void set_dock_image(host::App& app, const std::vector<uint8_t>& png) {
  if (!app.on_main_thread()) return;
  auto image = host::decode_icon(png);
  if (!image) return;
  if (host::Window* main = app.window("main")) (void)main->set_icon(*image);
}
}  // namespace

Result<Json> set_dock_icon(host::CommandCall& call) {
  auto png = call.arg<std::vector<uint8_t>>("png");
  if (!png) return fail(png.error());
  host::App& app = call.app();
  // The task may run after this call has ended, so it owns the moved bytes; `app` is captured by
  // reference and must still exist then.
  auto queued = app.run_on_main([&app, bytes = std::move(*png)] { set_dock_image(app, bytes); });
  if (!queued) return fail(queued.error());
  return Json(nullptr);
}

}  // namespace orvy::shell
