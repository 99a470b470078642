// The setup hook: runs once on the main thread when the event loop starts.
#pragma once

namespace orvy::host {
class App;
}

namespace orvy::shell {

// Starts the safety net that shows window "main" 4 s after start when the
// interface has not shown it; grants the output folder (when it is a safe
// one) and <work>/media to the web view, and the clip style's and brand kits'
// logo pictures; then marks holds that were still tracking when the
// application last stopped as failed. Nothing here stops start-up: problems
// are written to standard error or dropped. No updater is configured, so
// none is added.
void setup_app(host::App& app);

// The steps of setup_app, in its order.
// Starts a detached thread that sleeps 4 s and then shows window "main" when
// it is still hidden (without giving it the focus). REQUIRES: `app` lives at
// least as long as the thread.
void show_main_window_later(host::App& app);
// Grants the output folder (only when is_safe_output_folder accepts it) and
// <work>/media, then the logo pictures of the clip style and the brand kits.
void grant_startup_assets(host::App& app);
// With a library whose holds are supported, marks every hold still tracking
// as failed and interrupted. Creates nothing; errors are dropped.
void repair_interrupted_holds();

}  // namespace orvy::shell
