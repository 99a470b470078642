/*
 * Builds the AppContext value from constants and the embedded file table.
 */
#include "shell/context.h"

namespace orvy::shell {

AppContext build_app_context() {
  AppContext context;
  // Starts hidden; window_ready shows it when the page calls that command.
  context.main_window = host::WindowConfig{
      .label = "main",
      .title = "Orvy",
      .page = "index.html",
      .width = 1440,
      .height = 900,
      .min_width = 1040,
      .min_height = 680,
      .centered = true,
      .visible = false,
      .background_rgb = 0xf4f0fa,
  };
  context.files = host::embedded_files();
  return context;
}

}  // namespace orvy::shell
