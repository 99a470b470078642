// The GTK/WebKitGTK window lives in a module of its own (orvy-window.so),
// loaded only when a window is shown, so that a headless Orvy never maps
// the web engine.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "host/app.h"
#include "host/dialogs.h"
#include "host/window.h"

namespace orvy::host {

// What the window module needs of the application.
struct WindowHost {
  std::function<void(const std::string& event, const Json& payload)> emit;
  std::function<void(int code)> exit;
  std::function<void(App::MainLoop loop)> attach_main_loop;
};

class WindowModule {
 public:
  virtual ~WindowModule() = default;
  // Starts GTK. False when there is no display to show a window on.
  virtual bool start(int* argc, char*** argv) = 0;
  // Creates the window (hidden when the config says so) and loads `url` in it;
  // only pages of `origin` may load. File drops reach the page as "host://drag-drop".
  virtual std::shared_ptr<Window> make_window(const WindowConfig& config, const std::string& url,
                                              const std::string& origin, const WindowHost& host) = 0;
  // GTK's dialogs, shown on the main thread.
  virtual std::unique_ptr<Dialogs> make_dialogs() = 0;
  // Runs the GTK main loop on the calling thread until the app quits it.
  virtual void run_main_loop(const WindowHost& host) = 0;
};

// Loads orvy-window.so from beside the program. Fails with the loader's text.
Result<WindowModule*> load_window_module();

}  // namespace orvy::host

// The module's one exported entry.
extern "C" orvy::host::WindowModule* orvy_window_module();
