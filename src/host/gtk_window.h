// The GTK 3 window with a WebKitGTK web view that shows the interface.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/window.h"

namespace orvy::host {

class App;

// Starts GTK. False when there is no display to show a window on.
bool gtk_start(int* argc, char*** argv);

// Creates the window (hidden when the config says so) and loads `url` in it.
// Drops of files reach the page as the event "host://drag-drop". REQUIRES: gtk_start.
std::shared_ptr<Window> make_gtk_window(App& app, const WindowConfig& config, const std::string& url,
                                        const std::string& allowed_origin);

// Runs the GTK main loop on the calling thread until the app quits it.
void gtk_run_main_loop(App& app);

// Runs `fn` on the GTK main thread and waits for it (inline when already there).
void gtk_run_sync(std::function<void()> fn);

}  // namespace orvy::host
